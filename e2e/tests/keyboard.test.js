// The program without a pointer: the page tree, the dialogs and the editor by keyboard alone, what
// a screen reader is told about them, and the contrast of every text in both themes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const KEY = { Tab: "\uE004", Enter: "\uE007", Shift: "\uE008", Control: "\uE009", Escape: "\uE00C", Home: "\uE011",
  Left: "\uE012", Up: "\uE013", Right: "\uE014", Down: "\uE015", F2: "\uE032", F10: "\uE03A" };

// Keys pressed into whatever has the focus; each entry is a character, a KEY value or a chord (array).
async function keys(app, ...presses) {
  const actions = [];
  for (const press of presses) {
    const chord = Array.isArray(press) ? press : [...press];
    for (const key of chord) actions.push({ type: "keyDown", value: key });
    for (const key of [...chord].reverse()) actions.push({ type: "keyUp", value: key });
  }
  await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions }] });
  await sleep(150);
}

// What has the focus, as a screen reader would name it.
const focused = (app) =>
  app.script(`const e = document.activeElement;
    return { role: e?.getAttribute("role") ?? e?.tagName.toLowerCase(), name: e?.getAttribute("aria-label") ?? e?.textContent?.trim().slice(0, 40),
      testid: e?.dataset?.testid ?? null, dialog: e?.closest('[role="dialog"], [role="alertdialog"]')?.getAttribute("aria-label")
        ?? e?.closest('[role="dialog"]')?.textContent?.trim().slice(0, 20) ?? null,
      inEditor: !!e?.closest('[data-testid="editor-content"]') };`);

// Presses a key until the focus is where `test` wants it; the editor is left the documented way.
async function pressUntil(app, key, test, limit = 40) {
  for (let i = 0; i < limit; i++) {
    const now = await focused(app);
    if (test(now)) return;
    if (now.inEditor) await keys(app, KEY.Escape);
    await keys(app, key);
  }
  throw new Error(`the focus never got there: ${JSON.stringify(await focused(app))}`);
}

const treeItems = (app) =>
  app.script(`return [...document.querySelectorAll('[role="tree"] [role="treeitem"]')].map((r) => ({
    name: r.getAttribute("aria-label"), level: Number(r.getAttribute("aria-level")), expanded: r.getAttribute("aria-expanded"),
    tabbable: r.tabIndex === 0 }));`);

