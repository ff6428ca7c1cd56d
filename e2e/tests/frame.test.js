// The window's frame as a user meets it: the settings dialog from the sidebar, a theme that stays
// across a restart, the trash, and the page menu.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const theme = (app) => app.script(`return document.documentElement.getAttribute("data-theme")`);

async function newUser(app, workspace) {
  await app.type("input", workspace);
  await app.click("button[type=submit]");
  await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
}

test("the theme chosen in settings stays after a restart; the trash and the page menu open", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await newUser(first, "Notebook");
    await first.type('[data-testid="page-title"]', "Plans");
    await first.waitFor(() => first.find('[data-testid="tree-row"][data-title="Plans"]'));
    await first.settled();
    await first.screenshot("frame-workspace");

    await first.click('[data-testid="sidebar-settings"]');
    await first.waitFor(() => first.find('[data-testid="settings-dialog"]'));
    await first.settled();
    await first.screenshot("frame-settings-open");
    await first.press('[data-testid="theme-option-light"]');
    await first.press('[data-testid="theme-option-blue"]');
    await first.waitFor(async () => (await theme(first)) === "light-blue");
    await first.settled();
    await first.screenshot("frame-settings-appearance");
    for (const id of ["workspaces", "privacy", "storage", "about"]) {
      await first.press(`[data-testid="settings-category-${id}"]`);
      await first.settled();
      await first.screenshot(`frame-settings-${id}`);
    }
    await first.script(`document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);
    await first.waitFor(() => first.script(`return !document.querySelector('[data-testid="settings-dialog"]')`));

    await first.click('[data-testid="page-menu-button"]');
    await first.waitFor(() => first.find('[data-testid="page-menu-history"]'));
    const rows = await first.script(`return [...document.querySelectorAll('[data-testid^="page-menu-"]')].map((e) => e.dataset.testid)`);
    for (const id of ["copyLink", "duplicate", "moveTo", "find", "history", "information", "exportMarkdown", "copyMarkdown", "trash"]) {
      assert.ok(rows.includes(`page-menu-${id}`), `the page menu offers ${id}: ${rows}`);
    }
    assert.ok(!rows.includes("page-menu-offline"), "no offline row while signed out");
    await first.screenshot("frame-page-menu");
    await first.click('[data-testid="page-menu-duplicate"]');
    await first.waitFor(async () => (await first.script(`return document.querySelectorAll('[data-testid="tree-row"]').length`)) === 2);

    await first.click('[data-testid="sidebar-trash"]');
    await first.waitFor(() => first.script(`return document.body.innerText.includes("Trash")`));
    await first.settled();
    await first.screenshot("frame-trash");
  } finally {
    await first.stop();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(() => second.find('[data-testid="tree-row"]'), 20000);
    assert.equal(await theme(second), "light-blue");
    await second.settled();
    await second.screenshot("frame-light-after-restart");
  } finally {
    await second.stop();
    second.remove();
  }
});

test("feedback written from the help menu is kept in the outbox with the cloud off", async () => {
  const app = await new App({}).start();
  try {
    await newUser(app, "Notebook");
    await app.click('[data-testid="sidebar-help"]');
    await app.press('[data-testid="help-menu-feedback"]');
    await app.waitFor(() => app.find('[data-testid="feedback-form"]'));
    await app.type('[data-testid="feedback-text"]', "The outline is lovely.");
    await app.settled();
    await app.screenshot("frame-feedback");
    await app.press('[data-testid="feedback-send"]');
    await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="feedback-form"]')`));
    const pending = await app.invoke("feedback_outbox_pending", {});
    assert.equal(pending.ok, true, JSON.stringify(pending));
    assert.deepEqual(pending.value.map((item) => item.message), ["The outline is lovely."]);
  } finally {
    await app.stop();
  }
});
