// The search dialog in the page of the real program: from a keystroke to the first result row drawn,
// at 1,000, 10,000 and 50,000 pages of about 2 KB (English, Persian and code, lib/pages_text.js).
// The dialog waits for a pause in typing before it searches; the figure is the time after that
// pause, and its anchor the same figure at the first size (the goal: within 100 ms, and flat as the
// store grows: at most 1.3 times the first size's figure).
// BENCH_SEARCH_PAGES picks the sizes, BENCH_ROUNDS the rounds of each query (default 4; the first
// one, which refolds the new titles, is left out), BENCH_VERBOSE=1 prints every round with the
// command calls the page made in it (name, ms, answer bytes) and the page's marks. Each row ends with
// where the time went, from the marks the page sets at each step of a search. The queries: one
// letter, a common word, a rare word, two words and a Persian word.
import { withApp } from "../e2e/driver.js";
import * as Y from "../web/node_modules/yjs/dist/yjs.mjs";
import { Pages } from "./lib/pages_text.js";

const SIZES = (process.env.BENCH_SEARCH_PAGES ?? "1000,10000,50000").split(",").map(Number);
const DEBOUNCE_MS = 250;
const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const pageId = (n) => "01K" + n.toString(32).toUpperCase().padStart(23, "0").replace(/[A-V]/g, (c) => CROCKFORD[parseInt(c, 32)]);
const EMPTY_STATE = Buffer.from(Y.encodeStateAsUpdate(new Y.Doc())).toString("base64");
const text = new Pages(1);

function page(n) {
  const made = text.page(n);
  return {
    id: pageId(n), parentId: null, title: made.title, icon: null, iconSymbol: null, order: n,
    crdtStateB64: EMPTY_STATE, bodyText: made.body, bodyTextV: 1, bodyFold: made.bodyFold, foldVersion: 1,
  };
}

const CONTROL = "\uE009";
async function press(app, keys) {
  const down = keys.map((value) => ({ type: "keyDown", value }));
  const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
  await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  await app.request("DELETE", app.s("/actions"));
}