test("the tree, the dialogs and the editor by keyboard alone, and what a screen reader finds", async () => {
  const app = await new App().start();
  try {
    await app.waitFor(() => app.script(`return document.activeElement?.tagName === "INPUT"`));
    await keys(app, ..."Notebook", KEY.Enter);
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await keys(app, ..."Alpha", KEY.Enter);
    await app.waitFor(async () => (await focused(app)).inEditor);
    await keys(app, ..."# Plans", KEY.Enter, ..."first line", KEY.Tab);
    // Tab is the editor's own.
    assert.ok((await focused(app)).inEditor, "Tab keeps the focus in the editor");

    // The editor is a many-line field named after its page, its headings kept, its way out told.
    const editor = await app.waitFor(() =>
      app.script(`const e = document.querySelector('[data-testid="editor-content"]');
        if (e?.getAttribute("aria-label") !== "Alpha") return null;
        return { role: e.getAttribute("role"), multiline: e.getAttribute("aria-multiline"),
          description: document.getElementById(e.getAttribute("aria-describedby"))?.textContent,
          headings: [...e.querySelectorAll("h1, h2, h3, [role=heading]")].map((h) => h.tagName + ":" + h.textContent) };`),
    );
    assert.equal(editor.role, "textbox");
    assert.equal(editor.multiline, "true");
    assert.deepEqual(editor.headings, ["H1:Plans"]);
    assert.match(editor.description, /Escape, then Tab/);

    // The slash menu's highlighted item is named to the editor, which keeps the focus.
    const highlighted = () =>
      app.script(`const e = document.querySelector('[data-testid="editor-content"]');
        const option = document.getElementById(e.getAttribute("aria-activedescendant") ?? "");
        return option && option.getAttribute("aria-selected") === "true" && e.getAttribute("aria-controls") === option.closest('[role="listbox"]')?.id
          ? option.textContent : null;`);
    await keys(app, KEY.Enter, "/");
    const first = await app.waitFor(highlighted);
    await keys(app, KEY.Down);
    const second = await app.waitFor(highlighted);
    assert.notEqual(first, second);
    assert.ok((await focused(app)).inEditor);
    await keys(app, KEY.Escape, "\uE003"); // Backspace drops the "/"

    // The caret's block menu by key, and back to the text.
    await keys(app, KEY.Up, [KEY.Shift, KEY.F10]);
    await app.waitFor(() => app.script(`return !!document.activeElement?.closest('[data-testid="block-menu"]')`));
    await keys(app, KEY.Down);
    assert.equal((await focused(app)).testid, "block-menu-duplicate");
    await keys(app, KEY.Escape);
    await app.waitFor(async () => (await focused(app)).inEditor);

    // Escape, then Tab, moves on from the editor.
    await keys(app, KEY.Escape, KEY.Tab);
    assert.equal((await focused(app)).inEditor, false, "Escape then Tab leaves the editor");

    // Back to the tree: its one tab stop is the open page's row.
    await pressUntil(app, KEY.Tab, (f) => f.role === "treeitem");
    assert.equal((await focused(app)).name, "Alpha");
    assert.deepEqual((await treeItems(app)).map((row) => row.tabbable), [true]);

    // The row's menu by key: a page inside Alpha.
    await keys(app, [KEY.Shift, KEY.F10]);
    await app.waitFor(() => app.script(`return !!document.activeElement?.closest('[role="menu"]')`));
    await pressUntil(app, KEY.Down, (f) => f.testid === "row-menu-add-inside");
    await keys(app, KEY.Enter);
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await keys(app, ..."Beta");
    await app.waitFor(async () => (await treeItems(app)).some((row) => row.name === "Beta"));
    assert.deepEqual(await treeItems(app), [
      { name: "Alpha", level: 1, expanded: "true", tabbable: false },
      { name: "Beta", level: 2, expanded: null, tabbable: true },
    ]);

    // Arrows walk and fold the tree; Enter opens.
    await pressUntil(app, KEY.Tab, (f) => f.role === "treeitem");
    assert.equal((await focused(app)).name, "Beta");
    await keys(app, KEY.Left);
    assert.equal((await focused(app)).name, "Alpha");
    await keys(app, KEY.Left);
    assert.deepEqual((await treeItems(app)).map((row) => row.name + ":" + row.expanded), ["Alpha:false"]);
    await keys(app, KEY.Right);
    await keys(app, KEY.Right);
    assert.equal((await focused(app)).name, "Beta");
    await keys(app, KEY.Up, KEY.Enter);
    await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Alpha");
    assert.equal((await focused(app)).name, "Alpha", "opening keeps the focus on the row");

    // F2 renames in place; Enter commits and the row has the focus again.
    await keys(app, KEY.Down, KEY.F2);
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "tree-rename-input"`));
    await keys(app, [KEY.Control, "a"], ..."Bravo", KEY.Enter);
    await app.waitFor(async () => (await focused(app)).name === "Bravo");

    // The delete dialog from the row's menu: focus inside, kept there, and back on the row.
    await keys(app, [KEY.Shift, KEY.F10]);
    await app.waitFor(() => app.script(`return !!document.activeElement?.closest('[role="menu"]')`));
    await pressUntil(app, KEY.Down, (f) => /Move to trash/.test(f.name ?? ""));
    await keys(app, KEY.Enter);
    await app.waitFor(async () => (await focused(app)).dialog === "Delete “Bravo”?");
    for (let i = 0; i < 5; i++) {
      await keys(app, KEY.Tab);
      assert.equal((await focused(app)).dialog, "Delete “Bravo”?", "Tab stays in the dialog");
    }
    await keys(app, KEY.Escape);
    await app.waitFor(async () => (await focused(app)).name === "Bravo");

    // The move dialog, the same way.
    await keys(app, [KEY.Shift, KEY.F10]);
    await pressUntil(app, KEY.Down, (f) => f.testid === "row-menu-move");
    await keys(app, KEY.Enter);
    await app.waitFor(async () => (await focused(app)).dialog === "Move to");
    await keys(app, KEY.Tab, KEY.Tab, KEY.Tab);
    assert.equal((await focused(app)).dialog, "Move to");
    await keys(app, KEY.Escape);
    await app.waitFor(async () => (await focused(app)).name === "Bravo");

    // Search from the keyboard, and back.
    await keys(app, [KEY.Control, "k"]);
    await app.waitFor(async () => (await focused(app)).dialog === "Search");
    await keys(app, KEY.Tab, KEY.Tab);
    assert.equal((await focused(app)).dialog, "Search");
    await keys(app, KEY.Escape);
    await app.waitFor(async () => (await focused(app)).name === "Bravo");

    // Settings and the trash, reached by Tab from the tree.
    for (const [testid, dialog] of [["sidebar-settings", "settings-dialog"], ["sidebar-trash", "trash-dialog"]]) {
      await pressUntil(app, KEY.Tab, (f) => f.testid === testid);
      await keys(app, KEY.Enter);
      await app.waitFor(() => app.script(`return !!document.activeElement?.closest('[data-testid="${dialog}"]')`));
      for (let i = 0; i < 12; i++) await keys(app, KEY.Tab);
      assert.ok(await app.script(`return !!document.activeElement?.closest('[data-testid="${dialog}"]')`), `Tab stays in ${dialog}`);
      await keys(app, KEY.Escape);
      await app.waitFor(async () => (await focused(app)).testid === testid);
    }
    await app.screenshot("keyboard-tree");
  } finally {
    await app.stop();
  }
});

// Every drawn text against what lies behind it, in sRGB after the page's own colour mixing (a
// canvas turns any CSS colour into bytes). Pseudo-element texts (placeholders) count too;
// disabled controls do not, as with any contrast rule.
const CONTRAST_JS = `
  const canvas = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
  const rgba = (css) => { canvas.clearRect(0, 0, 1, 1); canvas.fillStyle = "#000"; canvas.fillStyle = css; canvas.fillRect(0, 0, 1, 1);
    const d = canvas.getImageData(0, 0, 1, 1).data; return [d[0], d[1], d[2], d[3] / 255]; };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const lum = (c) => { const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const backdrop = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const bg = rgba(getComputedStyle(e).backgroundColor);
      if (bg[3] > 0) layers.push(bg);
      if (bg[3] >= 1) break;
    }
    let colour = rgba(getComputedStyle(document.body).backgroundColor);
    if (colour[3] < 1) colour = [255, 255, 255, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const opacity = (element) => { let o = 1; for (let e = element; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity); return o; };
  const shown = (element) => { const r = element.getBoundingClientRect(); const s = getComputedStyle(element);
    return r.width > 0 && r.height > 0 && s.visibility === "visible" && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth; };
  const failures = [];
  const check = (element, style, text) => {
    if (element.closest("[disabled], [aria-disabled=true], [aria-hidden=true]")) return;
    const alpha = opacity(element);
    if (alpha < 0.05) return;
    const fg = rgba(style.color); fg[3] *= alpha;
    const bg = backdrop(element);
    const a = lum(over(fg, bg)), b = lum(bg);
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < 4.5) failures.push(text.slice(0, 30) + " @" + (element.className?.baseVal ?? element.className ?? element.tagName) + " " + ratio.toFixed(2));
  };
  for (const element of document.querySelectorAll("body *")) {
    if (!shown(element) || element.closest("svg")) continue;
    const own = [...element.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim()).map((n) => n.textContent.trim()).join(" ");
    if (own) check(element, getComputedStyle(element), own);
    if ((element.tagName === "INPUT" || element.tagName === "TEXTAREA") && element.value) check(element, getComputedStyle(element), element.value);
    for (const pseudo of ["::before", "::after"]) {
      const style = getComputedStyle(element, pseudo);
      const content = style.content;
      if (!content || content === "none" || content === "normal" || content === '""') continue;
      const text = content.startsWith("attr(") ? element.getAttribute(content.slice(5, -1)) : content.replace(/^"|"$/g, "");
      if (text && text.trim()) check(element, style, text);
    }
  }
  return failures;`;

test("every text holds 4.5:1 contrast in the light and the dark theme", async () => {
  const app = await new App().start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await app.type('[data-testid="page-title"]', "Contrast\uE007");
    await app.waitFor(() => app.script(`return !!document.activeElement?.closest('[data-testid="editor-content"]')`));
    // An empty page shows the editor's placeholder.
    await sleep(800);
    const failures = {};
    const theme = () => app.script(`return document.documentElement.getAttribute("data-theme")`);
    for (const [mode, colour] of [["light", "neutral"], ["dark", "neutral"], ["light", "blue"], ["dark", "blue"]]) {
      await app.click('[data-testid="sidebar-settings"]');
      await app.waitFor(() => app.find('[data-testid="settings-dialog"]'));
      await app.press(`[data-testid="theme-option-${mode}"]`);
      await app.press(`[data-testid="theme-option-${colour}"]`);
      await app.waitFor(async () => (await theme()) === `${mode}-${colour}`);
      // The dialog has scaled in and the colours have settled.
      await sleep(1000);
      const settings = await app.script(CONTRAST_JS);
      await app.screenshot(`contrast-settings-${mode}-${colour}`);
      await app.script(`document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);
      await app.waitFor(async () => !(await app.script(`return !!document.querySelector('[data-testid="settings-dialog"]')`)));
      await sleep(800);
      assert.ok(await app.script(`return !!document.querySelector(".nuvel-editor .is-empty")`), "the placeholder is drawn");
      const page = await app.script(CONTRAST_JS);
      await app.screenshot(`contrast-${mode}-${colour}`);
      failures[`${mode}-${colour}`] = [...page, ...settings];
    }
    assert.deepEqual(failures, { "light-neutral": [], "dark-neutral": [], "light-blue": [], "dark-blue": [] });
  } finally {
    await app.stop();
  }
});
