// Opening a workspace of 10,000 pages (tree built and first drawn) and a 1 MB page in the editor,
// measured in the page of the real program; first, the program's start to an editable page at
// each store size.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { gunzipSync } from "node:zlib";
import { App, buildDir, withApp } from "../e2e/driver.js";
import * as Y from "../web/node_modules/yjs/dist/yjs.mjs";
import { EMPTY_STATE, pageId } from "./lib/store.js";

const PAGES = Number(process.env.BENCH_PAGES ?? 10_000);

// A page of about 1 MB of text: paragraphs of 200 characters.
function bigPageState() {
  const doc = new Y.Doc();
  const fragment = doc.getXmlFragment("default");
  const paragraphs = [];
  for (let i = 0; i < 5000; i++) {
    const p = new Y.XmlElement("paragraph");
    p.insert(0, [new Y.XmlText(`Paragraph ${i} `.padEnd(200, "lorem ipsum dolor sit amet "))]);
    paragraphs.push(p);
  }
  fragment.insert(0, paragraphs);
  return Buffer.from(Y.encodeStateAsUpdate(doc)).toString("base64");
}

// The real editing trace of a paper (every keystroke), replayed into one paragraph: a page whose Yjs
// state holds a quarter of a million items. Looked for beside the checkout or named by BENCH_DATA.
function traceFile() {
  const here = dirname(new URL(import.meta.url).pathname);
  const candidates = [process.env.BENCH_DATA, join(here, "../../shared/bench-data"), join(here, "../../../shared/bench-data")];
  for (const dir of candidates) if (dir && existsSync(join(dir, "automerge-paper.json.gz"))) return join(dir, "automerge-paper.json.gz");
  return null;
}

function traceState(file) {
  const trace = JSON.parse(gunzipSync(readFileSync(file)).toString("utf8"));
  const doc = new Y.Doc();
  const paragraph = new Y.XmlElement("paragraph");
  doc.getXmlFragment("default").insert(0, [paragraph]);
  const text = new Y.XmlText();
  paragraph.insert(0, [text]);
  for (const txn of trace.txns) {
    doc.transact(() => {
      for (const [at, deleted, inserted] of txn.patches) {
        if (deleted > 0) text.delete(at, deleted);
        if (inserted) text.insert(at, inserted);
      }
    });
  }
  return { state: Y.encodeStateAsUpdate(doc), end: trace.endContent.slice(-40) };
}

// The trace page is opened this many times (BENCH_OPEN_ROUNDS; more on a busy machine) and the
// median taken.
const OPEN_ROUNDS = Number(process.env.BENCH_OPEN_ROUNDS ?? 3);
const TRACE_GOAL_MS = 150;
const TRACE_GOAL_RATIO = 2;

// Where the time of opening a page goes, from the marks the page sets at each step.
const OPEN_PHASES = [
  ["the click's own work", "click", "handled"],
  ["read and transport after it", "handled", "read"],
  ["Yjs apply", "read", "applied"],
  ["editor and view made", "applied", "view"],
  ["until the draw step", "view", "drawing"],
  ["binding's conversion", "drawing", "converted"],
  ["view update and layout", "converted", "drawn"],
  ["until seen editable", "drawn", "editable"],
  ["until the next frame", "editable", "painted"],
];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const page = (n, extra = {}) => ({
  id: pageId(n), parentId: n > 100 && n % 10 ? pageId(n - (n % 10)) : null, title: `Page ${n}`, icon: null, iconSymbol: null,
  order: n, crdtStateB64: EMPTY_STATE, bodyText: "", bodyTextV: 1, bodyFold: "", foldVersion: 1, ...extra,
});