// Where the time goes, from the marks the page sets at each step of a search.
const PHASES = [
  ["pause", "keystroke", "debounced"],
  ["fold", "debounced", "folded"],
  ["command", "folded", "fetched"],
  ["snippets and order", "fetched", "ordered"],
  ["first rows drawn", "ordered", "drawn"],
  ["until the next frame", "drawn", "shown"],
];
const QUERIES = [
  ["one letter", "a"],
  ["a common word", "garden"],
  ["a rare word", text.english(20000)],
  ["two words", "garden rep"],
  ["Persian", "کتاب"],
];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await withApp({}, async (app) => {
  await app.type("input", "Bench");
  await app.click("button[type=submit]");
  const first = await app.waitFor(() => app.script(`return document.querySelector('[data-testid="tree-row"]')?.dataset.treeRow`));
  const workspaceId = (await app.invoke("docs_lookup", { ids: [first] })).value[0].workspaceId;
  const input = 'input[placeholder="Search all documents\u2026"]';
  // The first search after a batch of new pages refolds all their titles: minutes at 50,000 on a busy machine.
  await app.request("POST", app.s("/timeouts"), { script: 600000 });
  let have = 0;
  const anchors = {};
  for (const size of SIZES) {
    while (have < size) {
      const pages = [];
      for (let n = have + 1; n <= Math.min(size, have + 1000); n++) pages.push(page(n));
      const made = await app.invoke("docs_create_many", { workspaceId, pages, pictures: [] });
      if (!made.ok) throw new Error(JSON.stringify(made));
      have += pages.length;
    }
    await app.script("location.reload(); return null;");
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="sidebar"]') ? true : null`), 120000);
    // The dialog opens on the real key press, once the page listens for it.
    const open = () => app.script(`return document.querySelector(${JSON.stringify(input)}) ? true : null`);
    for (let tries = 0; !(await open()); tries++) {
      if (tries === 20) {
        await app.screenshot("bench-search-dialog");
        throw new Error("the search dialog did not open (e2e/out/bench-search-dialog.png)");
      }
      await press(app, [CONTROL, "k"]);
      await new Promise((r) => setTimeout(r, 500));
    }
    // The page's own start-up work (the tree, the launch passes) runs on after it shows; the first
    // size is every row's anchor, so each size is measured once frames come steadily again.
    await app.asyncScript(`const done = arguments[0];
      const until = performance.now() + 20000;
      let last = performance.now(), steady = 0;
      const frame = (now) => {
        steady = now - last < 40 ? steady + 1 : 0;
        last = now;
        if (steady >= 30 || now > until) done(null);
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);`);
    // The command calls the page makes, timed from the request to the whole answer read.
    await app.script(`window.__benchCalls = [];
      const plain = window.fetch;
      window.fetch = async (request, init) => {
        const url = String(request?.url ?? request);
        const at = performance.now();
        const answer = await plain(request, init);
        if (!url.includes("/__ipc/")) return answer;
        const bytes = (await answer.clone().arrayBuffer()).byteLength;
        window.__benchCalls.push([url.split("/__ipc/")[1], at, Math.round(performance.now() - at), bytes]);
        return answer;
      };
      return null;`);
    for (const [name, query] of QUERIES) {
      const times = [], backEnd = [];
      const phases = Object.fromEntries(PHASES.map(([phase]) => [phase, []]));
      for (let round = 0; round < Number(process.env.BENCH_ROUNDS ?? 4); round++) {
        const { ms, calls, steps } = await app.asyncScript(
          `const [css, query, done] = arguments;
           const field = document.querySelector(css);
           field.focus();
           field.select();
           document.execCommand("delete");
           const typed = () => {
             field.select();
             const start = performance.now();
             document.execCommand("insertText", false, query);
             const check = () => {
               if (!document.querySelector(".search-result")) return requestAnimationFrame(check);
               const ms = performance.now() - start;
               // The back end's share: the command calls made since the keystroke, as the page saw them.
               const calls = window.__benchCalls.filter(([, at]) => at >= start).map(([name, , took, bytes]) => [name, took, bytes]);
               window.__benchCalls = [];
               // The page's own steps, as it marks them, in ms after the keystroke.
               const steps = Object.fromEntries(performance.getEntriesByType("mark")
                 .filter((mark) => mark.name.startsWith("nuvel-search:") && mark.startTime >= start)
                 .map((mark) => [mark.name.slice("nuvel-search:".length), Math.round(mark.startTime - start)]));
               done({ ms, calls, steps });
             };
             check();
           };
           const cleared = () => (document.querySelector(".search-result") ? requestAnimationFrame(cleared) : typed());
           cleared();`,
          input,
          query,
        );
        if (process.env.BENCH_VERBOSE) console.log(name, round, ms.toFixed(0), JSON.stringify(calls), JSON.stringify(steps));
        // The first round also refolds the titles of the pages just made.
        if (round > 0) {
          times.push(ms - DEBOUNCE_MS);
          backEnd.push(calls.reduce((sum, [, d]) => sum + d, 0));
          const at = { keystroke: 0, ...steps, shown: ms };
          for (const [phase, from, to] of PHASES) if (at[from] !== undefined && at[to] !== undefined) phases[phase].push(at[to] - at[from]);
        }
      }
      const figure = median(times);
      anchors[name] ??= figure;
      const ratio = figure / Math.max(anchors[name], 1);
      console.log(
        `row: search dialog ${size} pages, ${name}, keystroke to first row after the ${DEBOUNCE_MS} ms pause: ` +
          `figure ${figure.toFixed(0)} ms, anchor ${anchors[name].toFixed(0)} ms (the same at ${SIZES[0]} pages), ` +
          `ratio ${ratio.toFixed(2)}; goal \u2264 100 ms and \u2264 1.3\u00D7: ${figure <= 100 && ratio <= 1.3 ? "met" : "MISSED"}; ` +
          `of it in command calls ${median(backEnd).toFixed(0)} ms; ` +
          `steps (median ms): ${PHASES.map(([phase]) => `${phase} ${phases[phase].length ? median(phases[phase]).toFixed(0) : "?"}`).join(", ")}`,
      );
    }
  }
});
