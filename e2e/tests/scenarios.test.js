// Short scenarios through the real back end: search follows what was just typed and what was
// trashed; text typed just before a quit request is there after the restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const CONTROL = "\uE009";
const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const SEARCH = 'input[placeholder="Search all documents\u2026"]';
const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;
const results = (app) => app.script(`return [...document.querySelectorAll('[role="dialog"] [role="option"]')].map((o) => o.innerText)`);

async function search(app, query) {
  await app.request("POST", app.s("/actions"), {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: CONTROL }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: CONTROL }] }],
  });
  await app.request("DELETE", app.s("/actions"));
  await app.waitFor(() => app.find(`[role="dialog"] ${SEARCH}`));
  await app.script(`const i = document.querySelector(arguments[0]); i.select(); return null;`, SEARCH);
  await app.type(SEARCH, query);
}

async function closeSearch(app) {
  await app.type(SEARCH, "\uE00C");
  await app.waitFor(() => app.script(`return !document.querySelector(${JSON.stringify(SEARCH)})`));
}

async function newPage(app, title, text) {
  await app.click('[data-testid="new-page-button"]');
  await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
  await app.type('[data-testid="page-title"]', title);
  await app.waitFor(() => app.find(row(title)));
  await app.click(EDITOR);
  await app.type(EDITOR, text);
}

test("search finds text just typed, in its folded form too, and no longer finds a trashed page; typed text survives a quit", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Menu");
    await newPage(first, "Dessert", "Crème brûlée at the Café Zoë");
    await newPage(first, "Drinks", "Espresso at the café counter");

    // Just typed, found by its plain letters as well as as written.
    await search(first, "brulee");
    await first.waitFor(async () => (await results(first)).some((r) => r.includes("Dessert")), 20000);
    await search(first, "café");
    await first.waitFor(async () => {
      const found = await results(first);
      return found.some((r) => r.includes("Dessert")) && found.some((r) => r.includes("Drinks"));
    }, 20000);
    await closeSearch(first);

    // Trashed: out of the results.
    await first.hover(row("Drinks"));
    await first.click(`${row("Drinks")} [data-testid="tree-row-options"]`);
    await first.click('[data-testid="row-menu-trash"]');
    await first.press('[data-testid="delete-confirm"]');
    await first.waitFor(async () => !(await first.script(`return !!document.querySelector('${row("Drinks")}')`)));
    await search(first, "café");
    await first.waitFor(async () => {
      const found = await results(first);
      return found.some((r) => r.includes("Dessert")) && !found.some((r) => r.includes("Drinks"));
    }, 20000);
    await closeSearch(first);

    // Typed and at once asked to quit.
    await first.click(row("Menu"));
    await first.waitFor(async () => (await first.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Menu");
    await first.click(EDITOR);
    await first.type(EDITOR, "Typed just before the quit");
  } finally {
    await first.quit();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(() => second.find(row("Menu")), 20000);
    await second.click(row("Menu"));
    await second.waitFor(() => second.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText.includes("Typed just before the quit")`), 20000);
    await search(second, "zoe");
    await second.waitFor(async () => (await results(second)).some((r) => r.includes("Dessert")), 20000);
  } finally {
    await second.stop();
    second.remove();
  }
});
