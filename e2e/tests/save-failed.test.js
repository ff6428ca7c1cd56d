// Saving on quit against a store that another process keeps locked: the page asks what to do.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { App } from "../driver.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';

// Holds SQLite's lock bytes of the file (a POSIX record lock), so every reader and writer of the
// store waits for its busy timeout and then fails.
const LOCKER = `
import fcntl, sys
f = open(sys.argv[1], "r+b")
fcntl.lockf(f, fcntl.LOCK_EX, 512, 0x40000000)
print("locked", flush=True)
sys.stdin.read()
`;

function holdLock(path) {
  const proc = spawn("python3", ["-c", LOCKER, path], { stdio: ["pipe", "pipe", "inherit"] });
  const ready = new Promise((ok, fail) => {
    proc.stdout.on("data", (d) => String(d).includes("locked") && ok());
    proc.on("exit", (code) => fail(new Error(`the lock holder ended (${code})`)));
  });
  return { ready, release: () => proc.stdin.end() };
}

const gone = (pid) => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] === "Z";

const buttonState = (app) =>
  app.script(`return [...document.querySelectorAll('[role="alertdialog"] button')].map((b) => [b.innerText.trim(), b.disabled]);`);

test('when saving on quit fails the page offers "Try Again" and "Quit Anyway"; a retry saves, quits and keeps the text', async () => {
  const app = await new App({ keep: true }).start();
  let lock = null;
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await app.click(EDITOR);
    await sleep(1500);
    const db = execFileSync("find", [app.home, "-name", "nuvel.db", "-type", "f"], { encoding: "utf8" }).trim().split("\n")[0];
    assert.ok(db, "the store's file was found");
    lock = holdLock(db);
    await lock.ready;
    await app.type(EDITOR, "Written while the store is held");
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"]').innerText.includes("Written while the store is held")`));
    const pid = app.appPid();
    process.kill(pid, "SIGTERM");
    await app.waitFor(async () => (await buttonState(app)).length === 2, 40000);
    const text = await app.script(`return document.querySelector('[role="alertdialog"]').innerText`);
    assert.match(text, /Nuvel couldn't save your last changes/);
    assert.match(text, /If you quit now, these changes will be lost\./);
    assert.deepEqual((await buttonState(app)).map(([label]) => label), ["Quit Anyway", "Try Again"]);
    assert.ok(!gone(pid), "the program waits for the answer");
    await app.settled();
    await app.screenshot("save-failed");

    lock.release();
    lock = null;
    await app.script(`[...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.innerText.trim() === "Try Again").click(); return null;`);
    await app.waitFor(() => gone(pid), 30000);
  } finally {
    lock?.release();
    await app.stop();
  }
  const again = await new App({ home: app.home }).start();
  try {
    await again.waitFor(() => again.find('[data-testid="tree-row"]'), 20000);
    await again.click('[data-testid="tree-row"]');
    await again.waitFor(() => again.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText.includes("Written while the store is held")`), 20000);
  } finally {
    await again.stop();
    again.remove();
  }
});
