// A full disk while a page's text and title are edited: the page says it cannot save, nothing typed
// is lost, and once space returns both are saved and the message goes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const TROUBLE = '[data-testid="save-trouble"]';
const title = (app) => app.script(`return document.querySelector('[data-testid="page-title"]')?.value`);
const treeTitles = (app) => app.script(`return [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.dataset.title)`);
const editorText = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);

// The data folder's parent on a small tmpfs of its own, so filling it touches nothing else.
function smallDisk(home) {
  const at = join(home, ".local/share");
  mkdirSync(at, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=48m,mode=0700", "nuvel-e2e-disk", at], { stdio: "pipe" });
  } catch (error) {
    return { skip: `no tmpfs could be mounted here: ${String(error.stderr ?? error).trim()}` };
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

test("text and a title typed while the disk is full are kept, the page says so, and both are saved once there is space", async (t) => {
  const home = mkdtempSync(join(tmpdir(), "nuvel-e2e-"));
  const disk = smallDisk(home);
  if (disk.skip) return t.skip(disk.skip);
  try {
    const first = await new App({ home }).start();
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
      const said = await first.script(`return document.querySelector('${TROUBLE}').innerText`);
      assert.match(said, /Nuvel couldn't save your last changes/);
      assert.match(said, /Your computer's disk is full\. Free up some space, then try again\./);
      assert.doesNotMatch(said, /database or disk is full|SQLITE/i);
      assert.equal(await title(first), "After");
      assert.match(await editorText(first), /Written while full\./);
      await first.screenshot("full-disk-message");

      disk.free();
      await first.waitFor(async () => !(await first.script(`return !!document.querySelector('${TROUBLE}')`)), 60000);
      await first.waitFor(async () => (await treeTitles(first)).includes("After"), 20000);
    } finally {
      await first.quit();
    }

    const second = await new App({ home }).start();
    try {
      await second.waitFor(async () => (await treeTitles(second)).includes("After"), 20000);
      assert.deepEqual(await treeTitles(second), ["After"]);
      await second.click('[data-testid="tree-row"]');
      await second.waitFor(async () => /Written with room\. Written while full\./.test(await editorText(second)), 20000);
    } finally {
      await second.stop();
    }
  } finally {
    disk.unmount();
    rmSync(home, { recursive: true, force: true });
  }
});
