// A cloud stand-in for end-to-end tests (its own PostgreSQL, a free loopback port), and a link per
// program in front of it that can be cut and restored, as a computer goes offline and back.
import { spawn, spawnSync } from "node:child_process";
import { appendFileSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import net from "node:net";
import { App, outDir } from "./driver.js";

const here = new URL(".", import.meta.url).pathname;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Standin {
  async start() {
    this.proc = spawn("bash", [join(here, "..", "cloud", "standin", "up.sh")], { stdio: ["ignore", "pipe", "pipe"], detached: true });
    this.log = "";
    this.proc.stderr.on("data", (d) => (this.log = (this.log + d).slice(-20000)));
    if (process.env.NUVEL_DEBUG) {
      mkdirSync(outDir, { recursive: true });
      this.proc.stderr.on("data", (d) => appendFileSync(join(outDir, "standin.log"), d));
    }
    this.exited = new Promise((ok) => this.proc.on("exit", ok));
    const line = await new Promise((ok, fail) => {
      let out = "";
      const timer = setTimeout(() => fail(new Error(`the stand-in did not start\n${this.log}`)), 180000);
      this.proc.stdout.on("data", (d) => {
        out += d;
        const found = out.split("\n").find((l) => l.startsWith("standin "));
        if (found) {
          clearTimeout(timer);
          ok(found);
        }
      });
      this.proc.on("exit", () => fail(new Error(`the stand-in stopped\n${this.log}`)));
    });
    [, this.url, this.key, this.mailbox, this.pgSocket] = line.trim().split(" ");
    this.port = Number(new URL(this.url).port);
    return this;
  }

  // Runs SQL as the database's owner, as the service's operator would (for example to switch a feature on).
  sql(statement) {
    const run = spawnSync("psql", ["-h", this.pgSocket, "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-qc", statement], { encoding: "utf8" });
    if (run.status !== 0) throw new Error(`psql: ${run.stderr}`);
    return run.stdout;
  }

  // The newest code e-mailed to `to` that was not handed out before.
  async code(to, timeoutMs = 15000) {
    this.used ??= new Set();
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const names = readdirSync(this.mailbox).filter((n) => n.endsWith(".json") && !this.used.has(n)).sort();
      for (const name of names.reverse()) {
        try {
          const mail = JSON.parse(readFileSync(join(this.mailbox, name), "utf8"));
          const code = mail.to === to && /\b(\d{6})\b/.exec(mail.text)?.[1];
          if (code) {
            this.used.add(name);
            return code;
          }
        } catch {}
      }
      await sleep(200);
    }
    throw new Error(`no code e-mailed to ${to}\n${this.log}`);
  }

  async stop() {
    try {
      process.kill(-this.proc.pid, "SIGTERM");
    } catch {}
    await Promise.race([this.exited, sleep(10000)]);
  }
}

// A loopback TCP relay to the stand-in; `cut` drops every open connection and refuses new ones.
export class Link {
  constructor(targetPort) {
    this.targetPort = targetPort;
    this.sockets = new Set();
    this.down = false;
  }

  start() {
    this.server = net.createServer((client) => {
      if (this.down) return client.destroy();
      const upstream = net.connect(this.targetPort, "127.0.0.1");
      for (const s of [client, upstream]) {
        this.sockets.add(s);
        s.on("close", () => this.sockets.delete(s));
        s.on("error", () => {});
      }
      client.pipe(upstream);
      upstream.pipe(client);
      client.on("close", () => upstream.destroy());
      upstream.on("close", () => client.destroy());
    });
    return new Promise((ok) =>
      this.server.listen(0, "127.0.0.1", () => {
        this.url = `http://127.0.0.1:${this.server.address().port}`;
        ok(this);
      }),
    );
  }

  cut() {
    this.down = true;
    for (const s of this.sockets) s.destroy();
  }

  restore() {
    this.down = false;
  }

  stop() {
    this.cut();
    return new Promise((ok) => this.server.close(() => ok()));
  }
}

// A screen of its own, so that two programs never cover each other's window (pointer and focus).
export class Display {
  async start() {
    this.proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "pipe", "pipe"] });
    this.proc.stderr.on("data", () => {});
    this.name = await new Promise((ok, fail) => {
      let out = "";
      this.proc.stdio[3].on("data", (d) => {
        out += d;
        if (out.includes("\n")) ok(`:${out.trim()}`);
      });
      this.proc.on("exit", () => fail(new Error("Xvfb stopped")));
    });
    return this;
  }

  stop() {
    this.proc.kill("SIGTERM");
  }
}

// A program on a computer of its own (screen, data folder, key store) that reaches the stand-in through `link`.
export function cloudApp(standin, link, display, options = {}) {
  const env = { NUVEL_CLOUD_URL: link.url, NUVEL_CLOUD_KEY: standin.key, DISPLAY: display.name, ...(options.env ?? {}) };
  return new App({ ...options, env });
}
