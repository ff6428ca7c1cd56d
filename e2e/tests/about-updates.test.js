// The about pane of a build without an update feed (as every test build is) says so, rather than
// claiming this copy is the latest version.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

test("the about pane of a build without an update feed says it doesn't check for updates", async () => {
  const app = new App();
  await app.start();
  try {
    await app.firstWorkspace();
    await app.click('[data-testid="sidebar-settings"]');
    await app.click('[data-testid="settings-category-about"]');
    const line = () => app.script(`return document.querySelector('[data-testid="update-state"]')?.innerText ?? null`);
    const expected = "This build of Nuvel doesn’t check for updates: it has no update feed.";
    await app.waitFor(async () => (await line()) === expected).catch(async () => assert.equal(await line(), expected));
  } finally {
    await app.stop();
  }
});
