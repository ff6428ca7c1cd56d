// Short scenarios through the real back end that end in a restart: a pasted picture is drawn again
// from the store, a restored version is the page's text from then on, and Markdown pasted the
// moment the page is editable again is converted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;
const editorText = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? null`);
const pictureShown = (app) =>
  app.script(`const i = document.querySelector('[data-testid="editor-content"] img'); return !!i && i.complete && i.naturalWidth > 0 ? i.src : null`);

async function reopen(home, title) {
  const app = await new App({ home }).start();
  await app.waitFor(() => app.find(row(title)), 20000);
  await app.click(row(title));
  await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === title, 20000);
  return app;
}

async function openHistory(app) {
  await app.click('[data-testid="page-menu-button"]');
  await app.click('[data-testid="page-menu-history"]');
  await app.waitFor(() => app.find('[role="dialog"][aria-labelledby="history-title"]'));
}

test("a pasted picture is drawn again from the store after a restart", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Photos");
    await first.click(EDITOR);
    // A PNG drawn in the page, pasted as a copied picture arrives from another program.
    await first.asyncScript(
      `const [editorCss, done] = arguments;
       const canvas = document.createElement("canvas");
       canvas.width = 96;
       canvas.height = 64;
       const pen = canvas.getContext("2d");
       pen.fillStyle = "rgb(200, 60, 40)";
       pen.fillRect(0, 0, 96, 64);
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
    await first.waitFor(() => pictureShown(first), 20000);
  } finally {
    await first.quit();
  }

  const second = await reopen(home, "Photos");
  try {
    const src = await second.waitFor(() => pictureShown(second), 20000);
    // Not a copy the page kept in memory: the program served it.
    assert.match(src, /^natt:/);
    assert.equal(await second.script(`return document.querySelector('[data-testid="editor-content"] img').naturalWidth`), 96);
  } finally {
    await second.stop();
    second.remove();
  }
});

test("a restored version brings the old text back and keeps it after a restart", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Letter");
    await first.click(EDITOR);
    await first.type(EDITOR, "Dear Ada, the garden is in bloom.");
    await first.waitFor(async () => (await editorText(first))?.includes("in bloom."));

    await openHistory(first);
    await first.click('[role="dialog"] button[aria-label="Save a version"]');
    const saved = '[role="dialog"] [role="option"]:has(.nuvel-pi-row-tag) button[data-kind="restore"]';
    await first.waitFor(() => first.find(saved), 20000);
    await first.type('[role="dialog"]', "\uE00C");
    await first.waitFor(() => first.script(`return !document.querySelector('[aria-labelledby="history-title"]')`));

    await first.click(EDITOR);
    await first.type(EDITOR, " The roof leaks.");
    await first.waitFor(async () => (await editorText(first))?.includes("The roof leaks."));

    await openHistory(first);
    await first.waitFor(() => first.script(`const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b;`, saved), 20000);
    await first.waitFor(() => first.find('[role="alertdialog"][aria-labelledby="restore-title"]'));
    await first.waitFor(() =>
      first.script(
        `const b = [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.innerText.trim() === "Restore" && !b.disabled);
         if (b) b.click();
         return !!b;`,
      ),
    );
    await first.waitFor(() => first.script(`return !document.querySelector('[aria-labelledby="history-title"]')`), 20000);
    await first.waitFor(async () => {
      const text = await editorText(first);
      return text?.includes("Dear Ada, the garden is in bloom.") && !text.includes("roof");
    });
  } finally {
    await first.quit();
  }

  const second = await reopen(home, "Letter");
  try {
    await second.waitFor(async () => (await editorText(second))?.includes("Dear Ada, the garden is in bloom."), 20000);
    assert.ok(!(await editorText(second)).includes("roof"), "the text written after the version came back");
  } finally {
    await second.stop();
    second.remove();
  }
});

// The Markdown converter loads after the first page is drawn: a paste that comes before must wait
// for it in its place, not go in as plain text.
test("Markdown pasted the moment the page is editable after a restart is converted, as is a later paste", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Notes");
  } finally {
    await first.quit();
  }
  const second = await new App({ home }).start();
  const pasteInto = (text) =>
    `{
       const target = document.querySelector('[data-testid="editor-content"]');
       target.focus();
       const data = new DataTransfer();
       data.setData("text/plain", ${JSON.stringify(text)});
       target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
     }`;
  const lists = () =>
    second.script(`return [...document.querySelectorAll('[data-testid="editor-content"] ul, [data-testid="editor-content"] ol')].map((list) => list.tagName + ":" + list.innerText.replace(/\\s+/g, " ").trim())`);
  try {
    await second.asyncScript(
      `const done = arguments[0];
       const check = () => {
         const editor = document.querySelector('[data-testid="editor-content"]');
         if (!editor || !editor.isContentEditable) return requestAnimationFrame(check);
         ${pasteInto("- one\n- two")}
         done(null);
       };
       check();`,
    );
    await second.waitFor(async () => (await lists()).length === 1, 20000);
    assert.deepEqual(await lists(), ["UL:one two"]);
    // Later, over the whole page.
    await second.script(`document.querySelector(".ProseMirror").editor.commands.selectAll(); ${pasteInto("1. three\n2. four")}`);
    await second.waitFor(async () => (await lists())[0]?.startsWith("OL:"), 20000);
    assert.deepEqual(await lists(), ["OL:three four"]);
  } finally {
    await second.stop();
    second.remove();
  }
});
