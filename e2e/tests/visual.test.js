// Every screen and dialog of a local user, in both themes and at two window sizes, read for what a
// person would notice (see ../visual.js). The pictures stay in out/ for a look by eye.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App } from "../driver.js";
import { WINDOW_SIZES, lookInBothThemes, visualProblems } from "../visual.js";
import { png } from "../png.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CONTROL = "\uE009";
const ESCAPE = "\uE00C";

// A page with what tends to draw wrong: right-to-left lists and checklists, an open task under a
// done one, aligned table cells, a quote and a picture whose file is not there.
const NOTES = `# Field notes

Written in two directions, with a long first section so that the page scrolls.

${Array.from({ length: 12 }, (_, i) => `Paragraph ${i + 1} of the introduction, long enough to wrap on a narrow window.`).join("\n\n")}

- سلام دنیا، این یک مورد فهرست است
- دومین مورد with English inside

Tasks:

- [x] کار انجام شده
- [ ] کار باقی مانده

More tasks:

- [x] Done parent
  - [ ] Open child

> نقل قول فارسی

| Left | Centre | Right |
|:-----|:------:|------:|
| a    |   b    |     c |

![A picture that is not there](missing.png)
`;

async function press(app, keys) {
  const down = keys.map((value) => ({ type: "keyDown", value }));
  const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
  await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  await app.request("DELETE", app.s("/actions"));
}

// A click through the page, for controls inside dialogs that scale in.
const tap = (app, css) =>
  app.waitFor(() => app.script(`const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e;`, css));

