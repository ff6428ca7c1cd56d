// The program without a pointer: the page tree, the dialogs and the editor by keyboard alone, what
// a screen reader is told about them (read from the accessibility bus, as a screen reader reads
// it), and the contrast of every text in both themes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { App } from "../driver.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const KEY = { Tab: "\uE004", Enter: "\uE007", Shift: "\uE008", Control: "\uE009", Escape: "\uE00C", Home: "\uE011",
  Left: "\uE012", Up: "\uE013", Right: "\uE014", Down: "\uE015", F2: "\uE032", F10: "\uE03A", End: "\uE010", Backspace: "\uE003" };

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

// The program's accessibility tree through e2e/atspi.py, on the accessibility bus of the program's
// own session.
class Bus {
  static async open(app) {
    const bus = new Bus();
    bus.proc = spawn("/usr/bin/python3", [new URL("../atspi.py", import.meta.url).pathname, String(app.appPid())], { stdio: ["pipe", "pipe", "pipe"] });
    bus.errors = "";
    bus.proc.stderr.on("data", (d) => (bus.errors += d));
    bus.waiting = [];
    createInterface({ input: bus.proc.stdout }).on("line", (line) => bus.waiting.shift()?.(JSON.parse(line)));
    bus.proc.on("exit", () => bus.waiting.splice(0).forEach((answer) => answer({ ok: false, error: `the bus reader ended: ${bus.errors}` })));
    await new Promise((ok) => bus.waiting.push(ok));
    return bus;
  }

  async ask(request) {
    const reply = await new Promise((ok) => {
      this.waiting.push(ok);
      this.proc.stdin.write(JSON.stringify(request) + "\n");
    });
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  }

  // What has the focus, with the dialogs, tree and editor field around it ("role:name").
  focused() {
    return this.ask({ op: "focused" });
  }

  tree(role, name, depth = 8) {
    return this.ask({ op: "tree", role, name, depth });
  }

  close() {
    this.proc.stdin.end();
  }
}

const inEditor = (focus, page) => !!focus && (focus.within.includes(`entry:${page}`) || (focus.role === "entry" && focus.name === page));
const inDialog = (focus, name) =>
  !!focus && [`${focus.role}:${focus.name}`, ...focus.within].some((w) => w === `dialog:${name}` || w === `alert:${name}`);

// Presses a key until the focus is where `wanted` says; the editor is left the documented way.
async function pressUntil(app, bus, key, wanted, limit = 40) {
  for (let i = 0; i < limit; i++) {
    const now = await bus.focused();
    if (now && wanted(now)) return now;
    if (now?.within.some((w) => w.startsWith("entry:")) || now?.role === "entry") await keys(app, KEY.Escape);
    await keys(app, key);
  }
  throw new Error(`the focus never got there: ${JSON.stringify(await bus.focused())}`);
}

// Waits until the focused object is the one `wanted` says, and gives it.
const focusBecomes = (app, bus, wanted) =>
  app.waitFor(async () => {
    const now = await bus.focused();
    return now && wanted(now) ? now : null;
  }, 10000).catch(async () => {
    throw new Error(`the focus is elsewhere: ${JSON.stringify(await bus.focused())}`);
  });

const isRow = (name) => (f) => f.role === "tree item" && f.name === name;

// The descendants of a bus node, depth first.
const below = (node) => (node?.children ?? []).flatMap((child) => [child, ...below(child)]);

