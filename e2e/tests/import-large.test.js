// A long backup import keeps the window alive: its progress moves on screen, keys pressed meanwhile
// are handled before it ends, and every note lands in the tree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { App } from "../driver.js";
import { chooseInFileDialog } from "../fileDialog.js";
import { backupFiles, writeBackupZip } from "../../bench/lib/notes.js";

const NOTES = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bodyText = (app) => app.script("return document.body.innerText");
const clickText = (app, text) =>
  app.script(`const b = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === arguments[0]); if (b) b.click(); return !!b;`, text);

test("while a backup of many notes comes in, the window draws its progress and answers keys, and every note lands", async () => {
  const files = backupFiles(NOTES);
  const { dir, zip } = writeBackupZip(files, "nuvel-import-large-");
  const app = new App({});
  await app.start();
  try {
    await app.firstWorkspace();
    await app.click('[data-testid="docs-add"]');
    await app.click('[data-testid="docs-add-slite"]');
    await app.waitFor(async () => (await bodyText(app)).includes("Choose Slite backup"));
    assert.ok(await clickText(app, "Choose Slite backup"));
    chooseInFileDialog("Choose Slite backup", zip);
    await app.waitFor(async () => (await bodyText(app)).includes("Name your workspace"), 60000);
    await app.settled();
    // Each frame and each key notes the progress shown at that moment.
    await app.script(
      `const seen = (window.__seen = { frames: [], keys: [] });
       const shown = () => document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") ?? null;
       addEventListener("keydown", (event) => seen.keys.push({ key: event.key, progress: shown() }), { capture: true });
       const frame = () => {
         const now = shown();
         if (seen.frames.at(-1) !== now) seen.frames.push(now);
         if (!document.querySelector('[data-testid="tree-row"][data-title="Slite Import Report"]')) requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);
       return null;`,
    );
    assert.ok(await clickText(app, "Import"));
    await app.waitFor(() => app.script(`return !!document.querySelector('[role="progressbar"]')`), 60000);
    const done = () => app.script(`return !!document.querySelector('[data-testid="tree-row"][data-title="Slite Import Report"]')`);
    for (let presses = 0; presses < 200 && !(await done()); presses++) {
      await app.request("POST", app.s("/actions"), {
        actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE008" }, { type: "keyUp", value: "\uE008" }] }],
      });
      await sleep(100);
    }
    await app.waitFor(done, 300000);
    const seen = await app.script(`return window.__seen`);
    const inFlight = (progress) => progress !== null && Number(progress) < 100;
    assert.ok(seen.keys.some((key) => key.key === "Shift" && inFlight(key.progress)), `a key handled during the import: ${JSON.stringify(seen.keys)}`);
    const moving = new Set(seen.frames.filter((progress) => inFlight(progress) && Number(progress) > 0));
    assert.ok(moving.size >= 3, `the progress drawn as it moved: ${JSON.stringify(seen.frames)}`);
    // The import's dialog may still be fading out over the tree as the last note lands.
    await app.settled();
    const reportShown = async () =>
      (await app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`)).includes(`Documents imported: ${NOTES}`);
    await app.clickUntil('[data-testid="tree-row"][data-title="Slite Import Report"]', reportShown, 30000);
    // Every channel's notes come in at the top level, in order of their names: the first one's words are on it.
    const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
    const first = [...files].sort((a, b) => collator.compare(a.title, b.title))[0];
    await app.script(`document.querySelector(".sidebar-scroll").scrollTop = 0; return null;`);
    await app.click(`[data-testid="tree-row"][data-title="${first.title}"]`);
    // Its code and its Persian with joiners are shown as written.
    const lines = first.text.split("\n").filter((line) => /^[\u0600-\u06ff]|^const /.test(line));
    assert.ok(lines.length >= 2);
    await app.waitFor(async () => {
      const text = await app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);
      return lines.every((line) => text.includes(line));
    }, 30000);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
