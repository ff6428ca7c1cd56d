// SIGKILL at random moments while a user types, makes and moves pages, imports a file and changes
// the theme; after each restart everything the store had acknowledged is there, once, and the store
// opens. A few rounds by default; NUVEL_E2E_KILL_ROUNDS asks for more.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App } from "../driver.js";

const ROUNDS = Number(process.env.NUVEL_E2E_KILL_ROUNDS ?? 4);
const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A small seeded generator, so a failing run can be repeated with NUVEL_E2E_KILL_SEED.
let seed = Number(process.env.NUVEL_E2E_KILL_SEED ?? Date.now() % 100000);
const random = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
const pick = (list) => list[Math.floor(random() * list.length)];

async function storeView(app) {
  const dir = (await app.invoke("app_data_dir", {})).value.replace(/\/+$/, "");
  const settings = JSON.parse(readFileSync(join(dir, "settings.json"), "utf8"));
  const workspace = settings.workspaces?.[0]?.id;
  const listed = workspace ? await app.invoke("docs_list", { workspaceId: workspace }) : { ok: true, value: [] };
  assert.ok(listed.ok, `the store answers: ${JSON.stringify(listed)}`);
  return { settings, rows: listed.value, theme: settings.theme };
}

const stored = (app, id) =>
  app.asyncScript(`const [id, done] = arguments; window.__nuvelUpdateLog.rebuild(id).then((r) => done(r.logText), () => done(null));`, id);

test(`${ROUNDS} rounds of SIGKILL during typing, pages, moves, an import and a theme change lose nothing acknowledged`, async () => {
  const home = mkdtempSync(join(tmpdir(), "nuvel-e2e-"));
  const files = mkdtempSync(join(tmpdir(), "nuvel-kill-import-"));
  console.log(`kill test seed ${seed}`);
  // What the store acknowledged: titles (once each), text per page title, parents, the theme.
    // A theme change is acknowledged once its last press is stored; before that any step of it may be.
  const known = { titles: new Set(["Home"]), text: [], parent: new Map(), themes: null };
  try {
    const setup = await new App({ home }).start();
    try {
      await setup.type("input", "Notebook");
      await setup.click("button[type=submit]");
      await setup.waitFor(() => setup.script(`return document.activeElement?.dataset?.testid === "page-title"`));
      await setup.type('[data-testid="page-title"]', "Home");
      await setup.waitFor(() => setup.find(row("Home")));
    } finally {
      await setup.quit();
    }

    for (let round = 1; round <= ROUNDS; round++) {
      const action = pick(["type", "page", "move", "import", "theme"]);
      const app = new App({ home });
      const importName = `Imported ${round}`;
      if (action === "import") {
        const file = join(files, `${importName}.md`);
        writeFileSync(file, `# ${importName}\n\nBrought in on round ${round}.\n`);
        app.extraArgs = [file];
      }
      await app.start();
      try {
        // The store opens and holds what it acknowledged, each page once.
        await app.waitFor(() => app.find(row("Home")), 20000);
        const view = await storeView(app);
        const titles = view.rows.map((r) => r.title);
        for (const title of known.titles) assert.equal(titles.filter((t) => t === title).length, 1, `round ${round}: "${title}" once in ${JSON.stringify(titles)}`);
        for (const [child, parent] of known.parent) {
          const childRow = view.rows.find((r) => r.title === child);
          const parentRow = view.rows.find((r) => r.title === parent);
          assert.equal(childRow?.parentId, parentRow?.id, `round ${round}: "${child}" stays inside "${parent}"`);
        }
        if (known.themes) assert.ok(known.themes.has(view.theme), `round ${round}: the theme ${view.theme}, acknowledged ${[...known.themes]}`);
        known.themes = new Set([view.theme]);
        if (known.text.length) {
          const home = view.rows.find((r) => r.title === "Home");
          const text = await app.waitFor(() => stored(app, home.id), 20000);
          for (const snippet of known.text) assert.ok(text.includes(snippet), `round ${round}: "${snippet}" in ${JSON.stringify(text)}`);
        }
        for (const r of view.rows) known.titles.has(r.title) || !/^(Page \d+\.|Imported \d+)$/.test(r.title) || known.titles.add(r.title);

        // One action, and a kill at a random moment of it.
        const killAt = Date.now() + 300 + random() * 4000;
        let acknowledge = async () => false;
        const act = (async () => {
          if (action === "type") {
            const snippet = `typed-${round} `;
            await app.click(row("Home"));
            await app.click(EDITOR);
            await app.type(EDITOR, snippet);
            const id = (await storeView(app)).rows.find((r) => r.title === "Home").id;
            acknowledge = async () => ((await stored(app, id)) ?? "").includes(snippet.trim()) && !!known.text.push(snippet.trim());
          } else if (action === "page") {
            const title = `Page ${round}.`;
            await app.click('[data-testid="new-page-button"]');
            await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
            await app.type('[data-testid="page-title"]', title);
            acknowledge = async () => (await storeView(app)).rows.some((r) => r.title === title) && !!known.titles.add(title);
          } else if (action === "move") {
            const pages = [...known.titles].filter((t) => t !== "Home" && !known.parent.has(t));
            if (!pages.length) return;
            const child = pick(pages);
            await app.drag(row(child), row("Home"));
            acknowledge = async () => {
              const rows = (await storeView(app)).rows;
              const ok = rows.find((r) => r.title === child)?.parentId === rows.find((r) => r.title === "Home")?.id;
              if (ok) known.parent.set(child, "Home");
              return ok;
            };
          } else if (action === "import") {
            await app.waitFor(async () => (await app.script("return document.body.innerText")).includes(`Import “${importName}”?`));
            await app.script(`[...document.querySelectorAll("button")].find((x) => x.innerText.trim() === "Import")?.click(); return null;`);
            acknowledge = async () => (await storeView(app)).rows.some((r) => r.title === importName) && !!known.titles.add(importName);
          } else {
            const [mode, accent] = pick([["light", "blue"], ["dark", null], ["light", null]]);
            // Until the last press is stored, any step of the change may be what the store keeps.
            known.themes = null;
            await app.click('[data-testid="sidebar-settings"]');
            await app.press(`[data-testid="theme-option-${mode}"]`);
            if (accent) await app.press(`[data-testid="theme-option-${accent}"]`);
            const shown = await app.waitFor(() => app.script(`return document.documentElement.getAttribute("data-theme")`));
            acknowledge = async () => {
              const now = (await storeView(app)).theme;
              if (now !== shown) return false;
              known.themes = new Set([now]);
              return true;
            };
          }
        })().catch(() => null);
        let done = false;
        while (Date.now() < killAt) {
          if (!done) done = await acknowledge().catch(() => false);
          await sleep(50);
        }
        const pid = app.appPid();
        if (pid) process.kill(pid, "SIGKILL");
        console.log(`round ${round}: ${action}, killed ${done ? "after" : "before"} the store acknowledged it`);
        await act;
      } finally {
        await app.stop();
      }
    }

    const last = await new App({ home }).start();
    try {
      await last.waitFor(() => last.find(row("Home")), 20000);
      const titles = (await storeView(last)).rows.map((r) => r.title);
      for (const title of known.titles) assert.equal(titles.filter((t) => t === title).length, 1, `"${title}" once at the end`);
    } finally {
      await last.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  }
});
