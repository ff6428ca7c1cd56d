// Everyday actions in a large store, timed in the real program from the user's input to the screen
// being right: a big node opened and closed, the sidebar scrolled, a page made, renamed, reordered
// among thousands of siblings and moved to another parent, a subtree of 100 pages and one of a
// quarter of the store sent to the Trash, the Trash opened, a page restored, a subtree deleted for
// good, the Trash emptied (of 100 pages, then of the quarter), the quick switch and a page's
// History. Each store size is a fresh store; the rows compare the largest size with the smallest
// (BENCH_ACTION_SIZES, default "1000,50000"), as medians of BENCH_ACTION_RUNS runs (default 1).
// Each row prints figure, anchor, ratio and goal. The goal is flat: what an action takes follows
// the pages it changes, not the store's size. So the rows change the same pages at every size where
// the action allows it (the row says how many), and an action whose pages grow with the store (a
// quarter of it to the Trash, the Trash emptied of it) is compared per page changed.
import { App } from "../e2e/driver.js";
import { EMPTY_STATE, pageId } from "./lib/store.js";

const SIZES = (process.env.BENCH_ACTION_SIZES ?? "1000,50000").split(",").map(Number);
// The largest of an action's figures may be this many times its smallest and still count as flat.
const FLAT_GOAL = 1.3;

/**
 * The store's shape at `size` pages: four roots with a tenth of the store each as children (5,000
 * at 50,000), a fifth root on a chain 100 pages deep, and the rest spread as grandchildren under
 * the big roots' children, so each big root holds a quarter of the store as a subtree.
 */
function storePages(size) {
  const fanout = Math.floor(size / 10);
  const pages = [];
  const add = (n, parent, order, title = `Page ${n}`) =>
    pages.push({ id: pageId(n), parentId: parent === null ? null : pageId(parent), title, icon: null, iconSymbol: null, order, crdtStateB64: EMPTY_STATE, bodyText: "", bodyTextV: 1, bodyFold: "", foldVersion: 1 });
  // The chain's root comes first, so that a page dropped into it shows at the top.
  for (let root = 1; root <= 5; root++) add(root, null, root % 5, `Root ${root}`);
  let n = 6;
  for (let root = 1; root <= 4; root++) for (let i = 0; i < fanout; i++, n++) add(n, root, i + 1, `Child ${root}.${i + 1}`);
  const children = n - 6;
  for (let depth = 0; depth < 100; depth++, n++) add(n, depth === 0 ? 5 : n - 1, 1, `Deep ${depth + 1}`);
  for (let i = 0; n <= size; i++, n++) add(n, 6 + (i % children), Math.floor(i / children) + 1);
  return { pages, fanout };
}

/** How many pages `id` and everything under it make. */
function subtreeSize(pages, id) {
  const inside = new Set([id]);
  // Parents come before their children in the list.
  for (const page of pages) if (page.parentId !== null && inside.has(page.parentId)) inside.add(page.id);
  return inside.size;
}

// The action runs in the page; the clock starts before it and stops on the first frame where the
// screen is right. Long actions outlive a script's time limit, so the answer is polled for.
async function timed(app, act, ready, timeoutMs = 600000) {
  // The page forbids building code from text: the two bodies are written into the script itself.
  await app.script(
    `const act = () => { ${act} };
     const ready = () => { ${ready} };
     const mark = (window.__benchAction = { ms: null, error: null });
     const start = performance.now();
     Promise.resolve().then(act).then(() => {
       const check = () => {
         let right = false;
         try { right = ready(); } catch (error) { mark.error = String(error); return; }
         if (right) mark.ms = performance.now() - start;
         else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);
     }, (error) => { mark.error = String(error); });
     return null;`,
  );
  if (process.env.BENCH_VERBOSE) console.error("action:", act.slice(0, 80));
  const mark = await app.waitFor(async () => {
    const state = await app.script(`return window.__benchAction`);
    return state.ms !== null || state.error ? state : null;
  }, timeoutMs);
  if (mark.error) throw new Error(mark.error);
  return mark.ms;
}

