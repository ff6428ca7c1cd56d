// A table inside a callout that reads right to left is laid out from the right: its row grip sits on
// the right edge and a column dragged to the left end becomes the last column. A table whose first
// words are Persian is laid out from the right wherever it stands.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const EDITOR_JS = `const ed = document.querySelector('.ProseMirror').editor;`;
const cells = (tag, ...texts) => texts.map((text) => `<${tag}><p>${text}</p></${tag}>`).join("");
const TABLE = `<table><tr>${cells("th", "h1", "h2", "h3")}</tr><tr>${cells("td", "a1", "a2", "a3")}</tr><tr>${cells("td", "b1", "b2", "b3")}</tr></table>`;

const rectOf = (app, css) => app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };`, css);
const rowsText = (app) => app.script(`return [...document.querySelectorAll('.ProseMirror table tr')].map((tr) => [...tr.children].map((c) => c.textContent).join("|"));`);

function pointer(app, ...actions) {
  return app.request("POST", app.s("/actions"), {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: actions.map((a) => ("x" in a ? { type: "pointerMove", duration: a.duration ?? 30, origin: "viewport", x: Math.round(a.x), y: Math.round(a.y) } : a)) }],
  });
}

test("a right-to-left table mirrors its row grip and its column drag", async () => {
  const app = await new App().start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await app.type('[data-testid="page-title"]', "Table");
    await app.click(EDITOR);
    // A table of its own on the page, its cells in Persian, is laid out from the right; once its
    // first words are English, from the left.
    const FA_TABLE = `<table><tr>${cells("th", "نام", "قیمت")}</tr><tr>${cells("td", "نان", "۲۰")}</tr></table>`;
    await app.script(`${EDITOR_JS} ed.commands.setContent(arguments[0]); return null;`, `<p>Prices</p>${FA_TABLE}`);
    const direction = () => app.script(`const t = document.querySelector('.ProseMirror table'); return t && getComputedStyle(t).direction;`);
    await app.waitFor(async () => (await direction()) === "rtl");
    const faTable = await rectOf(app, ".ProseMirror table");
    const first = await rectOf(app, ".ProseMirror table tr:first-child > :first-child");
    assert.ok(first.right > faTable.right - 2, "the first column of a Persian table stands on the right");
    await app.screenshot("table-rtl-top-level");
    await app.script(`${EDITOR_JS} ed.commands.setContent(arguments[0]); return null;`, `<p>Prices</p>${FA_TABLE.replace("نام", "Name")}`);
    await app.waitFor(async () => (await direction()) === "ltr");

    await app.script(`${EDITOR_JS} ed.commands.setContent(arguments[0]); return null;`, `<div data-type="callout"><p>فهرست خرید</p>${TABLE}</div>`);
    await app.waitFor(() => app.script(`const t = document.querySelector('.ProseMirror table'); return !!t && getComputedStyle(t).direction === "rtl";`));
    assert.deepEqual(await rowsText(app), ["h1|h2|h3", "a1|a2|a3", "b1|b2|b3"]);

    // The first column is the rightmost; its row grip wakes on the right edge.
    const table = await rectOf(app, ".ProseMirror table");
    const a1 = await rectOf(app, ".ProseMirror table tr:nth-child(2) > :first-child");
    assert.ok(a1.right > table.right - 2, "the first column stands on the right");
    await pointer(app, { x: a1.right - 6, y: (a1.top + a1.bottom) / 2 });
    await app.waitFor(() => app.script(`return !!document.querySelector('[data-testid="table-row-grip"][data-expanded]')`));
    const grip = await rectOf(app, '[data-testid="table-row-grip"]');
    assert.ok(Math.abs((grip.left + grip.right) / 2 - a1.right) < 2, `the row grip is centred on the right edge: ${JSON.stringify(grip)} ${JSON.stringify(a1)}`);

    // The first column's grip, dragged to the left end of the table: the column goes last.
    const h1 = await rectOf(app, ".ProseMirror table tr:first-child > :first-child");
    await pointer(app, { x: (h1.left + h1.right) / 2, y: h1.top + 4 });
    await app.waitFor(() => app.script(`return !!document.querySelector('[data-testid="table-column-grip"][data-expanded]')`));
    const column = await rectOf(app, '[data-testid="table-column-grip"]');
    const start = { x: (column.left + column.right) / 2, y: (column.top + column.bottom) / 2 };
    await pointer(app, { x: start.x, y: start.y }, { type: "pointerDown", button: 0 }, { x: start.x - 10, y: start.y }, { x: start.x - 60, y: start.y + 30 }, { x: table.left + 4, y: table.top + 40, duration: 200 }, { type: "pause", duration: 200 });
    const line = await app.waitFor(() => app.script(`const l = document.querySelector('[data-testid="table-drop-line"]'); return l && l.getBoundingClientRect().left;`));
    assert.ok(Math.abs(line - table.left) < 4, `the drop line stands at the table's left end: ${line} ${table.left}`);
    await app.screenshot("table-rtl-column-drag");
    await pointer(app, { type: "pointerUp", button: 0 });
    await app.request("DELETE", app.s("/actions")).catch(() => null);
    await app.waitFor(async () => (await rowsText(app))[0] === "h2|h3|h1");
    assert.deepEqual(await rowsText(app), ["h2|h3|h1", "a2|a3|a1", "b2|b3|b1"]);

  } finally {
    await app.stop();
  }
});
