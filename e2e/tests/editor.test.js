// Writing in a page with the editor's own tools: the slash menu, the selection bubble, find in page,
// a mention of another page; then a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";
import * as Y from "../../web/node_modules/yjs/dist/yjs.mjs";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const html = (app) => app.script(`return document.querySelector('[data-testid="editor-content"] .ProseMirror, [data-testid="editor-content"]').innerHTML`);
// WebDriver key codes.
const ENTER = "\uE007";
const CONTROL = "\uE009";
const SHIFT = "\uE008";
const LEFT = "\uE012";

test("slash menu, bold from the bubble, find in page and a page mention are kept across a restart", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Recipes");
    await first.click('[data-testid="new-page-button"]');
    await first.waitFor(() => first.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
    await first.type('[data-testid="page-title"]', "Kitchen");
    await first.waitFor(() => first.find('[data-testid="tree-row"][data-title="Kitchen"]'));

    // A heading through the slash menu.
    await first.click(EDITOR);
    await first.type(EDITOR, "/head");
    await first.waitFor(() => first.find('[data-testid="slash-menu"]'));
    await first.settled();
    await first.screenshot("editor-slash-menu");
    await first.type(EDITOR, ENTER);
    await first.type(EDITOR, "Shopping list" + ENTER + "Buy flour and sugar");
    await first.waitFor(async () => /<h1[^>]*>Shopping list<\/h1>/.test(await html(first)));

    // Bold through the bubble: select the last word with the keyboard.
    await first.type(EDITOR, SHIFT + LEFT.repeat(5) + SHIFT);
    await first.waitFor(() => first.find('[data-testid="bubble-menu"]'));
    await first.settled();
    await first.screenshot("editor-bubble");
    await first.press('[data-testid="bubble-bold"]');
    await first.waitFor(async () => /<strong>sugar<\/strong>/.test(await html(first)));

    // A mention of the other page.
    await first.type(EDITOR, "\uE010" + ENTER + "See @Reci");
    await first.waitFor(() => first.find('[data-testid="mention-suggest"]'));
    await first.settled();
    await first.screenshot("editor-mention-menu");
    await first.type(EDITOR, ENTER);
    await first.waitFor(() => first.find('[data-testid="editor-content"] [data-testid="mention"], [data-testid="editor-content"] [data-mention]'));

    // Find in page.
    await first.type(EDITOR, CONTROL + "f" + CONTROL);
    await first.waitFor(() => first.find('[data-testid="find-input"]'));
    await first.type('[data-testid="find-input"]', "flour");
    await first.waitFor(async () => (await first.script(`return document.querySelector('[data-testid="find-count"]').innerText`)) === "1/1");
    await first.settled();
    await first.screenshot("editor-find");
    await first.type('[data-testid="find-input"]', "\uE00C");
    await first.waitFor(() => first.script(`return !document.querySelector('[data-testid="find-bar"]')`));
  } finally {
    await first.quit();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(() => second.find('[data-testid="tree-row"][data-title="Kitchen"]'), 20000);
    await second.click('[data-testid="tree-row"][data-title="Kitchen"]');
    await second.waitFor(async () => /<h1[^>]*>Shopping list<\/h1>/.test(await html(second)), 20000);
    const content = await html(second);
    assert.match(content, /<strong>sugar<\/strong>/);
    assert.match(content, /Recipes/);
    // The mention opens its page.
    await second.click('[data-testid="editor-content"] [data-testid="mention"], [data-testid="editor-content"] [data-mention]');
    await second.waitFor(async () => (await second.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Recipes");
    await second.settled();
    await second.screenshot("editor-after-restart");
  } finally {
    await second.stop();
    second.remove();
  }
});

test("the block handle, the information panel and the outline show on a page", async () => {
  const app = await new App({}).start();
  try {
    await app.firstPage("Guide");
    await app.click(EDITOR);
    for (const [i, heading] of ["Start", "Middle", "End"].entries()) {
      await app.type(EDITOR, `# ${heading}${ENTER}Text of part ${i + 1}${ENTER}`);
    }
    await app.waitFor(async () => ((await html(app)).match(/<h1/g) ?? []).length === 3);

    await app.hover('[data-testid="editor-content"] p');
    await app.waitFor(() => app.find('[data-testid="block-handle"]'));
    await app.press('[data-testid="block-handle"]');
    await app.waitFor(() => app.find('[data-testid="block-menu"]'));
    await app.settled();
    await app.screenshot("editor-block-menu");
    await app.press('[data-testid="editor-content"] h1');
    await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="block-menu"]')`));

    await app.waitFor(() => app.find('[data-testid="outline"]'));
    await app.click('[data-testid="page-menu-button"]');
    await app.click('[data-testid="page-menu-information"]');
    await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="info-panel"]')?.innerText ?? ""`)).includes("Information"));
    await app.settled();
    await app.screenshot("editor-information");
  } finally {
    await app.stop();
  }
});