const closeDialogs = (app) =>
  app.script(`document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);

test("every screen reads right in both themes at 1280x800 and 800x600", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-visual-"));
  const file = join(dir, "Field notes.md");
  writeFileSync(file, NOTES);
  const app = new App({});
  app.extraArgs = [file];
  await app.start();
  const found = [];
  const look = async (name) => {
    await sleep(700); // fades and pop-ins settle
    for (const problem of await visualProblems(app)) found.push(`${name}: ${problem}`);
    await app.screenshot(`visual-${name}`);
  };
  try {
    await app.waitFor(() => app.script(`return document.body.innerText.includes("Name your workspace")`), 20000);
    await look("welcome");
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.script(`return document.body.innerText.includes("Import “Field notes”?")`), 20000);
    await look("import-question");
    await app.clickButton("Import");
    await app.waitFor(() => app.script(`return !!document.querySelector('[data-testid="tree-row"][data-title="Field notes"]')`), 20000);
    await app.click('[data-testid="tree-row"][data-title="Field notes"]');
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText.includes("نقل قول")`), 20000);
    await sleep(800);
    // An imported page opens at its top, title in view.
    const top = await app.script(`const s = document.querySelector('.nuvel-paper-scroll'); return s ? s.scrollTop : -1`);
    assert.equal(top, 0, "the imported page opens scrolled to its top");
    // What the page draws of its harder blocks.
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"] figure')?.innerText.includes("Image not available")`));
    const drawn = await app.script(`
      const page = document.querySelector('[data-testid="editor-content"]');
      const rtlItem = [...page.querySelectorAll("li")].find((li) => li.innerText.includes("سلام"));
      const list = rtlItem.closest("ul").getBoundingClientRect();
      const text = document.createRange(); text.selectNodeContents(rtlItem.querySelector("p"));
      const openChild = [...page.querySelectorAll("li")].find((li) => li.innerText.includes("Open child") && !li.innerText.includes("Done parent"));
      const cell = [...page.querySelectorAll("td")].find((td) => td.innerText.trim() === "b");
      const figure = page.querySelector("figure").getBoundingClientRect();
      const [first, second] = [...page.querySelectorAll(":scope > p")].filter((p) => p.innerText.startsWith("Paragraph")).map((p) => p.getBoundingClientRect());
      return {
        paragraphsApart: second.top - first.bottom >= 6,
        rtlTextAtRight: list.right - text.getBoundingClientRect().right < 60,
        rtlListReadsRtl: getComputedStyle(rtlItem.closest("ul")).direction,
        // A line-through on any box around the open task is drawn through it.
        openChildStruck: (() => {
          for (let box = openChild.querySelector("p"); box && box !== page; box = box.parentElement) {
            if (getComputedStyle(box).textDecorationLine.includes("line-through")) return true;
          }
          return false;
        })(),
        centredCell: getComputedStyle(cell.querySelector("p") ?? cell).textAlign,
        // Each task's box sits on the middle of its first line, in either direction.
        boxesOffLine: [...page.querySelectorAll('ul[data-type="taskList"] > li')].filter((li) => {
          const box = li.querySelector('input[type="checkbox"]').getBoundingClientRect();
          const words = document.createRange(); words.selectNodeContents(li.querySelector("p"));
          const line = words.getClientRects()[0];
          return Math.abs((box.top + box.bottom) / 2 - (line.top + line.bottom) / 2) > 1.5;
        }).map((li) => li.querySelector("p").innerText),
        missingPicture: [Math.round(figure.width) > 0, Math.round(figure.height) > 0, page.querySelector("figure").innerText.includes("Image not available")],
      };`);
    assert.deepEqual(drawn, { paragraphsApart: true, rtlTextAtRight: true, rtlListReadsRtl: "rtl", openChildStruck: false, centredCell: "center", boxesOffLine: [], missingPicture: [true, true, true] });

    for (const mode of ["dark", "light"]) {
      await app.click('[data-testid="sidebar-settings"]');
      await app.waitFor(() => app.find('[data-testid="settings-dialog"]'));
      await tap(app, `[data-testid="theme-option-${mode}"]`);
      await app.waitFor(async () => (await app.script(`return document.documentElement.getAttribute("data-theme")`)).startsWith(mode));
      await closeDialogs(app);
      await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="settings-dialog"]')`));
      for (const [width, height] of [[1280, 800], [800, 600]]) {
        await app.request("POST", app.s("/window/rect"), { width, height });
        await sleep(500);
        const at = `${mode}-${width}x${height}`;
        await look(`${at}-page`);
        // The blocks that draw hardest: right-to-left lists, tasks, the quote and the table.
        await app.script(`[...document.querySelectorAll('[data-testid="editor-content"] li')].find((li) => li.innerText.includes("سلام")).scrollIntoView({ block: "start" }); return null;`);
        await look(`${at}-page-blocks`);
        await app.script(`const s = document.querySelector('.nuvel-paper-scroll'); s.scrollTop = s.scrollHeight; return null;`);
        await look(`${at}-page-end`);
        await app.script(`document.querySelector('.nuvel-paper-scroll').scrollTop = 0; return null;`);

        // The bar over selected text, and its turn-into panel.
        await app.script(`
          const page = document.querySelector('[data-testid="editor-content"]');
          const text = [...page.querySelectorAll(":scope > p")].find((p) => p.innerText.startsWith("Paragraph 1 ")).firstChild;
          page.focus();
          const range = document.createRange(); range.setStart(text, 0); range.setEnd(text, 11);
          getSelection().removeAllRanges(); getSelection().addRange(range);
          return null;`);
        await app.waitFor(() => app.find('[data-testid="bubble-turn-into"]'));
        await look(`${at}-bubble`);
        await tap(app, '[data-testid="bubble-turn-into"]');
        await app.waitFor(() => app.find(".nuvel-turn-into-panel"));
        await look(`${at}-turn-into`);
        // A press outside the page lets the selection go, and the bar with it.
        await app.script(`document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); document.activeElement?.blur(); return null;`);
        await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="bubble-menu"]')`));

        await app.click('[data-testid="workspace-switcher"]');
        await app.waitFor(() => app.find('[data-testid="workspace-settings"]'));
        await look(`${at}-workspace-menu`);
        await tap(app, '[data-testid="workspace-settings"]');
        await app.waitFor(() => app.find('[data-testid="settings-dialog"]'));
        for (const id of ["workspaces", "account", "appearance", "privacy", "storage", "about"]) {
          await tap(app, `[data-testid="settings-category-${id}"]`);
          await look(`${at}-settings-${id}`);
        }
        await closeDialogs(app);
        await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="settings-dialog"]')`));

        await app.hover('[data-testid="sidebar-settings"]');
        await app.waitFor(() => app.script(`return !!document.querySelector('[role="tooltip"]')`));
        await look(`${at}-settings-tip`);

        await app.click('[data-testid="page-menu-button"]');
        await app.waitFor(() => app.find('[data-testid="page-menu-history"]'));
        await look(`${at}-page-menu`);
        await app.click('[data-testid="page-menu-history"]');
        await app.waitFor(() => app.script(`return !!document.querySelector('[role="dialog"]')`));
        await look(`${at}-history`);
        // The preview shows the page as it is now, title and text, uncovered.
        const preview = await app.script(`
          const body = document.querySelector(".nuvel-pi-paper-body");
          const title = body?.querySelector("h1");
          if (!title) return "no title in the preview: " + (body ? JSON.stringify(body.innerText.slice(0, 80)) : "no preview");
          const box = title.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + 10, box.top + box.height / 2);
          if (!title.contains(hit)) return "the preview's title is covered by " + (hit?.className || hit?.tagName);
          return body.innerText.includes("Paragraph 1 of the introduction") ? "" : "the preview lacks the page's text";`);
        if (preview) found.push(`${at}-history: ${preview}`);
        await press(app, [ESCAPE]);
        await app.waitFor(() => app.script(`return !document.querySelector('[role="dialog"]')`));

        await press(app, [CONTROL, "k"]);
        await app.waitFor(() => app.script(`return !!document.querySelector('[role="dialog"] input')`));
        await look(`${at}-search`);
        await app.type('[role="dialog"] input', "Paragraph");
        await app.waitFor(() => app.script(`return document.querySelectorAll('[role="dialog"] [role="option"]').length > 0`));
        await look(`${at}-search-results`);
        await press(app, [ESCAPE]);
        await app.waitFor(() => app.script(`return !document.querySelector('[role="dialog"] input')`));

        // A tree row's menu, opened as a right click opens it.
        await app.script(`
          const row = document.querySelector('[data-testid="tree-row"][data-title="Field notes"]'), box = row.getBoundingClientRect();
          row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: box.left + 40, clientY: box.top + box.height / 2 }));
          return null;`);
        await app.waitFor(() => app.find('[data-testid="row-menu-rename"]'));
        await look(`${at}-row-menu`);
        await press(app, [ESCAPE]);
        await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="row-menu-rename"]')`));

        await app.click('[data-testid="sidebar-trash"]');
        await app.waitFor(() => app.script(`return !!document.querySelector('[role="dialog"]')`));
        await look(`${at}-trash`);
        await press(app, [ESCAPE]);
        await app.waitFor(() => app.script(`return !document.querySelector('[role="dialog"]')`));
      }
    }

    // Both pages deleted: the delete question, then the empty workspace a new user may meet.
    for (const title of ["Untitled", "Field notes"]) {
      await app.script(`
        const row = document.querySelector('[data-testid="tree-row"][data-title="' + arguments[0] + '"]'), box = row.getBoundingClientRect();
        row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: box.left + 40, clientY: box.top + box.height / 2 }));
        return null;`, title);
      await tap(app, '[data-testid="row-menu-trash"]');
      await app.waitFor(() => app.find('[data-testid="delete-confirm"]'));
      if (title === "Field notes") for (const problem of await lookInBothThemes(app, "visual-800x600-delete-question")) found.push(`delete question: ${problem}`);
      await tap(app, '[data-testid="delete-confirm"]');
      await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="tree-row"][data-title="' + arguments[0] + '"]')`, title));
    }
    await app.waitFor(() => app.script(`return document.body.innerText.includes("Your workspace is empty")`));
    for (const problem of await lookInBothThemes(app, "visual-800x600-empty-workspace")) found.push(`empty workspace: ${problem}`);
    assert.deepEqual(found, []);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The title's place in the window and how far the page is scrolled, once the page has drawn.
