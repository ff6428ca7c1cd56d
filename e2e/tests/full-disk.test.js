// A full disk: what is typed is kept and saved once there is room; a new page, a pasted picture and
// both imports are refused in the app's words, which go once there is room; the program starts again
// while the disk is full, and a backup import then works (its pages sorted by their letters under a
// locale that names no language).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App } from "../driver.js";
import { chooseInFileDialog } from "../fileDialog.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const TROUBLE = '[data-testid="save-trouble"]';
const BANNER = '[data-testid="error-banner"]';
const DISK_FULL = /Your computer's disk is full\. Free up some space, then try again\./;
const RAW = /database or disk is full|No space left|\[disk-full\]|SQLITE/i;
const title = (app) => app.script(`return document.querySelector('[data-testid="page-title"]')?.value`);
const treeTitles = (app) => app.script(`return [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.dataset.title)`);
const editorText = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);
const bodyText = (app) => app.script("return document.body.innerText");
const shown = (app, css) => app.script(`return document.querySelector(arguments[0])?.innerText ?? null`, css);

// The data folder's parent on a small tmpfs of its own, so filling it touches nothing else. The
// test runs as root (as the suite does in CI); a disk it cannot make is a failure, never a skip.
function smallDisk(home) {
  const at = join(home, ".local/share");
  mkdirSync(at, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64m,mode=0700", "nuvel-e2e-disk", at], { stdio: "pipe" });
  } catch (error) {
    assert.fail(`a small tmpfs could not be mounted for the full disk (run the suite as root): ${String(error.stderr ?? error).trim()}`);
  }
  const filler = join(at, "filler");
  return {
    fill() {
      // Big blocks first, then small ones, until the file system refuses.
      for (const bs of ["1M", "4k"]) {
        try {
          execFileSync("dd", ["if=/dev/zero", `of=${filler}-${bs}`, `bs=${bs}`], { stdio: "ignore" });
        } catch {}
      }
    },
    free() {
      for (const bs of ["1M", "4k"]) rmSync(`${filler}-${bs}`, { force: true });
    },
    unmount() {
      try {
        execFileSync("umount", ["-l", at], { stdio: "ignore" });
      } catch {}
    },
  };
}

const clickText = (app, text) =>
  app.waitFor(() =>
    app.script(
      `const b = [...document.querySelectorAll("button")].find((b) => b.innerText.trim() === arguments[0] && !b.disabled);
       if (b) b.click();
       return !!b;`,
      text,
    ),
  );

// A PNG drawn in the page, pasted as a copied picture arrives from another program.
const pastePicture = (app) =>
  app.asyncScript(
    `const [editorCss, done] = arguments;
     const canvas = document.createElement("canvas");
     canvas.width = 96;
     canvas.height = 64;
     canvas.getContext("2d").fillRect(0, 0, 96, 64);
     canvas.toBlob((blob) => {
       const data = new DataTransfer();
       data.items.add(new File([blob], "square.png", { type: "image/png" }));
       const editor = document.querySelector(editorCss);
       editor.focus();
       editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       done(null);
     }, "image/png");`,
    EDITOR,
  );

