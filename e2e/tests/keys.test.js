// Select All inside a page: the key and the menu's "select-all" event of one press move the
// selection one step. The driver's keys reach the page directly (no accelerator, no arming of the
// clipboard), so the menu's event is sent the way the back end sends it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const CONTROL = "\uE009";

// The page's editor, for reading its selection and counting selection changes.
const EDITOR_JS = `const ed = document.querySelector('.ProseMirror').editor;`;

test("Ctrl+A and the menu's Select All select a cell, then its table, then the page, one step per press", async () => {
  const app = await new App().start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await app.type('[data-testid="page-title"]', "Keys");
    await app.click(EDITOR);
    await app.type(EDITOR, "first line");
    await app.script(`${EDITOR_JS}
      ed.chain().focus("end").insertTable({ rows: 2, cols: 2, withHeaderRow: false }).insertContent("cell").run();
      window.__selections = 0;
      ed.on("transaction", ({ transaction }) => { if (transaction.selectionSet) window.__selections++; });
      return null;`);
    await app.waitFor(() => app.script(`return document.querySelector('.ProseMirror td')?.textContent === "cell"`));

    const selected = () => app.script(`${EDITOR_JS} const s = ed.state.selection;
      return { kind: s.constructor.name === "CellSelection" || s.$anchorCell ? "cells" : s.from === 0 && s.to === ed.state.doc.content.size ? "all" : "text",
        text: ed.state.doc.textBetween(s.from, s.to, "|"), count: window.__selections };`);

    // A press that reaches the page as its key and as the menu's event moves one step.
    await app.type(EDITOR, CONTROL + "a" + CONTROL);
    await app.script(`window.__nuvelEmit("select-all", null); return null;`);
    let now = await app.waitFor(async () => { const s = await selected(); return s.text === "cell" && s; });
    assert.equal(now.text, "cell");
    assert.equal(now.count, 1);

    // The menu's event alone goes through the editor's own keys: the table comes next. It must come
    // after the window in which a menu event counts as the same press as the key (half a second).
    await new Promise((resolve) => setTimeout(resolve, 700));
    await app.script(`window.__nuvelEmit("select-all", null); return null;`);
    now = await app.waitFor(async () => { const s = await selected(); return s.kind === "cells" && s; });
    assert.equal(now.kind, "cells");
    assert.equal(now.count, 2);

    await app.type(EDITOR, CONTROL + "a" + CONTROL);
    now = await app.waitFor(async () => { const s = await selected(); return s.kind === "all" && s; });
    assert.equal(now.kind, "all");
    assert.equal(now.count, 3);
    await app.screenshot("keys-select-all");
  } finally {
    await app.stop();
  }
});
