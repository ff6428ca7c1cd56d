// Raw HTML and broken markup in Markdown, read by the web view's own HTML parser (not a test
// DOM's, which differs on malformed markup): through the import of a file opened with the app,
// and through a paste. No case may hide the words after it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App } from "../driver.js";

// In one file each case must also leave the ones after it alone. An element closed further on
// holds what lies between, as HTML has it, so the only case that closes a script comes first.
const CASES = [
  ["an svg holding a script", "<svg><script>\nhidden()\n</script>\n\nsvg1 after\n"],
  ["a style block never closed", "<style>\nbody { color: red }\n\nstyle1 after\n"],
  ["a script block never closed", "<script>\nrun()\n\nscript1 after\n"],
  ["a text area never closed", "<textarea>\nold1\n\ntextarea1 after\n"],
  ["a processing instruction never closed", "<?php echo $pi1;\n\npi2 after\n"],
  ["CDATA never closed", "<![CDATA[ cdata1\n\ncdata2 after\n"],
  ["a declaration never closed", "<!DOCTYPE decl1\n\ndecl2 after\n"],
  ["a comment never closed", "<!-- comment1\n\ncomment2 after\n"],
  ["a pre block never closed", "<pre>\npre1\n\npre2 after\n"],
  ["a comment left open inside an HTML block", "<div>\n<!-- inner1\n</div>\n\ninner2 after\n"],
  ["a processing instruction inside an HTML block", "<div>\n<?php blockpi1 ?> shown1\n</div>\n\nblockpi2 after\n"],
  ["an end tag without a name", "<div>\n</ endtag1> shown2\n</div>\n\nendtag2 after\n"],
  ["markup inside a paragraph", "para1 <?php inlinepi1 ?> and <![CDATA[ inlinecd1 ]]> and <!DOCTYPE inlinedecl1> para2\n"],
  ["an svg left open inside a paragraph", "keep1 <svg> svgkept1\n\nsvgafter1\n"],
  ["a math block holding a style", "<math>\n<style>\n\nmath1 after\n"],
  ["a video around Markdown", "<video controls>\n\nvideo1\n\n</video>\n\nvideo2 after\n"],
  ["a form left open", "<form>\n\nform1\n\nform2 after\n"],
  ["a table left open", "<table><tr><td>\n\ncell1\n\ncell2 after\n"],
  ["a tag never finished", '<div class="x\n\nunfinished1 after\n'],
  ["a select left open", "<select><option>opt1\n\nselect1 after\n"],
];

/** The words a case must keep: every one that carries a digit. */
const wordsOf = (text) => text.match(/[a-z]+\d+/g) ?? [];

const editorText = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);
const missing = (words, text) => words.filter((word) => !new RegExp(`\\b${word}\\b`).test(text));

test("raw HTML and broken markup keep every word in the web view, imported and pasted", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-raw-"));
  const file = join(dir, "Raw.md");
  writeFileSync(file, `${CASES.map(([, md]) => md).join("\n")}\nclosing9 words\n`);
  const app = new App({ args: [file] });
  await app.start();
  try {
    await app.firstWorkspace();
    await app.waitFor(async () => (await app.script("return document.body.innerText")).includes("Import “Raw”?"));
    await app.clickButton("Import");
    await app.waitFor(() => app.find('[data-testid="tree-row"][data-title="Raw"]'), 30000);
    await app.click('[data-testid="tree-row"][data-title="Raw"]');
    await app.waitFor(async () => (await editorText(app)).includes("style1"), 30000);
    await app.settled();
    const imported = await editorText(app);
    const lost = [...CASES, ["the end of the file", "closing9"]].map(([name, md]) => [name, missing(wordsOf(md), imported)]).filter(([, words]) => words.length > 0);
    assert.deepEqual(lost, [], "the imported page holds every word");

    // Each case pasted over the page, with a list after it so that the paste reads as Markdown.
    for (const [index, [name, md]] of CASES.entries()) {
      const text = `${md}\n- item${index}\n- tail${index}\n`;
      await app.script(
        `const target = document.querySelector('[data-testid="editor-content"]');
         target.focus();
         document.querySelector(".ProseMirror").editor.commands.selectAll();
         const data = new DataTransfer();
         data.setData("text/plain", arguments[0]);
         target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
         return null;`,
        text,
      );
      // Converted, not pasted as plain text: the list is a list.
      await app.waitFor(
        () => app.script(`return [...document.querySelectorAll('[data-testid="editor-content"] li')].some((item) => item.innerText.trim() === arguments[0])`, `tail${index}`),
        20000,
      );
      assert.deepEqual(missing(wordsOf(text), await editorText(app)), [], `${name}: the pasted page holds every word`);
    }
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("Markdown pasted after text in a paragraph lands as its own blocks, and a caret and digits stay text", async () => {
  const app = new App({});
  await app.start();
  try {
    await app.firstPage("Paste");
    await app.waitFor(() => app.script(`return !!document.querySelector(".ProseMirror")?.editor`));
    await app.script(
      `const editor = document.querySelector(".ProseMirror").editor;
       editor.commands.setContent("<p>typed words</p>");
       editor.commands.focus("end");
       const data = new DataTransfer();
       data.setData("text/plain", arguments[0]);
       editor.view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       return null;`,
      "# Pasted title\n\nThe total is 2^1024\n\n- one\n- two\n",
    );
    const blocks = () =>
      app.script(`return [...document.querySelector(".ProseMirror").children].map((block) => block.tagName + ":" + block.innerText.replace(/\\s+/g, " ").trim())`);
    await app.waitFor(async () => (await blocks()).some((block) => block.startsWith("UL:")), 20000);
    const [typed, heading, total, list] = await blocks();
    assert.deepEqual([typed, heading, total, list], ["P:typed words", "H1:Pasted title", "P:The total is 2^1024", "UL:one two"]);
  } finally {
    await app.stop();
  }
});