const titlePlace = (app) =>
  app.script(`
    const scroller = document.querySelector('.nuvel-paper-scroll');
    const title = document.querySelector('[data-testid="page-title"]');
    if (!scroller || !title || !document.querySelector('[data-testid="editor-content"]')?.innerText.includes("Paragraph 60")) return null;
    const box = title.getBoundingClientRect(), view = scroller.getBoundingClientRect();
    return { scrollTop: scroller.scrollTop, titleInView: box.top >= view.top && box.bottom <= view.bottom };`);

test("a long page with a tall picture near its top opens at its title, after an import and at launch, in a small window", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-long-"));
  const file = join(dir, "Long notes.md");
  writeFileSync(join(dir, "tall.png"), png(600, 1400, [40, 120, 200]));
  writeFileSync(file, `# Long notes\n\n![A tall picture](tall.png)\n\n${Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1}, long enough to wrap.`).join("\n\n")}\n`);
  const first = new App({ keep: true });
  first.extraArgs = [file];
  await first.start();
  let again = null;
  try {
    await first.request("POST", first.s("/window/rect"), { width: 800, height: 600 });
    await first.waitFor(() => first.script(`return document.body.innerText.includes("Name your workspace")`), 20000);
    await first.type("input", "Notebook");
    await first.click("button[type=submit]");
    await first.waitFor(() => first.script(`return document.body.innerText.includes("Import “Long notes”?")`), 20000);
    await first.clickButton("Import");
    await first.click('[data-testid="tree-row"][data-title="Long notes"]');
    await first.waitFor(() => titlePlace(first), 20000);
    await sleep(1000); // the picture arrives and takes its height
    assert.deepEqual(await titlePlace(first), { scrollTop: 0, titleInView: true }, "opened from the tree after the import");
    await first.quit();

    again = await new App({ home: first.home }).start();
    await again.waitFor(() => titlePlace(again), 20000);
    await sleep(1000);
    assert.deepEqual(await titlePlace(again), { scrollTop: 0, titleInView: true }, "opened again at launch");
  } finally {
    await (again ?? first).stop();
    first.remove();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the @ menu in a small window is cut to the room beside its line, scrolls, and leaves the line in sight", async () => {
  const app = await new App({}).start();
  const ENTER = "\uE007";
  try {
    await app.firstPage("Home");
    // More pages than the menu has room for at 800x600.
    for (let i = 1; i <= 10; i++) {
      await app.click('[data-testid="new-page-button"]');
      await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
      await app.type('[data-testid="page-title"]', `Chapter ${i}`);
      await app.waitFor(() => app.find(`[data-testid="tree-row"][data-title="Chapter ${i}"]`));
    }
    await app.request("POST", app.s("/window/rect"), { width: 800, height: 600 });
    await sleep(500);
    const EDITOR = '[data-testid="editor-content"]';
    await app.click(EDITOR);
    // Lines until the caret's line reaches the window's middle, where neither side has room for
    // the whole menu (its ten rows take about 310 pixels).
    const lineTop = () => app.script(`return [...document.querySelectorAll('${EDITOR} p')].at(-1).getBoundingClientRect().top`);
    while ((await lineTop()) < 250) await app.type(EDITOR, `A line of text.${ENTER}`);
    await app.type(EDITOR, "@");
    await app.waitFor(() => app.find('[data-testid="mention-suggest"]'));
    await sleep(300);
    const placed = await app.script(`
      const menu = document.querySelector('[data-testid="mention-suggest"]');
      const line = [...document.querySelectorAll('${EDITOR} p')].at(-1).getBoundingClientRect();
      const box = menu.getBoundingClientRect();
      return {
        lineMid: line.top > 240 && line.bottom < 340,
        clearOfLine: box.bottom <= line.top + 1 || box.top >= line.bottom - 1,
        inWindow: box.top >= 0 && box.bottom <= innerHeight,
        scrolls: menu.scrollHeight > menu.clientHeight + 1 && getComputedStyle(menu).overflowY === "auto",
      };`);
    assert.deepEqual(placed, { lineMid: true, clearOfLine: true, inWindow: true, scrolls: true });
    // The chosen row is scrolled into the shortened menu.
    await app.type(EDITOR, "\uE015".repeat(9));
    await sleep(200);
    const lastInView = await app.script(`
      const menu = document.querySelector('[data-testid="mention-suggest"]');
      const row = menu.querySelector('[aria-selected="true"]').getBoundingClientRect(), box = menu.getBoundingClientRect();
      return row.top >= box.top - 1 && row.bottom <= box.bottom + 1;`);
    assert.equal(lastInView, true);
    assert.deepEqual(await lookInBothThemes(app, "visual-800x600-mention-menu"), []);
  } finally {
    await app.stop();
  }
});

// Every kind of block the editor draws, a real picture among them, under a page two levels deep.
const BLOCKS = `# Every block

