// The page tree as a user works it: sub-pages, renaming, reordering and nesting by dragging, an
// icon, then a restart; a subtree through the Trash.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;

// The visible rows as "depth:title", top to bottom.
const rows = (app) =>
  app.script(`return [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => (Number(r.getAttribute("aria-level")) - 1) + ":" + r.dataset.title);`);

async function newPage(app, title, { inside = null, first = false } = {}) {
  if (first) {
    // A first workspace comes with a first page, its title ready for typing.
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await app.type('[data-testid="page-title"]', title);
    await app.waitFor(() => app.find(row(title)));
    return;
  }
  const before = (await rows(app)).length;
  if (inside) {
    await app.hover(row(inside));
    await app.click(`${row(inside)} [data-testid="tree-row-options"]`);
    await app.click('[data-testid="row-menu-add-inside"]');
  } else {
    await app.click('[data-testid="new-page-button"]');
  }
  await app.waitFor(async () => (await rows(app)).length === before + 1);
  await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
  await app.type('[data-testid="page-title"]', title);
  await app.waitFor(() => app.find(row(title)));
}

test("sub-pages, a rename, a reorder, a nest and an icon are all there after a restart", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.type("input", "Notebook");
    await first.click("button[type=submit]");
    await newPage(first, "Alpha", { first: true });
    await newPage(first, "Beta");
    await newPage(first, "Gamma");
    await newPage(first, "Alpha child", { inside: "Alpha" });
    assert.deepEqual(await rows(first), ["0:Alpha", "1:Alpha child", "0:Beta", "0:Gamma"]);

    // Rename through the row's menu.
    await first.hover(row("Beta"));
    await first.click(`${row("Beta")} [data-testid="tree-row-options"]`);
    await first.click('[data-testid="row-menu-rename"]');
    const input = '[data-testid="tree-rename-input"]';
    await first.waitFor(() => first.find(input));
    await first.script(`const i = document.querySelector(arguments[0]); i.select(); return null;`, input);
    await first.type(input, "Bravo\uE007");
    await first.waitFor(() => first.find(row("Bravo")));

    // Reorder: Gamma to the top (the upper quarter of the first row is the gap above it).
    await first.drag(row("Gamma"), row("Alpha"), { dy: -12 });
    await first.waitFor(async () => (await rows(first))[0] === "0:Gamma");
    // Nest: Bravo inside Gamma (the middle of a row).
    await first.drag(row("Bravo"), row("Gamma"));
    await first.waitFor(async () => JSON.stringify(await rows(first)) === JSON.stringify(["0:Gamma", "1:Bravo", "0:Alpha", "1:Alpha child"]));

    // An icon for Alpha, picked on its page.
    await first.clickUntil(row("Alpha"), async () => (await first.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Alpha");
    await first.click('[data-testid="page-icon-button"]');
    await first.waitFor(() => first.find('[data-testid="icon-picker"]'));
    const iconBefore = await first.script(`return document.querySelector('${row("Alpha")} .tree-icon').innerHTML`);
    await first.click('[data-testid="icon-picker-tab-emoji"]');
    const emoji = await first.waitFor(() => first.script(`return document.querySelector('[data-testid="emoji-option"]')?.getAttribute("aria-label")`));
    await first.click('[data-testid="emoji-option"]');
    assert.ok(emoji, "an emoji was offered");
    await first.waitFor(() => first.script(`return document.querySelector('${row("Alpha")} .tree-icon').innerHTML !== arguments[0]`, iconBefore));
    await first.settled();
    await first.screenshot("tree-arranged");
  } finally {
    await first.quit();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(() => second.find(row("Gamma")), 20000);
    // Collapsed parents show their children once opened.
    await second.waitFor(async () => {
      const shown = await rows(second);
      if (shown.includes("1:Bravo") && shown.includes("1:Alpha child")) return true;
      await second.script(`document.querySelectorAll('[data-testid="tree-row-caret"]:not([data-expanded])').forEach((c) => c.click()); return null;`);
      return false;
    });
    assert.deepEqual(await rows(second), ["0:Gamma", "1:Bravo", "0:Alpha", "1:Alpha child"]);
    await second.click(row("Alpha"));
    await second.waitFor(async () => (await second.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Alpha");
    const alphaIcon = await second.script(`return document.querySelector('${row("Alpha")} .tree-icon').innerHTML`);
    const gammaIcon = await second.script(`return document.querySelector('${row("Gamma")} .tree-icon').innerHTML`);
    assert.notEqual(alphaIcon, gammaIcon, "Alpha keeps its own icon");
    await second.settled();
    await second.screenshot("tree-after-restart");
  } finally {
    await second.stop();
    second.remove();
  }
});

test("a page with sub-pages goes to the Trash and back, one of them for good, then the Trash empties", async () => {
  const app = await new App().start();
  const trashRows = () => app.script(`return [...document.querySelectorAll('[data-testid="trash-row"] .trash-title')].map((t) => t.textContent).sort();`);
  const trashButton = (label) => `[...document.querySelectorAll('[data-testid="trash-dialog"] button')].find((b) => b.textContent === "${label}")`;
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await newPage(app, "Alpha", { first: true });
    // Made through the buttons' own handlers: the hover-only buttons are not the subject here.
    const made = async (css, title) => {
      const before = (await rows(app)).length;
      await app.script(`document.querySelector(arguments[0]).click(); return null;`, css);
      await app.waitFor(async () => (await rows(app)).length === before + 1);
      await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
      await app.type('[data-testid="page-title"]', title);
      await app.waitFor(() => app.find(row(title)));
    };
    await made('[data-testid="new-page-button"]', "Beta");
    await made(`${row("Alpha")} [data-testid="tree-row-add"]`, "Alpha one");
    await made(`${row("Alpha")} [data-testid="tree-row-add"]`, "Alpha two");

    await app.script(`document.querySelector(arguments[0]).click(); return null;`, `${row("Alpha")} [data-testid="tree-row-options"]`);
    await app.waitFor(() => app.find('[data-testid="row-menu-trash"]'));
    await app.script(`document.querySelector('[data-testid="row-menu-trash"]').click(); return null;`);
    await app.waitFor(() => app.find('[data-testid="delete-confirm"]'));
    await app.script(`document.querySelector('[data-testid="delete-confirm"]').click(); return null;`);
    await app.waitFor(async () => JSON.stringify(await rows(app)) === JSON.stringify(["0:Beta"]));

    await app.click('[data-testid="sidebar-trash"]');
    await app.waitFor(async () => (await trashRows()).length === 3);
    // Restored alone: its sub-pages wait in the Trash.
    await app.script(`[...document.querySelectorAll('[data-testid="trash-row"]')].find((r) => r.innerText.includes("Alpha") && !r.innerText.includes("Alpha ")).querySelector("button").click(); return null;`);
    await app.waitFor(async () => JSON.stringify(await trashRows()) === JSON.stringify(["Alpha one", "Alpha two"]));
    // Back at the end of its old parent's pages.
    assert.deepEqual(await rows(app), ["0:Beta", "0:Alpha"]);

    await app.script(`[...document.querySelectorAll('[data-testid="trash-row"]')].find((r) => r.innerText.includes("Alpha one")).querySelector('[aria-label="Delete permanently"]').click(); return null;`);
    await app.waitFor(async () => JSON.stringify(await trashRows()) === JSON.stringify(["Alpha two"]));
    await app.script(`${trashButton("Empty trash")}.click(); return null;`);
    await app.waitFor(() => app.script(`return !!${trashButton("Delete all")}`));
    await app.script(`${trashButton("Delete all")}.click(); return null;`);
    await app.waitFor(() => app.find('[data-testid="trash-empty"]'));
    const left = await app.invoke("docs_list", { workspaceId: (await app.invoke("docs_lookup", { ids: [await app.script(`return document.querySelector(arguments[0]).dataset.treeRow`, row("Beta"))] })).value[0].workspaceId });
    assert.deepEqual(left.value.map((page) => page.title).sort(), ["Alpha", "Beta"]);
  } finally {
    await app.stop();
    app.remove();
  }
});

test("a long Trash by keyboard: the focus walks past the rows first drawn, screen readers hear the whole count, and Restore all empties it", async () => {
  const app = await new App().start();
  const COUNT = 300;
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await newPage(app, "Kept", { first: true });
    const kept = await app.script(`return document.querySelector(arguments[0]).dataset.treeRow`, row("Kept"));
    const workspaceId = (await app.invoke("docs_lookup", { ids: [kept] })).value[0].workspaceId;
    const id = (n) => `01J${String(n).padStart(23, "0")}`;
    const pages = Array.from({ length: COUNT }, (_, n) => ({
      id: id(n + 1), parentId: null, title: `Gone ${n + 1}`, icon: null, iconSymbol: null, order: n + 2, crdtStateB64: "AAA=", bodyText: "", bodyTextV: 1, bodyFold: "", foldVersion: 1,
    }));
    assert.equal((await app.invoke("docs_create_many", { workspaceId, pages, pictures: [] })).ok, true);
    assert.equal((await app.invoke("docs_set_deleted", { ids: pages.map((page) => page.id), deleted: true })).ok, true);

    await app.click('[data-testid="sidebar-trash"]');
    await app.waitFor(() => app.find('[data-testid="trash-row"]'));
    const drawn = () => app.script(`return document.querySelectorAll('[data-testid="trash-row"]').length`);
    assert.ok((await drawn()) < COUNT / 2);
    assert.equal(await app.script(`return document.querySelector('[data-testid="trash-row"]').getAttribute("aria-setsize")`), String(COUNT));

    // Tab by Tab through 100 rows' two buttons each, the list scrolling to follow.
    await app.script(`document.querySelector('[data-testid="trash-row"] button').focus(); return null;`);
    const at = await app.asyncScript(
      `const [done] = arguments;
       let left = 200;
       const step = () => {
         if (left-- === 0) {
           const row = document.activeElement.closest('[data-testid="trash-row"]');
           const list = document.querySelector(".trash-list").getBoundingClientRect();
           const box = row?.getBoundingClientRect();
           done({ at: row?.getAttribute("aria-posinset"), inView: !!box && box.top >= list.top && box.bottom <= list.bottom, text: document.activeElement.textContent });
           return;
         }
         document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
         requestAnimationFrame(() => requestAnimationFrame(step));
       };
       step();`,
    );
    assert.deepEqual(at, { at: "101", inView: true, text: "Restore" });
    assert.ok((await drawn()) < COUNT / 2);

    await app.script(`[...document.querySelectorAll('[data-testid="trash-dialog"] button')].find((b) => b.textContent === "Restore all").click(); return null;`);
    await app.waitFor(() => app.find('[data-testid="trash-empty"]'), 30000);
    assert.deepEqual((await app.invoke("docs_list_trashed", { workspaceId })).value, []);
    assert.equal((await app.invoke("docs_list", { workspaceId })).value.length, COUNT + 1);
  } finally {
    await app.stop();
    app.remove();
  }
});