const editorText = (app) => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? null`);

test("the tree, the dialogs and the editor by keyboard alone, as a screen reader hears them", async () => {
  const app = await new App().start();
  let bus = null;
  try {
    await app.firstPage("Beta");
    await app.click('[data-testid="new-page-button"]');
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
    bus = await Bus.open(app);
    assert.deepEqual(await focusBecomes(app, bus, (f) => f.role === "entry"), { role: "entry", name: "Title", states: ["editable", "focusable", "focused", "multi line", "selectable text"], within: [] });
    await keys(app, ..."Alpha", KEY.Enter);

    // The editor is a many-line field named after its page, its way out told; Tab is its own.
    const editor = await focusBecomes(app, bus, (f) => f.role === "entry" && f.name === "Alpha");
    assert.ok(editor.states.includes("multi line") && editor.states.includes("editable"));
    assert.match(editor.description, /Escape, then Tab/);
    await keys(app, ..."# Plans", KEY.Enter, ..."first line", KEY.Tab);
    assert.ok(inEditor(await bus.focused(), "Alpha"), "Tab keeps the focus in the editor");

    // A page of headings, lists, tasks, a mention and a table.
    await keys(app, KEY.Enter, ..."## Steps", KEY.Enter, ..."- one", KEY.Enter, ..."two", KEY.Enter, KEY.Enter, ..."[] task", KEY.Enter, KEY.Enter, ..."See @Bet");
    await app.waitFor(() => app.find('[data-testid="mention-suggest"]'));
    await keys(app, KEY.Enter, KEY.Enter, ..."/table");
    await app.waitFor(() => app.find('[data-testid="slash-menu"]'));
    await keys(app, KEY.Enter);
    await app.waitFor(() => app.find('[data-testid="editor-content"] table'));
    const page = await app.waitFor(async () => {
      const field = await bus.tree("entry", "Alpha", 6);
      return below(field).some((node) => node.role === "table") ? field : null;
    });
    const blocks = page.children.map((node) => node.role);
    assert.deepEqual(blocks.slice(0, 6), ["heading", "paragraph", "heading", "list", "list", "paragraph"]);
    assert.ok(blocks.includes("table"));
    assert.deepEqual(page.children.filter((node) => node.role === "heading").map((node) => [node.name, node.level]), [["Plans", 1], ["Steps", 2]]);
    assert.equal(page.children[1].text, "first line");
    const [bullets, tasks] = page.children.filter((node) => node.role === "list");
    assert.deepEqual(bullets.children.map((item) => [item.role, item.text]), [["list item", "one"], ["list item", "two"]]);
    assert.ok(below(tasks).some((node) => node.role === "check box"), "a task's box is a check box");
    const mention = below(page.children[5]).find((node) => node.role === "link");
    assert.equal(mention?.name, "Beta");
    assert.ok(mention.states.includes("focusable"), "a mention is a tab stop");
    const table = page.children.find((node) => node.role === "table");
    assert.equal(table.children.length, 3);
    assert.deepEqual(table.children[0].children.map((cell) => cell.role), ["column header", "column header", "column header"]);
    assert.deepEqual(table.children[1].children.map((cell) => cell.role), ["table cell", "table cell", "table cell"]);

    // The slash menu's highlighted item is what the reader hears while the caret stays in the text.
    await keys(app, [KEY.Control, KEY.End], KEY.Enter, "/");
    const highlighted = (f) => f.role === "list item" && f.states.includes("selected");
    const first = await focusBecomes(app, bus, highlighted);
    await keys(app, KEY.Down);
    const second = await focusBecomes(app, bus, (f) => highlighted(f) && f.name !== first.name);
    assert.match(`${first.name} / ${second.name}`, /^Text .* \/ Heading 1 /);
    assert.ok(await app.script(`return !!document.activeElement?.closest('[data-testid="editor-content"]')`), "the caret stays in the text");
    await keys(app, KEY.Escape, KEY.Backspace);

    // The caret's block menu by key, and back to the text.
    await keys(app, KEY.Up, [KEY.Shift, KEY.F10]);
    await focusBecomes(app, bus, (f) => f.role === "menu item");
    await keys(app, KEY.Down);
    assert.match((await bus.focused()).name, /Duplicate/);
    await keys(app, KEY.Escape);
    await focusBecomes(app, bus, (f) => inEditor(f, "Alpha"));

    // Escape, then Shift+Tab or Tab, leaves the editor for the control before or after it, never
    // for the task box, the mention or the block handle inside the page.
    await keys(app, KEY.Escape, [KEY.Shift, KEY.Tab]);
    assert.deepEqual(await bus.focused().then((f) => [f.role, f.name]), ["entry", "Title"]);
    await keys(app, KEY.Enter);
    await focusBecomes(app, bus, (f) => inEditor(f, "Alpha"));
    await keys(app, KEY.Escape, KEY.Tab);
    const beyond = await bus.focused();
    assert.ok(!inEditor(beyond, "Alpha") && beyond.name !== "Block actions", `Escape then Tab leaves the page: ${JSON.stringify(beyond)}`);

    // The tree: its one tab stop is the open page's row, a tree item at its level.
    const alpha = await pressUntil(app, bus, KEY.Tab, (f) => f.role === "tree item");
    assert.deepEqual([alpha.name, alpha.level, alpha.within], ["Alpha", 1, ["tree:Documents"]]);
    assert.ok(alpha.states.includes("selected"));

    // The row's menu by key: a page inside Alpha.
    await keys(app, [KEY.Shift, KEY.F10]);
    await focusBecomes(app, bus, (f) => f.role === "menu item");
    await app.waitFor(() => app.script(`return !!document.activeElement?.closest('[role="menu"]')`));
    await pressUntil(app, bus, KEY.Down, (f) => f.role === "menu item" && /inside/i.test(f.name));
    await keys(app, KEY.Enter);
    await focusBecomes(app, bus, (f) => f.role === "entry" && f.name === "Title");
    await keys(app, ..."Gamma");
    const rows = async () => {
      const tree = await bus.tree("tree", "Documents", 2);
      return Object.fromEntries((tree?.children ?? []).filter((row) => row.role === "tree item").map((row) =>
        [row.name, { level: row.level, states: row.states.filter((s) => ["expandable", "expanded", "collapsed", "selected"].includes(s)) }]));
    };
    await app.waitFor(async () => "Gamma" in (await rows()));
    assert.deepEqual(await rows(), {
      Beta: { level: 1, states: [] },
      Alpha: { level: 1, states: ["expandable", "expanded"] },
      Gamma: { level: 2, states: ["selected"] },
    });

    // Arrows walk and fold the tree; Enter opens and the row keeps the focus.
    assert.equal((await pressUntil(app, bus, KEY.Tab, (f) => f.role === "tree item")).name, "Gamma");
    await keys(app, KEY.Left);
    await focusBecomes(app, bus, isRow("Alpha"));
    await keys(app, KEY.Left);
    await app.waitFor(async () => !("Gamma" in (await rows())));
    assert.deepEqual((await rows()).Alpha.states, ["expandable"]);
    await keys(app, KEY.Right);
    await app.waitFor(async () => "Gamma" in (await rows()));
    await keys(app, KEY.Right);
    await focusBecomes(app, bus, isRow("Gamma"));
    await keys(app, KEY.Up, KEY.Enter);
    await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Alpha");
    assert.equal((await bus.focused()).name, "Alpha", "opening keeps the focus on the row");

    // F2 renames in place; Enter commits and the row has the focus again.
    await keys(app, KEY.Down, KEY.F2);
    await focusBecomes(app, bus, (f) => f.role === "entry" && f.name === "Rename");
    await keys(app, [KEY.Control, "a"], ..."Bravo", KEY.Enter);
    await focusBecomes(app, bus, isRow("Bravo"));

    // The row's dialogs and Search: the focus inside, kept there, and back on the row.
    for (const [item, dialog, tabs] of [[/Move to trash/, "Delete “Bravo”?", 5], [/^Move to/, "Move to", 3], [null, "Search", 2]]) {
      if (item) {
        await keys(app, [KEY.Shift, KEY.F10]);
        await focusBecomes(app, bus, (f) => f.role === "menu item");
        await pressUntil(app, bus, KEY.Down, (f) => f.role === "menu item" && item.test(f.name));
        await keys(app, KEY.Enter);
      } else {
        await keys(app, [KEY.Control, "k"]);
      }
      await focusBecomes(app, bus, (f) => inDialog(f, dialog));
      for (let i = 0; i < tabs; i++) {
        await keys(app, KEY.Tab);
        assert.ok(inDialog(await bus.focused(), dialog), `Tab stays in ${dialog}`);
      }
      await keys(app, KEY.Escape);
      await focusBecomes(app, bus, isRow("Bravo"));
    }

    // Settings and the trash, reached by Tab from the tree.
    for (const name of ["Settings", "Trash"]) {
      await pressUntil(app, bus, KEY.Tab, (f) => f.role === "push button" && f.name === name);
      await keys(app, KEY.Enter);
      const dialogOf = (f) => [`${f.role}:${f.name}`, ...f.within].find((w) => w.startsWith("dialog:"));
      const dialog = dialogOf(await focusBecomes(app, bus, dialogOf));
      for (let i = 0; i < 12; i++) await keys(app, KEY.Tab);
      assert.equal(dialogOf(await bus.focused()), dialog, `Tab stays in ${dialog}`);
      await keys(app, KEY.Escape);
      await focusBecomes(app, bus, (f) => f.role === "push button" && f.name === name);
    }
    await app.screenshot("keyboard-tree");

    // History gives the focus back to where it was, the page's menu button a click focused; after
    // a restore it goes to the editor, where Ctrl+Z undoes the restore at once.
    await app.click('[data-testid="tree-row"][data-title="Alpha"]');
    await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Alpha");
    await app.click('[data-testid="editor-content"] h1');
    await focusBecomes(app, bus, (f) => inEditor(f, "Alpha"));
    const openHistory = async () => {
      await app.click('[data-testid="page-menu-button"]');
      await app.click('[data-testid="page-menu-history"]');
      await focusBecomes(app, bus, (f) => inDialog(f, "History"));
    };
    await openHistory();
    await app.press('[role="dialog"] button[aria-label="Save a version"]');
    const saved = '[role="dialog"] [role="option"] button[data-kind="restore"]';
    await app.waitFor(() => app.find(saved), 20000);
    await keys(app, KEY.Escape);
    await focusBecomes(app, bus, (f) => f.role === "combo box" && f.name === "Page menu");
    await app.click('[data-testid="editor-content"] h1');
    await keys(app, [KEY.Control, KEY.End], ..." later");
    await app.waitFor(async () => (await editorText(app))?.includes("later"));
    await openHistory();
    await app.waitFor(() => app.script(`const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b;`, saved), 20000);
    await focusBecomes(app, bus, (f) => inDialog(f, "Restore this version?"));
    await app.waitFor(() => app.script(`return [...document.querySelectorAll('[role="alertdialog"] button')].some((b) => b.innerText.trim() === "Restore" && !b.disabled)`));
    await keys(app, KEY.Enter);
    await app.waitFor(async () => !(await editorText(app))?.includes("later"), 20000);
    await focusBecomes(app, bus, (f) => inEditor(f, "Alpha"));
    await keys(app, [KEY.Control, "z"]);
    await app.waitFor(async () => (await editorText(app))?.includes("later"));

    // A mention is opened from the keyboard as a link is.
    await app.script(`document.querySelector('[data-testid="editor-content"] [data-testid="mention"]').focus(); return null;`);
    assert.deepEqual(await focusBecomes(app, bus, (f) => f.role === "link").then((f) => [f.name, f.within]), ["Beta", ["entry:Alpha"]]);
    await keys(app, KEY.Enter);
    await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Beta");
  } finally {
    bus?.close();
    await app.stop();
  }
});

// Jumps to a heading from the outline land at once when the system asks for reduced motion (GTK's
// animations off); the page's own scroll position shows it, as the bus has no scroll offsets.
test("an outline jump lands at once under reduced motion", async () => {
  const home = mkdtempSync(join(tmpdir(), "nuvel-e2e-"));
  mkdirSync(join(home, ".config/gtk-3.0"), { recursive: true });
  writeFileSync(join(home, ".config/gtk-3.0/settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  const app = await new App({ home }).start();
  try {
    assert.equal(await app.script(`return matchMedia("(prefers-reduced-motion: reduce)").matches`), true);
    await app.firstPage("Long");
    const presses = [KEY.Enter];
    for (const heading of ["One", "Two", "Three"]) {
      presses.push(..."# " + heading, KEY.Enter);
      for (let i = 0; i < 30; i++) presses.push(..."line", KEY.Enter);
    }
    await keys(app, ...presses, [KEY.Control, KEY.Home]);
    const scroller = `document.querySelector(".nuvel-paper-scroll")`;
    await app.waitFor(() => app.script(`return ${scroller}.scrollHeight > ${scroller}.clientHeight * 2`));
    const before = await app.script(`return ${scroller}.scrollTop`);
    await app.click('[data-testid="outline"]');
    const at = await app.waitFor(() => app.script(`
      const row = [...document.querySelectorAll('[data-testid="outline-item"]')].find((e) => e.querySelector(".nuvel-outline-row-text")?.textContent === "Three");
      if (!row) return null;
      row.click();
      return ${scroller}.scrollTop;`));
    assert.ok(at > before + 500, `the jump moved the page before the next frame (${before} to ${at})`);
  } finally {
    await app.stop();
    app.remove();
  }
});

// The outline follows the reader: the heading above the reading line is the current one, at the
// end of the page the last heading shown, and none above the first.
test("the outline marks the heading scrolled to", async () => {
  const app = await new App().start();
  try {
    await app.firstPage("Long");
    const presses = [KEY.Enter];
    for (const heading of ["One", "Two", "Three"]) {
      presses.push(..."# " + heading, KEY.Enter);
      for (let i = 0; i < 30; i++) presses.push(..."line", KEY.Enter);
    }
    await keys(app, ...presses, [KEY.Control, KEY.Home]);
    const scroller = `document.querySelector(".nuvel-paper-scroll")`;
    await app.waitFor(() => app.script(`return ${scroller}.scrollHeight > ${scroller}.clientHeight * 2`));
    // The window is narrow enough for the outline's bar: its list marks the current heading.
    const current = (place) =>
      app.waitFor(async () => {
        const shown = await app.script(`
          const scroller = ${scroller};
          const heading = [...document.querySelectorAll('[data-testid="editor-content"] h1')][1];
          const two = scroller.scrollTop + heading.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 20;
          scroller.scrollTop = arguments[0] === "end" ? scroller.scrollHeight : arguments[0] === "two" ? two : 0;
          const rows = [...document.querySelectorAll('[data-testid="outline-item"]')];
          return rows.length ? rows.findIndex((row) => row.getAttribute("aria-current") === "location") : null;`, place);
        if (shown === null) await app.click('[data-testid="outline"]');
        return shown === { two: 1, end: 2, top: -1 }[place] ? true : null;
      });
    for (const place of ["two", "end", "top"]) assert.ok(await current(place), place);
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
