import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App } from "../driver.js";

const bodyText = (app) => app.script("return document.body.innerText");
const editorText = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);

// The web view's own parser and editor take the whole of a file nested far deeper than any page
// shows, and of one whose raw HTML never closes.
test("an imported Markdown file keeps every word, however deep and however unclosed", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-import-"));
  const file = join(dir, "Deep.md");
  const quotes = `${"> ".repeat(400)}deepquote\n`;
  const list = Array.from({ length: 300 }, (_, level) => `${"  ".repeat(level)}- item${level}`).join("\n");
  writeFileSync(file, `# Deep\n\nopening words\n\n${quotes}\nafter the quote\n\n${list}\n\nafter the list\n\n<style>\nbody { color: red }\n\nclosing words\n`);
  const app = new App({});
  app.extraArgs = [file];
  await app.start();
  try {
    await app.firstWorkspace();
    await app.waitFor(async () => (await bodyText(app)).includes("Import “Deep”?"));
    await app.waitFor(async () => (await bodyText(app)).includes("stored"));
    const clicked = await app.script(
      `const b = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === "Import");
       if (b) b.click(); return !!b;`,
    );
    assert.ok(clicked);
    await app.waitFor(() => app.find('[data-testid="tree-row"][data-title="Deep"]'), 30000).catch(async (e) => {
      await app.screenshot("deep-import-failed");
      console.log("BODY", await bodyText(app));
      throw e;
    });
    await app.click('[data-testid="tree-row"][data-title="Deep"]');
    await app.waitFor(async () => (await editorText(app)).includes("closing words"), 30000);
    const text = await editorText(app);
    for (const words of ["opening words", "deepquote", "after the quote", "item0", "item299", "after the list", "closing words"])
      assert.ok(text.includes(words), `${words} is on the page`);
    assert.ok(!(await bodyText(app)).includes("couldn’t"), "the import reported no trouble");
    await app.screenshot("deep-import");
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