test("a full disk refuses in the app's words, loses nothing typed, survives a restart, and everything works once there is room", async () => {
  const home = mkdtempSync(join(tmpdir(), "nuvel-e2e-"));
  const files = mkdtempSync(join(tmpdir(), "nuvel-full-files-"));
  const disk = smallDisk(home);
  const notes = join(files, "Notes.md");
  writeFileSync(notes, "# Notes\n\nBrought in from a file.\n");
  const channel = join(files, "backup", "channels", "General");
  mkdirSync(channel, { recursive: true });
  for (const name of ["Windows Doc", "éclair", "banana"]) writeFileSync(join(channel, `${name}.md`), `# ${name}\n\nText of ${name}.\n`);
  const zip = join(files, "backup.zip");
  execFileSync("python3", ["-c", "import shutil, sys; shutil.make_archive(sys.argv[1], 'zip', sys.argv[2])", zip.slice(0, -4), join(files, "backup")]);
  // A locale that names no language, as many systems start with.
  const env = { LANG: "C.UTF-8", LC_ALL: "C.UTF-8" };
  try {
    const first = await new App({ home, env }).start();
    try {
      await first.type("input", "Notebook");
      await first.click("button[type=submit]");
      await first.waitFor(() => first.script(`return document.activeElement?.dataset?.testid === "page-title"`));
      await first.type('[data-testid="page-title"]', "Before");
      await first.click(EDITOR);
      await first.type(EDITOR, "Written with room. ");
      await first.waitFor(async () => (await treeTitles(first)).includes("Before"));

      disk.fill();
      await first.type(EDITOR, "Written while full.");
      await first.script(`const f = document.querySelector('[data-testid="page-title"]'); f.focus(); f.select(); return null;`);
      await first.type('[data-testid="page-title"]', "After");
      await first.waitFor(() => first.find(TROUBLE), 30000);
      const said = await shown(first, TROUBLE);
      assert.match(said, /Nuvel couldn't save your last changes/);
      assert.match(said, DISK_FULL);
      assert.doesNotMatch(said, RAW);
      assert.equal(await title(first), "After");
      assert.match(await editorText(first), /Written while full\./);

      // A new page is refused, in the app's words.
      await first.click('[data-testid="new-page-button"]');
      const refused = await first.waitFor(() => shown(first, BANNER), 20000);
      assert.match(refused, DISK_FULL);
      assert.doesNotMatch(refused, RAW);

      // A pasted picture that cannot be stored says it was not added.
      await first.click(EDITOR);
      await pastePicture(first);
      await first.waitFor(async () => /Picture not added/.test(await bodyText(first)), 20000);
      assert.match(await bodyText(first), DISK_FULL);
      assert.equal(await first.script(`return document.querySelectorAll('[data-testid="editor-content"] img').length`), 0);
      await first.screenshot("full-disk-message");

      disk.free();
      await first.waitFor(async () => (await shown(first, TROUBLE)) === null && (await shown(first, BANNER)) === null, 60000);
      await first.waitFor(async () => (await treeTitles(first)).includes("After"), 20000);
      // With room, a new page and a picture go in again.
      await first.click('[data-testid="new-page-button"]');
      await first.waitFor(() => first.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
      await first.type('[data-testid="page-title"]', "Made with room");
      await first.click(EDITOR);
      await pastePicture(first);
      await first.waitFor(() => first.script(`return document.querySelectorAll('[data-testid="editor-content"] img').length === 1`), 20000);
      await first.waitFor(async () => (await treeTitles(first)).includes("Made with room"), 20000);
      await new Promise((r) => setTimeout(r, 1500));  // the page's last saves land before the disk fills
      disk.fill();
    } finally {
      await first.quit();
    }

    // Started again while the disk is full, with a Markdown file to import.
    const second = await new App({ home, env, args: [notes] }).start();
    try {
      await second.waitFor(async () => (await bodyText(second)).includes("Import “Notes”?"), 30000);
      await clickText(second, "Import");
      const refused = await second.waitFor(() => shown(second, BANNER), 20000);
      assert.match(refused, DISK_FULL);
      assert.doesNotMatch(refused, RAW);
      assert.deepEqual((await treeTitles(second)).sort(), ["After", "Made with room"]);
      await second.click('[data-testid="tree-row"][data-title="After"]');
      await second.waitFor(async () => /Written with room\. Written while full\./.test(await editorText(second)), 20000);

      // A backup archive is refused before anything is unpacked, and goes in once there is room.
      await second.click('[data-testid="docs-add"]');
      await second.click('[data-testid="docs-add-slite"]');
      await clickText(second, "Choose Slite backup");
      chooseInFileDialog("Choose Slite backup", zip);
      await second.waitFor(async () => (await bodyText(second)).includes("There isn’t enough free space on your computer to import this backup."), 30000);
      assert.doesNotMatch(await bodyText(second), RAW);

      disk.free();
      await second.waitFor(async () => (await shown(second, BANNER)) === null, 30000);
      await clickText(second, "Try again");
      await clickText(second, "Choose Slite backup");
      chooseInFileDialog("Choose Slite backup", zip);
      await second.waitFor(async () => (await bodyText(second)).includes("Name your workspace"), 30000);
      await clickText(second, "Import");
      await second.waitFor(async () => (await treeTitles(second)).includes("Slite Import Report"), 60000);
      assert.deepEqual(await treeTitles(second), ["banana", "éclair", "Windows Doc", "Slite Import Report"]);
    } finally {
      await second.quit();
    }
  } finally {
    disk.unmount();
    rmSync(home, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  }
});
