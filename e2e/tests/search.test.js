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
    await app.settled();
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

test("a search over many pages shows its best rows, titles first, each snippet cut around the match", async () => {
  const app = await new App().start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.find('[data-testid="sidebar"]'), 20000);
    const first = await app.waitFor(() => app.script(`return document.querySelector('[data-testid="tree-row"]')?.dataset.treeRow`));
    const workspaceId = (await app.invoke("docs_lookup", { ids: [first] })).value[0].workspaceId;
    // 80 pages whose text names the lantern far into it; three of them also in their titles.
    const filler = (n) => Array.from({ length: n }, (_, i) => `word${i}`).join(" ");
    const pages = Array.from({ length: 80 }, (_, n) => {
      const text = `${filler(200)} the lantern glows ${filler(100)}`;
      return {
        id: `01K00000000000000000000${String(n).padStart(3, "0")}`, parentId: null,
        title: n % 30 === 5 ? `Lantern notes ${n}` : `Page ${n}`, icon: null, iconSymbol: null, order: n + 1,
        crdtStateB64: "AAA=", bodyText: text, bodyTextV: 1, bodyFold: text, foldVersion: 1,
      };
    });
    const made = await app.invoke("docs_create_many", { workspaceId, pages, pictures: [] });
    assert.ok(made.ok, JSON.stringify(made));

    await press(app, [CONTROL, "k"]);
    await app.waitFor(() => app.script(`return !!document.querySelector(${JSON.stringify(searchInput)})`));
    await app.type(searchInput, "lantern");
    // The first screenful comes first and the rest a frame later.
    const rows = await app.waitFor(() =>
      app.script(`const rows = [...document.querySelectorAll(".search-result")];
        return rows.length >= 50 ? rows.map((r) => [r.querySelector(".search-result-title")?.innerText ?? "", r.querySelector(".search-result-snippet")?.innerText ?? ""]) : null`),
    );
    assert.equal(rows.length, 50);
    assert.deepEqual(rows.slice(0, 3).map(([title]) => title).sort(), ["Lantern notes 35", "Lantern notes 5", "Lantern notes 65"]);
    for (const [, snippet] of rows) assert.equal(snippet, "\u2026word196 word197 word198 word199 the lantern glows word0 word1 word2 word3 word4\u2026");
    await app.screenshot("search-many");
  } finally {
    await app.stop();
  }
});

test("titles stored without their fold are folded after the launch, many at once, and found by the folded word", async () => {
  const app = await new App().start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(() => app.find('[data-testid="sidebar"]'), 20000);
    const first = await app.waitFor(() => app.script(`return document.querySelector('[data-testid="tree-row"]')?.dataset.treeRow`));
    const workspaceId = (await app.invoke("docs_lookup", { ids: [first] })).value[0].workspaceId;
    const pages = Array.from({ length: 1500 }, (_, n) => ({
      id: `01K1000000000000000000${String(n).padStart(4, "0")}`, parentId: null,
      title: `Ärger ${n}`, icon: null, iconSymbol: null, order: n + 1, crdtStateB64: "AAA=",
      bodyText: "", bodyTextV: 1, bodyFold: "", foldVersion: 1,
    }));
    for (let from = 0; from < pages.length; from += 500) {
      const made = await app.invoke("docs_create_many", { workspaceId, pages: pages.slice(from, from + 500), pictures: [] });
      assert.ok(made.ok, JSON.stringify(made));
    }
    await app.script("location.reload(); return null;");
    await app.waitFor(() => app.find('[data-testid="sidebar"]'), 20000);
    // One page a write would take over a minute here.
    await app.waitFor(async () => (await app.invoke("docs_fold_pending", { foldVersion: 1, afterId: null, limit: 1 })).value.length === 0, 30000);
    const found = (await app.invoke("docs_search", { workspaceId, query: [[["arger"]]], foldVersion: 1, titlesOnly: true })).value;
    assert.deepEqual(found.staleTitles, []);
    assert.ok(found.hits.length > 0 && found.hits.every((hit) => hit.title.startsWith("Ärger")), JSON.stringify(found.hits.slice(0, 3)));
  } finally {
    await app.stop();
  }
});