const row = (id) => `[data-testid="tree-row"][data-tree-row="${id}"]`;
const shown = (id) => `!!document.querySelector('${row(id)}')`;
const clickIn = (css) => `document.querySelector('${css}').click()`;

// The drop's moment, from the pointer's release to the moved row in place.
async function timedDrag(app, from, to, dy, ready) {
  await app.script(`document.querySelector(".sidebar-scroll").scrollTop = 0; return null;`);
  await app.waitFor(() => app.find(to));
  await app.script(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); return null;`, to);
  await app.script(
    `window.__benchDrop = null;
     addEventListener("pointerup", () => { window.__benchDrop = performance.now(); }, { capture: true, once: true });
     return null;`,
  );
  if (process.env.BENCH_VERBOSE) console.error("drag:", from, to);
  // A row redrawn under the pointer's first move is let go and taken again.
  await app.drag(from, to, { dy }).catch(async (error) => {
    if (process.env.BENCH_VERBOSE) await app.screenshot("actions-drag-failed");
    if (await app.script(`return window.__benchDrop !== null`)) throw error;
    await new Promise((r) => setTimeout(r, 500));
    await app.drag(from, to, { dy });
  });
  await app.waitFor(() => app.script(`return window.__benchDrop !== null`));
  return app.waitFor(
    () =>
      app.asyncScript(
        `const [done] = arguments;
         const check = () => {
           if (${ready}) done(performance.now() - window.__benchDrop);
           else if (performance.now() - window.__benchDrop > 600000) done(-1);
           else requestAnimationFrame(check);
         };
         check();`,
      ),
    600000,
  ).then((ms) => {
    if (ms < 0) throw new Error(`the drag of ${from} never showed`);
    return ms;
  });
}

// A row the tree scrolled away (a new page is shown where it lands) is brought back first; a
// long list draws only the rows in view, so from the top, where the rows used here are.
async function intoView(app, id) {
  await app.script(`document.querySelector(".sidebar-scroll").scrollTop = 0; return null;`);
  await app.waitFor(() => app.find(row(id)));
  await app.script(`document.querySelector('${row(id)}').scrollIntoView({ block: "center" }); return null;`);
}

async function openMenu(app, id, item) {
  await intoView(app, id);
  await openMenuInView(app, id, item);
}

async function openMenuInView(app, id, item) {
  await app.hover(row(id));
  await app.click(`${row(id)} [data-testid="tree-row-options"]`);
  await app.click(`[data-testid="${item}"]`);
}

async function measure(size, times, changed) {
  const { pages, fanout } = storePages(size);
  const app = await new App().start();
  try {
    await app.type("input", "Bench");
    await app.click("button[type=submit]");
    const first = await app.waitFor(() => app.script(`return document.querySelector('[data-testid="tree-row"]')?.dataset.treeRow`));
    const workspaceId = (await app.invoke("docs_lookup", { ids: [first] })).value[0].workspaceId;
    for (let from = 0; from < pages.length; from += 1000) {
      const made = await app.invoke("docs_create_many", { workspaceId, pages: pages.slice(from, from + 1000), pictures: [] });
      if (!made.ok) throw new Error(JSON.stringify(made));
    }
    await app.script("location.reload(); return null;");
    await app.waitFor(() => app.find(row(pageId(1))), 60000);
    await app.click(row(pageId(5)));
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId === arguments[0]`, pageId(5)));

    const caret = (id) => `${row(id)} [data-testid="tree-row-caret"]`;
    const childOf = (root, i) => pageId(6 + (root - 1) * fanout + i - 1);
    times["expand a node with a tenth of the store as children"] = await timed(app, clickIn(caret(pageId(1))), `return ${shown(childOf(1, 1))}`);
    times["collapse it"] = await timed(app, clickIn(caret(pageId(1))), `return !${shown(childOf(1, 1))}`);
    await timed(app, clickIn(caret(pageId(1))), `return ${shown(childOf(1, 1))}`);

    // Half way down the open node: a row must be drawn at the view's middle.
    times["scroll the sidebar half way"] = await timed(
      app,
      `const view = document.querySelector(".sidebar-scroll"); view.scrollTop = view.scrollHeight / 2;`,
      `const view = document.querySelector(".sidebar-scroll").getBoundingClientRect();
       return !!document.elementFromPoint(view.left + 40, view.top + view.height / 2)?.closest("[data-tree-row]");`,
    );
    await app.script(`document.querySelector(".sidebar-scroll").scrollTop = 0; return null;`);

    times["create a page (new page button)"] = await timed(
      app,
      clickIn('[data-testid="new-page-button"]'),
      `const e = document.querySelector('[data-testid="editor-content"]');
       return document.activeElement?.dataset?.testid === "page-title" && !!e && !!document.querySelector('[data-tree-row="' + e.dataset.docId + '"]');`,
    );

    // The open page is one at the top again, near the rows worked on below.
    await intoView(app, pageId(5));
    await app.click(row(pageId(5)));
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId === arguments[0]`, pageId(5)));

    // A rename in the row: the name typed, the clock runs from the Enter key.
    await openMenu(app, childOf(1, 2), "row-menu-rename");
    const input = '[data-testid="tree-rename-input"]';
    await app.waitFor(() => app.find(input));
    await app.script(`const i = document.querySelector(arguments[0]); i.select(); return null;`, input);
    await app.type(input, "Renamed child");
    times["rename a page in the tree"] = await timed(
      app,
      `document.querySelector('${input}').dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))`,
      `return document.querySelector('${row(childOf(1, 2))}')?.dataset.title === "Renamed child"`,
    );

    // Reorder among the big node's children: the third child to the top of them.
    const above = (a, b) => `(() => { const r = [...document.querySelectorAll('[data-testid="tree-row"]')].map((e) => e.dataset.treeRow);
      const i = r.indexOf('${a}'); return i >= 0 && r[i + 1] === '${b}'; })()`;
    changed["reorder a page among thousands of siblings (drag)"] = 3;
    times["reorder a page among thousands of siblings (drag)"] = await timedDrag(app, row(childOf(1, 3)), row(childOf(1, 1)), -12, above(childOf(1, 3), childOf(1, 1)));

    // Another parent: a child of a big node into the chain's root. The big node's children after
    // it close up and are numbered again, so the page moved is the one with 98 siblings after it at
    // every size: the same pages change in both stores.
    await timed(app, clickIn(caret(pageId(1))), `return !${shown(childOf(1, 1))}`);
    await timed(app, clickIn(caret(pageId(2))), `return ${shown(childOf(2, 1))}`);
    const movedAt = fanout - 98;
    const moved = childOf(2, movedAt);
    changed["move a page to another parent"] = 99;
    // A long list draws only the rows in view: scrolled to where the row stands below its parent.
    await app.script(
      `const view = document.querySelector(".sidebar-scroll");
       const rows = [...document.querySelectorAll('[data-testid="tree-row"]')];
       const parent = document.querySelector('${row(pageId(2))}');
       const pitch = rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top;
       view.scrollTop += parent.getBoundingClientRect().top - view.getBoundingClientRect().top + arguments[0] * pitch - view.clientHeight / 2;
       return null;`,
      movedAt,
    );
    await app.waitFor(() => app.find(row(moved)));
    // Through the row menu's "Move to" dialog; a drag there takes the same path.
    await openMenuInView(app, moved, "row-menu-move");
    await app.waitFor(() => app.find('[role="dialog"] input'));
    await app.type('[role="dialog"] input', "Root 5");
    const target = `[...document.querySelectorAll('[data-testid="move-target"]')].find((o) => o.textContent.includes("Root 5"))`;
    await app.waitFor(() => app.script(`return !!${target}`));
    // The tree opens the new parent and shows the page there, after the chain's top.
    const chainTop = pageId(6 + 4 * fanout);
    times["move a page to another parent"] = await timed(app, `${target}.click()`, `return ${above(chainTop, moved)}`);
    await intoView(app, pageId(2));
    await timed(app, clickIn(caret(pageId(2))), `return !${shown(childOf(2, 1))}`);

    const toTrash = async (id) => {
      await openMenu(app, id, "row-menu-trash");
      await app.waitFor(() => app.find('[data-testid="delete-confirm"]'));
      return timed(app, clickIn('[data-testid="delete-confirm"]'), `return !${shown(id)}`);
    };
    const trashButton = (label) => `[...document.querySelectorAll('[data-testid="trash-dialog"] button')].find((b) => b.textContent === "${label}")`;
    const emptyTheTrash = async () => {
      await app.script(`${trashButton("Empty trash")}.click(); return null;`);
      await app.waitFor(() => app.script(`return !!${trashButton("Delete all")}`));
      return timed(app, `${trashButton("Delete all")}.click()`, `return !!document.querySelector('[data-testid="trash-empty"]')`);
    };
    const closeTrash = async () => {
      await app.script(`document.querySelector('[data-testid="trash-dialog"]').parentElement.click(); return null;`);
      await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="trash-dialog"]')`));
    };

    // The same change at every store size, the chain of a hundred pages under the fifth root: what
    // these rows take beyond the store's part is the change's own.
    // The move above may have opened the fifth root already.
    await intoView(app, pageId(5));
    if (!(await app.script(`return ${shown(chainTop)}`))) await timed(app, clickIn(caret(pageId(5))), `return ${shown(chainTop)}`);
    changed["move a subtree of 100 pages to the Trash"] = changed["empty a Trash of 100 pages"] = 100;
    times["move a subtree of 100 pages to the Trash"] = await toTrash(chainTop);
    await timed(app, clickIn('[data-testid="sidebar-trash"]'), `return !!document.querySelector('[data-testid="trash-row"]')`);
    times["empty a Trash of 100 pages"] = await emptyTheTrash();
    await closeTrash();

    // The last big node and everything under it, a quarter of the store, to the Trash.
    changed["move a subtree of a quarter of the store to the Trash"] = subtreeSize(pages, pageId(4));
    times["move a subtree of a quarter of the store to the Trash"] = await toTrash(pageId(4));

    const trashRow = (title) =>
      `[...document.querySelectorAll('[data-testid="trash-row"]')].find((r) => r.querySelector(".trash-title")?.textContent === "${title}")`;
    // The Trash lists in the store's order, which no query fixes: a row is scrolled to where the
    // store lists it before it is worked on.
    const intoTrashView = async (title) => {
      const { titles } = (await app.invoke("docs_list_trashed", { workspaceId, columns: true })).value;
      await app.script(
        `const list = document.querySelector(".trash-list"); const rows = [...list.querySelectorAll('[data-testid="trash-row"]')];
         const pitch = rows.length > 1 ? rows[1].offsetTop - rows[0].offsetTop : 36;
         list.scrollTop = arguments[0] * pitch - list.clientHeight / 2; return null;`,
        titles.indexOf(title),
      );
      await app.waitFor(() => app.script(`return !!${trashRow(title)}`));
    };
    times["open the Trash"] = await timed(app, clickIn('[data-testid="sidebar-trash"]'), `return !!document.querySelector('[data-testid="trash-row"]')`);
    await intoTrashView("Root 4");
    times["restore a page from the Trash"] = await timed(
      app,
      `${trashRow("Root 4")}.querySelector("button").click()`,
      `return ${shown(pageId(4))} && !${trashRow("Root 4")}`,
    );
    // The restored page's children wait in the Trash: one of them, with its own children, for good.
    const childTitle = "Child 4.1";
    await intoTrashView(childTitle);
    await app.script(`${trashRow(childTitle)}.querySelector('[aria-label="Delete permanently"]').click(); return null;`);
    await app.waitFor(() => app.find('[data-testid="purge-dialog"]'));
    await app.click('[data-testid="purge-dialog"] input[type=checkbox]');
    changed["delete a page with sub-pages for good"] = subtreeSize(pages, childOf(4, 1));
    times["delete a page with sub-pages for good"] = await timed(
      app,
      clickIn('[data-testid="purge-confirm"]'),
      `return !!document.querySelector('[data-testid="trash-row"]') && !${trashRow(childTitle)}`,
    );
    changed["empty the Trash"] = (await app.invoke("docs_list_trashed", { workspaceId, columns: true })).value.ids.length;
    times["empty the Trash"] = await emptyTheTrash();
    await closeTrash();

    times["open the quick switch"] = await timed(app, clickIn('[data-testid="sidebar-search"]'), `return !!document.querySelector('[role="dialog"] input')`);
    await app.type('[role="dialog"] input', "Child 2.");
    await app.type('[role="dialog"] input', "\uE00C");

    times["open History on a page"] = await timed(
      app,
      `document.querySelector('[data-testid="page-menu-button"]').click();
       return new Promise((r) => requestAnimationFrame(() => { document.querySelector('[data-testid="page-menu-history"]').click(); r(); }));`,
      `return !!document.querySelector('[role="dialog"][aria-labelledby="history-title"] [role="option"]')`,
    );
  } finally {
    await app.quit();
  }
  return times;
}