// One paragraph of about 60,000 characters written in many small inserts at scattered places and
// deletions, so that its Yjs text is many thousands of items, as a long-edited page's is.
function longParagraphState() {
  const doc = new Y.Doc();
  const paragraph = new Y.XmlElement("paragraph");
  doc.getXmlFragment("default").insert(0, [paragraph]);
  const text = new Y.XmlText();
  paragraph.insert(0, [text]);
  text.insert(0, "First line of the page.");
  let seed = 7;
  const next = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  for (let i = 0; text.length < 60_000; i++) {
    const at = 23 + next(text.length - 23);
    if (i % 5 === 4) text.delete(at, Math.min(8, text.length - at));
    else text.insert(at, "words typed here ");
  }
  text.insert(text.length, " Last line of the page.");
  return { state: Buffer.from(Y.encodeStateAsUpdate(doc)).toString("base64"), text: text.toString() };
}

test("a page of one very long paragraph takes typing at its start and its end and keeps it across a restart", async () => {
  const long = longParagraphState();
  const id = "01J" + "PARAGRAPH".padStart(23, "0");
  const row = `[data-testid="tree-row"][data-tree-row="${id}"]`;
  const shown = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId === arguments[0] ? document.querySelector('[data-testid="editor-content"]').textContent : null`, id);
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Start");
    const opened = await first.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId`);
    const workspaceId = (await first.invoke("docs_lookup", { ids: [opened] })).value[0].workspaceId;
    const made = await first.invoke("docs_create_many", {
      workspaceId,
      pages: [{ id, parentId: null, title: "Long paragraph", icon: null, iconSymbol: null, order: -1, crdtStateB64: long.state, bodyText: "", bodyTextV: 1, bodyFold: "", foldVersion: 1 }],
      pictures: [],
    });
    assert.ok(made.ok, JSON.stringify(made));
    await first.script("location.reload(); return null;");
    await first.waitFor(() => first.find(row), 20000);
    await first.click(row);
    await first.waitFor(async () => (await shown(first)) === long.text, 20000);
    // The caret is put in place by the page's own selection: the keys under test are the typed ones.
    const caretAt = (where) =>
      first.script(
        `const text = document.querySelector('[data-testid="editor-content"] p').firstChild;
         text.parentElement.closest('[contenteditable="true"]').focus();
         getSelection().collapse(text, arguments[0] === "start" ? 0 : text.length);
         return null;`,
        where,
      );
    await caretAt("start");
    await first.type(EDITOR, "Opening words. ");
    await first.waitFor(async () => (await shown(first))?.startsWith("Opening words. "));
    await caretAt("end");
    await first.type(EDITOR, " Closing words.");
    await first.waitFor(async () => (await shown(first)) === "Opening words. " + long.text + " Closing words.");
  } finally {
    await first.quit();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(() => second.find(row), 20000);
    await second.click(row);
    await second.waitFor(async () => (await shown(second)) === "Opening words. " + long.text + " Closing words.", 20000);
  } finally {
    await second.stop();
    second.remove();
  }
});