// The moment the kernel started the program, on the wall clock: its start in clock ticks after
// boot (/proc/<pid>/stat) set against the time since boot.
function processStartEpoch(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(fields.slice(fields.lastIndexOf(")") + 2).split(" ")[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - ticks / 100) * 1000;
}

// One round's steps on one clock, in ms after the process started: the program's own start trace
// (NUVEL_START_TRACE: native steps, each asset asked and each command's arrival) merged with the
// page's marks and navigation timing, moved onto the same origin.
function printStartTrace(stderr, page, started) {
  const steps = [];
  for (const line of stderr.split("\n")) {
    const m = /start \+([\d.]+) ms: (.*)/.exec(line);
    if (m) steps.push([Number(m[1]), m[2]]);
  }
  const at = (t) => page.origin + t - started;
  for (const e of page.entries) {
    steps.push([at(e.start), `page: ${e.name}`]);
    if (e.end) steps.push([at(e.end), `page: ${e.name} done`]);
  }
  const editable = page.origin + editableAt(page) - started;
  steps.push([editable, "page: editable"]);
  steps.sort((a, b) => a[0] - b[0]);
  for (const [t, what] of steps) if (t <= editable + 1) console.log(`  ${t.toFixed(0).padStart(6)} ms  ${what}`);
}

// The page's own part of the start, from its navigation to the first page editable, in steps
// named by the marks that end them (each in ms since the step before; a step whose mark is
// missing is left out and its time goes to the next).
const PAGE_STEPS = [
  ["main document answered", "main document answered"],
  ["main script parsed", "nuvel-start:evaluating"],
  ["modules evaluated", "nuvel-start:modules"],
  ["first render committed", "nuvel-start:rendered"],
  ["start chain to the page chosen", "nuvel-open:clicked"],
  ["page's state read", "nuvel-open:read"],
  ["Yjs apply", "nuvel-open:applied"],
  ["editor made", "nuvel-open:view"],
  ["until the draw step", "nuvel-open:drawing"],
  ["drawn", "nuvel-open:drawn"],
  ["until editable", "editable"],
];

// The moment the page was seen editable: the benchmark's own look, or, when that look came late
// (the driver gets in only once the page has loaded and is free), the page's mark of the frame
// after its first page was drawn, whichever is first.
function editableAt(seen) {
  const mark = (name) => seen.entries.find((e) => e.name === name)?.start;
  const drawn = mark("nuvel-open:drawn");
  const settled = mark("nuvel-start:settled");
  const looked = seen.at - seen.origin;
  return drawn !== undefined && settled !== undefined && settled >= drawn ? Math.min(looked, settled) : looked;
}

function pageSteps(seen) {
  const time = new Map(seen.entries.map((e) => [e.name, e.start]));
  time.set("editable", editableAt(seen));
  const out = {};
  let before = time.get("navigation") ?? 0;
  for (const [label, mark] of PAGE_STEPS) {
    const t = time.get(mark);
    if (t === undefined) continue;
    out[label] = t - before;
    before = t;
  }
  return out;
}

// Process start to the last open page editable (its text accepting keys; see editableAt), the
// program quit between rounds as a person quits it. The anchor is a bare web view's first frame
// (bench/bare_start.cpp), a round of it beside each of the program's. BENCH_START_TRACE=1 prints
// one round's steps (the first, or the one BENCH_TRACE_ROUND counts from 0) and the page's part in
// steps (medians over the rounds); BENCH_START_ROUNDS sets the rounds (3 by default).
const START_GOAL_RATIO = 1.2;
const START_TRACE = process.env.BENCH_START_TRACE === "1";
const START_ROUNDS = Number(process.env.BENCH_START_ROUNDS ?? 3);
const TRACE_ROUND = Number(process.env.BENCH_TRACE_ROUND ?? 0);
async function startRow(size) {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Start page");
    const opened = await first.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId ?? null`);
    const workspaceId = (await first.invoke("docs_lookup", { ids: [opened] })).value[0].workspaceId;
    for (let from = 1; from <= size; from += 1000) {
      const pages = [];
      for (let n = from; n < from + 1000 && n <= size; n++) pages.push(page(n));
      const made = await first.invoke("docs_create_many", { workspaceId, pages, pictures: [] });
      if (!made.ok) throw new Error(JSON.stringify(made));
    }
  } finally {
    await first.quit();
  }
  const totals = [];
  const natives = [];
  const steps = [];
  const bares = [];
  try {
    for (let round = 0; round < START_ROUNDS; round++) {
      // Each of the program's rounds beside one of the bare window's, so that a machine busier
      // for a while weighs on both alike.
      const bare = bareRound();
      if (bare) bares.push(bare);
      const app = await new App({ home, env: START_TRACE ? { NUVEL_START_TRACE: "1" } : {} }).start();
      try {
        const pid = app.appPid();
        if (!pid) throw new Error("the program's process was not found");
        const started = processStartEpoch(pid);
        const seen = await app.asyncScript(
          `const done = arguments[0];
           const asked = performance.now();
           const check = () => {
             const e = document.querySelector('[data-testid="editor-content"]');
             const editable = e && (e.isContentEditable || e.querySelector('[contenteditable="true"]'));
             if (!editable) return requestAnimationFrame(check);
             const [nav] = performance.getEntriesByType("navigation");
             const entries = [
               ...(nav ? [{ name: "navigation", start: nav.startTime }, { name: "main document answered", start: nav.responseEnd },
                          { name: "DOMContentLoaded", start: nav.domContentLoadedEventStart }, { name: "load", start: nav.loadEventStart }] : []),
               { name: "benchmark looks", start: asked },
               ...performance.getEntriesByType("mark").map((m) => ({ name: m.name, start: m.startTime })),
               ...performance.getEntriesByType("paint").map((p) => ({ name: p.name, start: p.startTime })),
             ];
             done({ at: performance.timeOrigin + performance.now(), origin: performance.timeOrigin, entries });
           };
           check();`,
        );
        if (START_TRACE && round === TRACE_ROUND) {
          await new Promise((r) => setTimeout(r, 200));
          console.log(`start trace (${size} pages), ms after the process started:`);
          printStartTrace(app.stderr, seen, started);
        }
        totals.push(seen.origin + editableAt(seen) - started);
        natives.push(seen.origin - started);
        steps.push(pageSteps(seen));
      } finally {
        await app.quit();
      }
    }
  } finally {
    new App({ home }).remove();
  }
  if (START_TRACE) {
    console.log(`the page's part (${size} pages), ms per step, median of ${steps.length} rounds:`);
    for (const [label] of PAGE_STEPS) {
      const values = steps.map((s) => s[label]).filter((v) => v !== undefined);
      if (values.length) console.log(`  ${median(values).toFixed(0).padStart(6)} ms  ${label}  (${values.map((v) => v.toFixed(0)).join(", ")})`);
    }
  }
  const figure = median(totals);
  const bare = bares.length ? { navigation: median(bares.map((b) => b.navigation)), frame: median(bares.map((b) => b.frame)) } : null;
  const native = `the program's navigation ${median(natives).toFixed(0)} ms after its start`;
  if (!bare) {
    console.log(`row: start to an editable page (${size} pages, Xvfb): figure ${figure.toFixed(0)} ms, anchor ? (bench/bare_start not built; ${native}); goal ≤ ${START_GOAL_RATIO}×: ?`);
    return;
  }
  const ratio = figure / bare.frame;
  console.log(
    `row: start to an editable page (${size} pages, Xvfb): figure ${figure.toFixed(0)} ms, ` +
      `anchor ${bare.frame.toFixed(0)} ms (a bare web view's first frame of a one-line page; its navigation ${bare.navigation.toFixed(0)} ms, ${native}), ` +
      `ratio ${ratio.toFixed(2)}; goal ≤ ${START_GOAL_RATIO}×: ${ratio <= START_GOAL_RATIO ? "met" : "MISSED"}`,
  );
}