## A second-level heading

### A third-level heading

Text with **bold**, *italic*, ~~struck~~, \`inline code\` and [a link](https://example.com), and a long word: Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichenherstellungsbetriebsangestellter.

1. First numbered
2. Second numbered
   - A bullet inside
     - And one deeper

1. یکم
2. دوم with English

\`\`\`python
def greet(name):
    return f"hello, {name}" + " and a line long enough to run past the right edge of the page on a small window"
\`\`\`

> [!NOTE]
> A note callout with a sentence long enough to wrap onto a second line on a narrow window.

> [!WARNING]
> هشدار: این یک فراخوان به زبان فارسی است

---

![A blue picture](blue.png)

| Name | Kind | Size | Owner | Place | Notes |
|------|------|-----:|-------|-------|-------|
| alpha | folder | 12 | someone | upstairs | a cell with a longer text inside it |
`;

test("every block kind, nested pages and the release notes read right in both themes at both sizes", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-blocks-"));
  const file = join(dir, "Every block.md");
  writeFileSync(join(dir, "blue.png"), png(900, 300, [40, 120, 200]));
  writeFileSync(file, BLOCKS);
  const first = new App({ keep: true });
  first.extraArgs = [file];
  await first.start();
  let again = null;
  const found = [];
  const look = async (app, name, arrange) => {
    for (const problem of await lookInBothThemes(app, `visual-${name}`, { sizes: WINDOW_SIZES, arrange })) found.push(`${name} ${problem}`);
  };
  try {
    await first.waitFor(() => first.script(`return document.body.innerText.includes("Name your workspace")`), 20000);
    await first.type("input", "Notebook");
    await first.click("button[type=submit]");
    await first.waitFor(() => first.script(`return document.body.innerText.includes("Import “Every block”?")`), 20000);
    await first.clickButton("Import");
    const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;
    await first.waitFor(() => first.find(row("Every block")));
    // Two levels of pages inside it, the deepest with a long title.
    for (const [title, inside] of [["Chapters", "Untitled"], ["A chapter whose title is far too long for the sidebar", "Chapters"]]) {
      await first.hover(row(inside));
      await first.click(`${row(inside)} [data-testid="tree-row-options"]`);
      await first.click('[data-testid="row-menu-add-inside"]');
      await first.waitFor(() => first.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
      await first.type('[data-testid="page-title"]', title);
      await first.waitFor(() => first.find(row(title)));
    }
    await first.click(row("Every block"));
    await first.waitFor(() => first.script(`return !!document.querySelector('[data-testid="editor-content"] img[src^="natt"]')?.complete`), 20000);
    await sleep(800);
    await look(first, "blocks");
    await look(first, "blocks-end", () => first.script(`const s = document.querySelector('.nuvel-paper-scroll'); s.scrollTop = s.scrollHeight; return null;`));
    // In a small window a list item against its list's direction keeps its marker inside the
    // list, and a table too wide for the page scrolls sideways rather than breaking its words.
    await first.request("POST", first.s("/window/rect"), { width: 800, height: 600 });
    await sleep(500);
    const narrow = await first.script(`
      const page = document.querySelector('[data-testid="editor-content"]');
      const item = [...page.querySelectorAll("li")].find((li) => li.innerText.includes("یکم"));
      const list = item.closest("ol").getBoundingClientRect();
      const broken = [];
      for (const cell of page.querySelectorAll("td, th")) {
        const walk = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
        for (let text = walk.nextNode(); text; text = walk.nextNode()) {
          for (const word of text.data.matchAll(/\\S+/g)) {
            const range = document.createRange();
            range.setStart(text, word.index);
            range.setEnd(text, word.index + word[0].length);
            // A word that starts a line also gets an empty box at the end of the line before.
            const lines = [...range.getClientRects()].filter((r) => r.width >= 1).map((r) => Math.round(r.top));
            if (new Set(lines).size > 1) broken.push(word[0]);
          }
        }
      }
      const wrapper = page.querySelector("table").parentElement;
      return {
        markerRoom: list.right - item.getBoundingClientRect().right >= 16,
        brokenWords: broken,
        tableScrolls: wrapper.scrollWidth > wrapper.clientWidth && getComputedStyle(wrapper).overflowX === "auto",
      };`);
    assert.deepEqual(narrow, { markerRoom: true, brokenWords: [], tableScrolls: true });
    await first.click('[data-testid="sidebar-help"]');
    await first.waitFor(() => first.script(`return !!document.querySelector('[role="menu"]')`));
    await look(first, "help-menu");
    await first.script(`document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);
    // The page's information, opened before the history ever was: its history row is styled all the same.
    await first.click('[data-testid="page-menu-button"]');
    await first.click('[data-testid="page-menu-information"]');
    await first.waitFor(() => first.find('[data-testid="info-panel"]'));
    await look(first, "information");
    await first.script(`document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);
    await first.waitFor(() => first.script(`return !document.querySelector('[data-testid="info-panel"]')`));
    // The link editor of a link near the right edge of a small window stays inside it.
    await first.script(`
      const page = document.querySelector('[data-testid="editor-content"]');
      const link = page.querySelector("a"); page.focus();
      const range = document.createRange(); range.selectNodeContents(link);
      getSelection().removeAllRanges(); getSelection().addRange(range);
      return null;`);
    await first.waitFor(() => first.script(`const b = document.querySelector('[data-testid="bubble-link"]'); b?.click(); return !!b;`));
    await first.waitFor(() => first.find('[data-testid="link-editor"]'));
    for (const problem of await lookInBothThemes(first, "visual-link-editor-800x600", { sizes: [[800, 600]] })) found.push(`link editor ${problem}`);
    await first.script(`document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); return null;`);
    // The release notes of the versions since the one last seen, shown at the next launch.
    const told = await first.invoke("meta_set", { key: "whatsNew.lastSeenVersion", value: "1.20.0" });
    assert.equal(told.ok, true, JSON.stringify(told));
    await first.quit();
    again = await new App({ home: first.home }).start();
    await again.waitFor(() => again.find(".nuvel-whats-new-card"), 20000);
    await sleep(800);
    await look(again, "release-notes");
    assert.deepEqual(found, []);
  } finally {
    await (again ?? first).stop();
    first.remove();
    rmSync(dir, { recursive: true, force: true });
  }
});
