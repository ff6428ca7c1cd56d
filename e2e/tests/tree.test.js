// The page tree as a user works it: sub-pages, renaming, reordering and nesting by dragging, an
// icon, then a restart.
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