// The platform's own start on this machine (bench/bare_start.cpp, built with the benchmarks): a
// window with a bare web view, in a fresh home and session bus as the program's rounds are. One
// round's times, or null when it is not built or failed.
// As the program decides: software GL asked for, or no GPU's render node.
const paintsOnCpu = () =>
  !["", "0"].includes(process.env.LIBGL_ALWAYS_SOFTWARE ?? "") ||
  !(existsSync("/dev/dri") && readdirSync("/dev/dri").some((name) => name.startsWith("renderD")));
function bareRound() {
  const program = join(buildDir, "bare_start");
  if (!existsSync(program)) return null;
  const home = mkdtempSync(join(tmpdir(), "nuvel-bare-"));
  try {
    const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(home, "run"), XDG_CACHE_HOME: join(home, ".cache"),
                  XDG_DATA_HOME: join(home, ".local/share"), XDG_CONFIG_HOME: join(home, ".config") };
    // Painted as the program paints here.
    if (paintsOnCpu()) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ??= "1";
    mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    const out = execFileSync("dbus-run-session", ["--", program], { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 60_000 });
    const m = /navigation (\d+) script \d+ frame (\d+)/.exec(out);
    return m ? { navigation: Number(m[1]), frame: Number(m[2]) } : null;
  } catch {
    return null;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

// BENCH_START_SIZES= (empty): no start rows, for measuring the page-open rows alone.
const START_SIZES = (process.env.BENCH_START_SIZES ?? process.env.BENCH_SIZES ?? "1000,10000").split(",").filter(Boolean).map(Number);
for (const size of START_SIZES) await startRow(size);
// BENCH_START_ONLY=1: the start rows alone, for measuring start-up changes.
if (process.env.BENCH_START_ONLY === "1") process.exit(0);

// The program's trace marks each command's arrival and answer, so the read line can tell the read
// command's own time from the channel's.
await withApp({ env: { NUVEL_START_TRACE: "1" } }, async (app) => {
  await app.type("input", "Bench");
  await app.click("button[type=submit]");
  // A first workspace comes with a first page.
  const first = await app.waitFor(() => app.script(`return document.querySelector('[data-testid="tree-row"]')?.dataset.treeRow`));
  const workspaceId = (await app.invoke("docs_lookup", { ids: [first] })).value[0].workspaceId;

  for (let start = 1; start <= PAGES; start += 1000) {
    const pages = [];
    for (let n = start; n < start + 1000 && n <= PAGES; n++) pages.push(page(n));
    const made = await app.invoke("docs_create_many", { workspaceId, pages, pictures: [] });
    if (!made.ok) throw new Error(JSON.stringify(made));
  }
  const big = await app.invoke("docs_create_many", { workspaceId, pages: [page(PAGES + 1, { parentId: null, order: -1, title: "Big page", crdtStateB64: bigPageState() })], pictures: [] });
  if (!big.ok) throw new Error(JSON.stringify(big));

  const opens = [];
  for (let round = 0; round < 3; round++) {
    await app.script("location.reload(); return null;");
    await new Promise((r) => setTimeout(r, 200));
    const ms = await app.waitFor(
      () => app.script(`return document.querySelectorAll('[data-testid="tree-row"]').length > 20 ? performance.now() : null`),
      60000,
    );
    opens.push(ms);
  }
  opens.sort((a, b) => a - b);
  console.log(`workspace of ${PAGES} pages: page load to tree drawn ${opens[1].toFixed(0)} ms (median of 3)`);

  const editor = [];
  const rowDrawn = (id) => app.waitFor(() => app.script(`return document.querySelector('[data-tree-row="${id}"]') ? true : null`), 60000);
  for (let round = 0; round < 3; round++) {
    await rowDrawn(pageId(PAGES + 1));
    if (round > 0) {
      await app.click(`[data-testid="tree-row"][data-tree-row="${first}"]`);
      await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId === arguments[0]`, first));
    }
    const ms = await app.asyncScript(
      `const [id, done] = arguments;
       let start = 0;
       // The tree may redraw its rows while it settles: the clock starts at the click.
       const click = () => {
         const row = document.querySelector('[data-testid="tree-row"][data-tree-row="' + id + '"]');
         if (!row) return requestAnimationFrame(click);
         start = performance.now();
         row.click();
         check();
       };
       const check = () => {
         const e = document.querySelector('[data-testid="editor-content"]');
         if (e && e.dataset.docId === id && e.innerText.includes("Paragraph 4999")) done(performance.now() - start);
         else requestAnimationFrame(check);
       };
       click();`,
      pageId(PAGES + 1),
    );
    editor.push(ms);
  }
  editor.sort((a, b) => a - b);
  console.log(`1 MB page: click to text drawn ${editor[1].toFixed(0)} ms (median of 3)`);

  const file = traceFile();
  if (!file) {
    console.log("row: trace page open: skipped (automerge-paper.json.gz not found; set BENCH_DATA)");
    return;
  }
  const trace = traceState(file);
  const traceId = pageId(PAGES + 2);
  const made = await app.invoke("docs_create_many", {
    workspaceId,
    pages: [page(PAGES + 2, { parentId: null, order: -2, title: "Trace page", crdtStateB64: Buffer.from(trace.state).toString("base64") })],
    pictures: [],
  });
  if (!made.ok) throw new Error(JSON.stringify(made));
  await app.script("location.reload(); return null;");
  await app.waitFor(() => app.script(`return document.querySelector('[data-tree-row="${traceId}"]') ? true : null`), 60000);
  const applies = [];
  for (let round = 0; round < 3; round++) {
    const start = performance.now();
    Y.applyUpdate(new Y.Doc(), trace.state);
    applies.push(performance.now() - start);
  }
  // The page's bytes alone, asked as the page asks them and received whole, with nothing else to do;
  // beside them the read command's own time, from the program's marks, and an empty page's read
  // alone: what the channel costs whatever it carries.
  const readAlone = async (id) => {
    const from = app.stderr.length;
    const ms = await app.asyncScript(
      `const [id, done] = arguments;
       const start = performance.now();
       const headers = { "x-nuvel-invoke-key": window.__NUVEL_IPC__.key, "content-type": "application/octet-stream", "x-nuvel-doc": id, "x-nuvel-hold": "0" };
       fetch("nuvel://localhost/__ipc/ydoc_read", { method: "POST", headers, body: new Uint8Array(0) })
         .then((answer) => answer.arrayBuffer())
         .then((bytes) => done({ ms: performance.now() - start, size: bytes.byteLength }), (error) => done(String(error)));`,
      id,
    );
    if (typeof ms?.ms !== "number") throw new Error(`reading page ${id} failed: ${ms}`);
    const answered = `command answered: ydoc_read (${ms.size} bytes)`;
    await app.waitFor(() => (app.stderr.indexOf(answered, from) >= 0 ? true : null), 5000);
    // The answer's mark, and the last arrival before it.
    let arrived = null;
    let command = null;
    for (const line of app.stderr.slice(from).split("\n")) {
      const m = /start \+([\d.]+) ms: (.*)/.exec(line);
      if (!m) continue;
      if (m[2] === "command: ydoc_read") arrived = Number(m[1]);
      else if (m[2] === answered && arrived !== null) {
        command = Number(m[1]) - arrived;
        break;
      }
    }
    return { ms: ms.ms, command };
  };
  const traceOpens = [];
  const phases = Object.fromEntries(OPEN_PHASES.map(([phase]) => [phase, []]));
  for (let round = 0; round < OPEN_ROUNDS; round++) {
    await app.click(`[data-testid="tree-row"][data-tree-row="${first}"]`);
    await app.waitFor(() => app.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId === arguments[0]`, first));
    await rowDrawn(traceId);
    const { ms, steps } = await app.asyncScript(
      `const [id, end, done] = arguments;
       let start = 0;
       let handled = 0;
       const click = () => {
         const row = document.querySelector('[data-testid="tree-row"][data-tree-row="' + id + '"]');
         if (!row) return requestAnimationFrame(click);
         start = performance.now();
         row.click();
         // The page switch the click set off (the tree, the page left) runs before it returns.
         handled = performance.now() - start;
         check();
       };
       const check = () => {
         const e = document.querySelector('[data-testid="editor-content"]');
         const editable = e && e.dataset.docId === id && e.getAttribute("contenteditable") === "true";
         if (!editable || !e.innerText.includes(end)) return requestAnimationFrame(check);
         const ms = performance.now() - start;
         // The page's own steps, as it marks them, in ms after the click; then the frame that shows it.
         const steps = Object.fromEntries(performance.getEntriesByType("mark")
           .filter((mark) => mark.name.startsWith("nuvel-open:") && mark.startTime >= start)
           .map((mark) => [mark.name.slice("nuvel-open:".length), mark.startTime - start]));
         requestAnimationFrame(() => setTimeout(() => done({ ms, steps: { ...steps, handled, editable: ms, painted: performance.now() - start } })));
       };
       click();`,
      traceId,
      trace.end,
    );
    if (process.env.BENCH_VERBOSE) console.log("trace open", round, ms.toFixed(0), JSON.stringify(steps));
    traceOpens.push(ms);
    const at = { click: 0, ...steps };
    for (const [phase, from, to] of OPEN_PHASES) if (at[from] !== undefined && at[to] !== undefined) phases[phase].push(at[to] - at[from]);
  }
  // Measured once the opens are done: just after the reload the page's own start work shares its
  // thread with the bytes arriving, and the read takes twice as long.
  const reads = [];
  const commands = [];
  const emptyReads = [];
  for (let round = 0; round < OPEN_ROUNDS; round++) {
    const read = await readAlone(traceId);
    reads.push(read.ms);
    if (read.command !== null) commands.push(read.command);
    emptyReads.push((await readAlone(pageId(1))).ms);
  }
  // The browser alone laying out the page's text as the editor styles it, in a copy beside the
  // editor (never inside it, where the editor would take the copy for an edit).
  const layouts = [];
  for (let round = 0; round < OPEN_ROUNDS; round++) {
    layouts.push(
      await app.script(
        `const shown = document.querySelector('[data-testid="editor-content"] p');
         const copy = document.createElement("div");
         copy.className = shown.parentElement.className;
         copy.contentEditable = "true";
         copy.setAttribute("aria-hidden", "true");
         copy.append(shown.cloneNode(true));
         document.querySelector(".nuvel-page").append(copy);
         const start = performance.now();
         const height = copy.firstChild.offsetHeight;
         const ms = performance.now() - start;
         copy.remove();
         if (height !== shown.offsetHeight) throw new Error("the copy is laid out unlike the page: " + height + " against " + shown.offsetHeight);
         return ms;`,
      ),
    );
  }
  const figure = median(traceOpens);
  const anchor = median(applies);
  const ratio = figure / anchor;
  console.log(
    `row: trace page open (${(trace.state.length / 1024).toFixed(0)} KB state), click to editable: figure ${figure.toFixed(0)} ms, ` +
      `anchor ${anchor.toFixed(0)} ms (Yjs alone applying it, in node), ratio ${ratio.toFixed(2)}; ` +
      `goal ≤ ${TRACE_GOAL_MS} ms and ≤ ${TRACE_GOAL_RATIO}×: ${figure <= TRACE_GOAL_MS && ratio <= TRACE_GOAL_RATIO ? "met" : "MISSED"}; ` +
      `steps (median ms): ${OPEN_PHASES.map(([phase]) => `${phase} ${phases[phase].length ? median(phases[phase]).toFixed(0) : "?"}`).join(", ")}; ` +
      `the browser laying out the text alone ${median(layouts).toFixed(0)} ms, ` +
      `the page's bytes read alone ${median(reads).toFixed(0)} ms (the read command itself ` +
      `${commands.length ? median(commands).toFixed(1) : "?"} ms; an empty page read alone ${median(emptyReads).toFixed(0)} ms)`,
  );
});
