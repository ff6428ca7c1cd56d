// SIGKILL at random moments while a user types, makes and moves pages, imports a file and changes
// the theme. Every kind of action runs in every run; each round waits until the store has acknowledged
// its action (a round whose action is never acknowledged fails), kills the program a random moment
// later, and the next start must hold everything acknowledged, once, with the store opening. One round
// per kind by default; NUVEL_E2E_KILL_ROUNDS asks for more.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App } from "../driver.js";

const KINDS = ["type", "page", "move", "import", "theme"];
const ROUNDS = Math.max(KINDS.length, Number(process.env.NUVEL_E2E_KILL_ROUNDS ?? KINDS.length));
const ACKNOWLEDGED_WITHIN_MS = 30000;
const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A small seeded generator, so a failing run can be repeated with NUVEL_E2E_KILL_SEED.
let seed = Number(process.env.NUVEL_E2E_KILL_SEED ?? Date.now() % 100000) || 1;
const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
const pick = (list) => list[Math.floor(random() * list.length)];
function shuffled(list) {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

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

async function newPage(app, title) {
  await app.click('[data-testid="new-page-button"]');
  await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
  await app.type('[data-testid="page-title"]', title);
}

test(`${ROUNDS} rounds of SIGKILL after typing, a new page, a move, an import and a theme change each acknowledged lose none of them`, async () => {
  const home = mkdtempSync(join(tmpdir(), "nuvel-e2e-"));
  const files = mkdtempSync(join(tmpdir(), "nuvel-kill-import-"));
  console.log(`kill test seed ${seed}`);
  // Every kind once in a shuffled order, then kinds at random.
  const plan = [...shuffled(KINDS), ...Array.from({ length: ROUNDS - KINDS.length }, () => pick(KINDS))];
  const loose = Array.from({ length: plan.filter((kind) => kind === "move").length }, (_v, i) => `Loose ${i + 1}`);
  // What the store acknowledged: titles (once each), text in "Home", parents, the theme.
  const known = { titles: new Set(["Home", ...loose]), text: [], parent: new Map(), theme: null };
  try {
    const setup = await new App({ home }).start();
    try {
      await setup.type("input", "Notebook");
      await setup.click("button[type=submit]");
      await setup.waitFor(() => setup.script(`return document.activeElement?.dataset?.testid === "page-title"`));
      await setup.type('[data-testid="page-title"]', "Home");
      await setup.waitFor(() => setup.find(row("Home")));
      for (const title of loose) {
        await newPage(setup, title);
        await setup.waitFor(() => setup.find(row(title)));
      }
      await setup.waitFor(async () => (await storeView(setup)).rows.length === known.titles.size, 20000);
      known.theme = (await storeView(setup)).theme;
    } finally {
      await setup.quit();
    }

    for (let round = 1; round <= plan.length; round++) {
      const action = plan[round - 1];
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
        assert.equal(view.theme, known.theme, `round ${round}: the acknowledged theme is kept`);
        const homeId = view.rows.find((r) => r.title === "Home").id;
        if (known.text.length) {
          const text = await app.waitFor(() => stored(app, homeId), 20000);
          for (const snippet of known.text) assert.ok(text.includes(snippet), `round ${round}: "${snippet}" in ${JSON.stringify(text)}`);
        }

        // The action, then its acknowledgement by the store, which the round requires.
        let acknowledged;
        let afterwards = async () => {};
        if (action === "type") {
          const snippet = `typed-${round}`;
          await app.click(row("Home"));
          await app.click(EDITOR);
          await app.type(EDITOR, `${snippet} `);
          acknowledged = async () => ((await stored(app, homeId)) ?? "").includes(snippet) && (known.text.push(snippet), true);
          // More typing that the kill may cut at any point.
          afterwards = () => app.type(EDITOR, `unacknowledged ${round} `.repeat(3));
        } else if (action === "page") {
          const title = `Page ${round}.`;
          await newPage(app, title);
          acknowledged = async () => (await storeView(app)).rows.some((r) => r.title === title) && (known.titles.add(title), true);
        } else if (action === "move") {
          const child = loose.find((title) => !known.parent.has(title));
          await app.drag(row(child), row("Home"));
          acknowledged = async () => {
            const rows = (await storeView(app)).rows;
            const moved = rows.find((r) => r.title === child)?.parentId === homeId;
            if (moved) known.parent.set(child, "Home");
            return moved;
          };
        } else if (action === "import") {
          await app.waitFor(async () => (await app.script("return document.body.innerText")).includes(`Import “${importName}”?`), 20000);
          await app.clickButton("Import");
          acknowledged = async () => (await storeView(app)).rows.some((r) => r.title === importName) && (known.titles.add(importName), true);
        } else {
          // A theme other than the kept one, so the change is one the store must take.
          const [mode, colour] = pick([["light", "blue"], ["dark", "green"], ["light", "red"], ["dark", "neutral"]].filter(([m, c]) => `${m}-${c}` !== known.theme));
          await app.click('[data-testid="sidebar-settings"]');
          await app.press(`[data-testid="theme-option-${mode}"]`);
          await app.press(`[data-testid="theme-option-${colour}"]`);
          const shown = `${mode}-${colour}`;
          await app.waitFor(() => app.script(`return document.documentElement.getAttribute("data-theme") === arguments[0]`, shown));
          acknowledged = async () => {
            const now = (await storeView(app)).theme;
            if (now !== shown) return false;
            known.theme = now;
            return true;
          };
        }
        await app.waitFor(() => acknowledged().catch(() => false), ACKNOWLEDGED_WITHIN_MS).catch((error) => {
          assert.fail(`round ${round}: the store never acknowledged the ${action}: ${error.message.split("\n")[0]}`);
        });

        // A kill at a random moment after it, while the program may still be at work.
        const going = afterwards().catch(() => null);
        await sleep(random() * 1500);
        const pid = app.appPid();
        assert.ok(pid, `round ${round}: the program is running at the kill`);
        process.kill(pid, "SIGKILL");
        console.log(`round ${round}: ${action} acknowledged, then killed`);
        await going;
      } finally {
        await app.stop();
      }
    }

    const last = await new App({ home }).start();
    try {
      await last.waitFor(() => last.find(row("Home")), 20000);
      const view = await storeView(last);
      const titles = view.rows.map((r) => r.title);
      for (const title of known.titles) assert.equal(titles.filter((t) => t === title).length, 1, `"${title}" once at the end`);
      for (const [child] of known.parent) assert.equal(view.rows.find((r) => r.title === child)?.parentId, view.rows.find((r) => r.title === "Home").id);
      assert.equal(view.theme, known.theme);
      const text = await last.waitFor(() => stored(last, view.rows.find((r) => r.title === "Home").id), 20000);
      for (const snippet of known.text) assert.ok(text.includes(snippet), `"${snippet}" at the end`);
    } finally {
      await last.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  }
});
