// A small W3C WebDriver client for WebKitWebDriver, and a fresh app per test: its own data folder,
// its own D-Bus session with an unlocked keyring, and its own driver process.
import { spawn } from "node:child_process";
import { appendFileSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import net from "node:net";

const here = new URL(".", import.meta.url).pathname;
export const buildDir = resolve(process.env.NUVEL_BUILD_DIR ?? join(here, "..", "build", "release"));
export const binary = join(buildDir, "nuvel");
export const outDir = join(here, "out");

function freePort() {
  return new Promise((ok, fail) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
    srv.on("error", fail);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The caller's own settings of the program (its instance, data folder, cloud) never reach a test's
// program: a test names what it needs. Only the debug switch passes through.
function callerEnv() {
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (name.startsWith("NUVEL_") && name !== "NUVEL_DEBUG") delete env[name];
  return env;
}

// A blinking caret repaints the window twice a second, which on a display without a GPU costs the web
// process about a quarter of a core for as long as an editor has the focus; the tests' desktop keeps
// it steady, as a user may, and leaves any other setting a test writes in place.
function steadyCaret(home) {
  const dir = join(home, ".config/gtk-3.0");
  const file = join(dir, "settings.ini");
  mkdirSync(dir, { recursive: true });
  let text = "";
  try {
    text = readFileSync(file, "utf8");
  } catch {}
  if (/^\s*gtk-cursor-blink\s*=/m.test(text)) return;
  writeFileSync(file, text ? `${text.replace(/\n?$/, "\n")}gtk-cursor-blink=false\n` : "[Settings]\ngtk-cursor-blink=false\n");
}

export class App {
  // `home` reuses the folder of an earlier run (a restart); `keep` leaves it in place at stop.
  // `program` runs another copy of the program (an installed one); `args` are added to its command line.
  constructor({ env = {}, keyring = true, home = null, keep = false, program = binary, args = [] } = {}) {
    this.program = program;
    this.extraArgs = args;
    this.env = env;
    this.keyring = keyring;
    this.home = home;
    this.keep = keep || !!home;
    this.stderr = "";
  }

  async start() {
    this.home ??= mkdtempSync(join(tmpdir(), "nuvel-e2e-"));
    for (const d of [".local/share", ".local/state", ".cache", ".config", "run"]) mkdirSync(join(this.home, d), { recursive: true, mode: 0o700 });
    steadyCaret(this.home);
    this.port = await freePort();
    const session = join(here, "session.sh");
    // Without a keyring the session bus starts no services, so no key service answers.
    const busConfig = this.keyring ? [] : [`--config-file=${join(here, "dbus-no-services.conf")}`];
    const [cmd, args] = ["dbus-run-session", [...busConfig, "--", "bash", session, String(this.port), this.keyring ? "1" : "0"]];
    this.proc = spawn(cmd, args, {
      env: {
        ...callerEnv(),
        HOME: this.home,
        XDG_DATA_HOME: join(this.home, ".local/share"),
        XDG_STATE_HOME: join(this.home, ".local/state"),
        XDG_CACHE_HOME: join(this.home, ".cache"),
        XDG_CONFIG_HOME: join(this.home, ".config"),
        XDG_RUNTIME_DIR: join(this.home, "run"),
        ...this.env,
      },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    this.proc.stdout.on("data", (d) => (this.stderr += d));
    this.proc.stderr.on("data", (d) => (this.stderr += d));
    if (process.env.NUVEL_DEBUG) {
      // Under the debug switch each program's whole output is kept in out/, one file per data folder.
      mkdirSync(outDir, { recursive: true });
      const log = join(outDir, `${basename(this.home)}.log`);
      for (const stream of [this.proc.stdout, this.proc.stderr]) stream.on("data", (d) => appendFileSync(log, d));
    }
    this.exited = new Promise((ok) => this.proc.on("exit", (code) => ok(code)));
    this.base = `http://127.0.0.1:${this.port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${this.base}/status`);
        if (r.ok) break;
      } catch {}
      await sleep(100);
    }
    const caps = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: this.program, args: ["--automation", ...(this.extraArgs ?? [])] },
        },
      },
    };
    const s = await this.request("POST", "/session", caps);
    this.session = s.sessionId;
    await this.waitFor(() => this.script("return document.readyState === 'complete' && !!document.getElementById('root')"));
    return this;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}\n${this.stderr}`);
    return j.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  script(source, ...args) {
    return this.request("POST", this.s("/execute/sync"), { script: source, args });
  }

  // Runs an async function body; `done` is the last argument.
  asyncScript(source, ...args) {
    return this.request("POST", this.s("/execute/async"), { script: source, args });
  }

  // Calls a command the way the page does and gives {ok, value} or {ok:false, error, status}.
  invoke(command, args, opts = {}) {
    return this.asyncScript(
      `const [command, args, opts, done] = arguments;
       const raw = opts.raw ? new Uint8Array(opts.raw) : null;
       const headers = Object.assign({"x-nuvel-invoke-key": opts.noKey ? "" : window.__NUVEL_IPC__.key,
                                      "content-type": raw ? "application/octet-stream" : "application/json"}, opts.headers || {});
       if (opts.noKey) delete headers["x-nuvel-invoke-key"];
       fetch("nuvel://localhost/__ipc/" + command, {method: "POST", headers, body: raw ?? JSON.stringify(args ?? {})})
         .then(async (r) => {
           const type = r.headers.get("content-type") || "";
           if (r.ok && type.startsWith("application/octet-stream")) {
             done({ok: true, bytes: Array.from(new Uint8Array(await r.arrayBuffer()))});
           } else if (r.ok) done({ok: true, value: await r.json()});
           else done({ok: false, status: r.status, error: await r.json()});
         }, (e) => done({ok: false, status: 0, error: String(e)}));`,
      command,
      args ?? {},
      opts,
    );
  }

  // The program's own pid: the process running our binary with this test's home folder.
  appPid() {
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
        if (cmd[0] !== this.program) continue;
        const env = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
        if (env.includes(`HOME=${this.home}`)) return Number(entry);
      } catch {}
    }
    return null;
  }

  async find(css) {
    const found = await this.request("POST", this.s("/element"), { using: "css selector", value: css });
    return Object.values(found)[0];
  }

  async click(css) {
    const el = await this.waitFor(() => this.find(css));
    await this.request("POST", this.s(`/element/${el}/click`), {});
  }

  // Clicks until `done` holds. Right after a drop, a drag library swallows the next click for a
  // moment; a second click then lands.
  async clickUntil(css, done, timeoutMs = 15000) {
    return this.waitFor(async () => {
      if (await done()) return true;
      await this.click(css);
      return this.waitFor(done, 1000).catch(() => false);
    }, timeoutMs);
  }

  async type(css, text) {
    const el = await this.waitFor(() => this.find(css));
    await this.request("POST", this.s(`/element/${el}/value`), { text });
  }

  // A real mouse press and release at the element's centre (for controls the driver's element
  // click refuses, such as those inside a transformed dialog).
  async press(css) {
    const el = await this.waitFor(() => this.find(css));
    await this.script(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); return null;`, css);
    const origin = { "element-6066-11e4-a52e-4f735466cecf": el };
    await this.request("POST", this.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", duration: 0, origin, x: 0, y: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }],
    });
  }

  // Clicks the enabled button whose text is `label`, once one shows.
  clickButton(label) {
    return this.waitFor(() =>
      this.script(
        `const b = [...document.querySelectorAll("button")].find((b) => b.innerText.trim() === arguments[0] && !b.disabled);
         if (b) b.click();
         return !!b;`,
        label,
      ),
    );
  }

  async hover(css) {
    const el = await this.waitFor(() => this.find(css));
    await this.request("POST", this.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", duration: 0, origin: { "element-6066-11e4-a52e-4f735466cecf": el }, x: 0, y: 0 }] }],
    });
  }

  // Presses on one element and releases over another, moving in steps as a hand would; `dx`/`dy`
  // shift the release point from the target's centre.
  async drag(fromCss, toCss, options = {}) {
    // Under load the web driver now and then refuses an action chain with an empty "unknown error" before
    // the press lands; the pointer is released and the chain tried once more.
    try {
      await this.dragOnce(fromCss, toCss, options);
    } catch (e) {
      if (!String(e.message).includes('"unknown error","message":""')) throw e;
      await this.request("DELETE", this.s("/actions")).catch(() => null);
      await new Promise((r) => setTimeout(r, 500));
      await this.dragOnce(fromCss, toCss, options);
    }
  }

  async dragOnce(fromCss, toCss, { dx = 0, dy = 0 } = {}) {
    const ref = (id) => ({ "element-6066-11e4-a52e-4f735466cecf": id });
    const from = await this.waitFor(() => this.find(fromCss));
    const to = await this.waitFor(() => this.find(toCss));
    const moves = [];
    for (let i = 1; i <= 8; i++) moves.push({ type: "pointerMove", duration: 30, origin: ref(to), x: Math.round((dx * i) / 8), y: Math.round(dy * i / 8) });
    await this.request("POST", this.s("/actions"), {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, origin: ref(from), x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerMove", duration: 50, origin: ref(from), x: 0, y: 8 },
            { type: "pointerMove", duration: 50, origin: ref(from), x: 0, y: 16 },
            ...moves,
            { type: "pause", duration: 200 },
            { type: "pointerMove", duration: 30, origin: ref(to), x: dx, y: dy },
            { type: "pause", duration: 150 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await this.request("DELETE", this.s("/actions")).catch(() => null);
  }

  async waitFor(fn, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await fn();
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting: ${last}\n${this.stderr}`);
  }

  // Until nothing on the page moves: no animation or transition running two frames from now.
  async settled(timeoutMs = 5000) {
    await this.waitFor(
      () =>
        this.asyncScript(
          `const done = arguments[arguments.length - 1];
           // Endless animations (a caret's blink, a spinner) never end and do not count.
           const still = () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity);
           requestAnimationFrame(() => requestAnimationFrame(() => done(still())));`,
        ),
      timeoutMs,
    );
  }

  // A new user's first workspace: its name typed on the first screen and sent.
  async firstWorkspace(name = "Notebook") {
    await this.type("input", name);
    await this.click("button[type=submit]");
  }

  // A new user's workspace whose first page is titled `title` and shown in the tree.
  async firstPage(title, workspace = "Notebook") {
    await this.firstWorkspace(workspace);
    await this.waitFor(() => this.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await this.type('[data-testid="page-title"]', title);
    await this.waitFor(() => this.find(`[data-testid="tree-row"][data-title="${title}"]`));
  }

  async screenshot(name) {
    const png = await this.request("GET", this.s("/screenshot"));
    mkdirSync(outDir, { recursive: true });
    writeFileSync(join(outDir, `${name}.png`), Buffer.from(png, "base64"));
  }

  // A quit as the system asks for it (SIGTERM): the page saves what it holds before the program
  // ends, so whatever was typed is on disk once this returns.
  async quit(timeoutMs = 20000) {
    const pid = this.appPid();
    if (pid) {
      process.kill(pid, "SIGTERM");
      await this.waitFor(() => {
        try {
          return readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] === "Z";
        } catch {
          return true;
        }
      }, timeoutMs).catch(() => null);
    }
    await this.stop();
  }

  async stop() {
    try {
      if (this.session) await this.request("DELETE", this.s(""));
    } catch {}
    try {
      process.kill(-this.proc.pid, "SIGTERM");
    } catch {}
    await Promise.race([this.exited, sleep(3000)]);
    try {
      process.kill(-this.proc.pid, "SIGKILL");
    } catch {}
    // A desktop portal may still hold a mount under the runtime folder; what cannot go stays in /tmp.
    if (!this.keep) this.remove();
  }

  remove() {
    try {
      rmSync(this.home, { recursive: true, force: true });
    } catch {}
  }
}

export async function withApp(options, fn) {
  const app = await new App(options).start();
  try {
    return await fn(app);
  } finally {
    await app.stop();
  }
}
