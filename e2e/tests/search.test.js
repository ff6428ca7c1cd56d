import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const CONTROL = "\uE009";
const ESCAPE = "\uE00C";

// Key presses through the driver, so the page sees real key events.
async function press(app, keys) {
  const down = keys.map((value) => ({ type: "keyDown", value }));
  const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
  await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  await app.request("DELETE", app.s("/actions"));
}

const searchInput = 'input[placeholder="Search all documents\u2026"]';

test("Ctrl+K opens the search dialog and Escape closes it", async () => {
  const app = await new App().start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.find('[data-testid="sidebar"]'), 20000);
    // The first workspace's first page opens with its title focused.
    await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`));
    await app.script(`window.__errors = []; const e = console.error; console.error = (...a) => { window.__errors.push(a.map(String).join(" ")); e(...a); }; return null;`);

    await press(app, [CONTROL, "k"]);
    await app.waitFor(() => app.script(`return !!document.querySelector('[role="dialog"] ${searchInput}')`));
    assert.equal(await app.script(`return document.activeElement?.matches(${JSON.stringify(searchInput)}) ?? false`), true);
    // Let the route and the dialog finish fading in before the picture.
    await app.waitFor(() => app.script(`const d = document.querySelector('[role="dialog"]'); return !!d && getComputedStyle(d).opacity === "1"`));
    await new Promise((r) => setTimeout(r, 1000));
    await app.screenshot("search-open");

    await press(app, [ESCAPE]);
    await app.waitFor(() => app.script(`return !document.querySelector(${JSON.stringify(searchInput)})`));
    assert.deepEqual(await app.script("return window.__errors"), []);
    // With the cloud off the page reaches nothing outside the app.
    const outside = await app.script(`return performance.getEntriesByType("resource").map((e) => e.name).filter((n) => !n.startsWith("nuvel://"))`);
    assert.deepEqual(outside, []);
  } finally {
    await app.stop();
  }
});
