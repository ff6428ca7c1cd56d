import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const textOf = (app, css) => app.script(`const e = document.querySelector(${JSON.stringify(css)}); return e ? e.innerText : null;`);

test("a new user's workspace, page and text are all there after a restart", async () => {
  const first = await new App({ keep: true }).start();
  let home;
  try {
    home = first.home;
    await first.type("input", "Notebook");
    await first.click("button[type=submit]");
    // A first workspace comes with a first page, its title ready for typing.
    await first.waitFor(() => first.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await first.type('[data-testid="page-title"]', "Groceries");
    await first.click('[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]');
    await first.type('[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]', "Apples and pears");
    await first.waitFor(async () => (await textOf(first, '[data-testid="tree-row"]'))?.includes("Groceries"));
    await first.screenshot("page-edited");
  } finally {
    await first.quit();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(async () => (await textOf(second, '[data-testid="tree-row"]'))?.includes("Groceries"), 20000);
    await second.click('[data-testid="tree-row"]');
    await second.waitFor(async () => (await textOf(second, '[data-testid="editor-content"]'))?.includes("Apples and pears"), 20000);
    await second.settled();
    await second.screenshot("page-after-restart");
  } finally {
    await second.stop();
    second.remove();
  }
});