// Each size is measured this many times, each on a fresh store, and every figure is the median.
const RUNS = Math.max(1, Number(process.env.BENCH_ACTION_RUNS ?? 1));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The sizes take turns run by run, so that the machine's load drifting over the runs weighs on
// every size alike.
const samples = new Map(SIZES.map((size) => [size, {}]));
// The pages each action changed, where that is told: the same at every run of a size.
const changes = new Map(SIZES.map((size) => [size, {}]));
for (let run = 0; run < RUNS; run++) {
  for (const size of SIZES) {
    const times = {};
    try {
      await measure(size, times, changes.get(size));
    } finally {
      for (const [what, ms] of Object.entries(times)) {
        console.log(`  ${size} pages${RUNS > 1 ? ` (run ${run + 1})` : ""}: ${what}: ${ms.toFixed(0)} ms`);
        (samples.get(size)[what] ??= []).push(ms);
      }
    }
  }
}
const results = SIZES.map((size) => ({
  size,
  times: Object.fromEntries(Object.entries(samples.get(size)).map(([what, list]) => [what, median(list)])),
  changed: changes.get(size),
}));
if (results.length > 1) {
  const small = results[0];
  const large = results[results.length - 1];
  for (const what of Object.keys(large.times)) {
    const pagesLarge = large.changed[what];
    const pagesSmall = small.changed[what];
    // An action whose work is the pages it changes is compared per page changed where those differ.
    const perPage = pagesLarge !== undefined && pagesSmall !== undefined && pagesLarge !== pagesSmall;
    const figure = perPage ? large.times[what] / pagesLarge : large.times[what];
    const anchor = perPage ? small.times[what] / pagesSmall : small.times[what];
    const ratio = figure / anchor;
    const unit = perPage ? "ms a page changed" : "ms";
    const digits = perPage ? 3 : 0;
    const like = perPage
      ? ` (${large.times[what].toFixed(0)} ms for ${pagesLarge} pages changed; anchor ${small.times[what].toFixed(0)} ms for ${pagesSmall})`
      : pagesLarge !== undefined
        ? ` (${pagesLarge} pages changed at both sizes)`
        : "";
    console.log(
      `row: ${what} (${large.size} pages, Xvfb): figure ${figure.toFixed(digits)} ${unit}, anchor ${anchor.toFixed(digits)} ${unit} ` +
        `(${small.size} pages)${like}, ratio ${ratio.toFixed(2)}; goal ≤ ${FLAT_GOAL}×: ${ratio <= FLAT_GOAL ? "met" : "MISSED"}`,
    );
  }
}
