// The program's memory in a store of 10,000 realistic pages (BENCH_MEMORY_PAGES): idle after the
// start, after 20 page switches (the anchor), after 200, then after minutes of typing
// (BENCH_TYPING_MINUTES, 10 by default). BENCH_PROGRAM runs another build of the program. Memory is the resident and proportional set size of the
// program's process and its web process, from /proc, summed.
import { readFileSync } from "node:fs";
import { App } from "../e2e/driver.js";
import { fillStore, random, roots, sentence } from "./lib/realisticPages.js";
import { pageId } from "./lib/store.js";
import { webProcessOf } from "./lib/proc.js";

const PAGES = Number(process.env.BENCH_MEMORY_PAGES ?? 10_000);
const SWITCHES = 200;
const ANCHOR_SWITCHES = 20;
const TYPING_MINUTES = Number(process.env.BENCH_TYPING_MINUTES ?? 10);
const GOAL_MIB = 40;
const EDITOR = '[data-testid="editor-content"]';
const MiB = 1024 * 1024;

// ---- Memory from /proc.
function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0) * 1024;
  return { rss: kb("Rss"), pss: kb("Pss") };
}

function measure(program) {
  const web = webProcessOf(program);
  const a = rollup(program);
  const b = rollup(web);
  return { programPss: a.pss, webPss: b.pss, pss: a.pss + b.pss, rss: a.rss + b.rss };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (bytes) => (bytes / MiB).toFixed(0);
const describe = (m) => `PSS ${mib(m.pss)} MiB (program ${mib(m.programPss)}, web ${mib(m.webPss)}), RSS ${mib(m.rss)} MiB`;

// Memory once the program is idle: a few seconds for timers, savers and the engine's own collection
// to run; the median of three looks a second apart.
async function settledMemory(app, program) {
  await app.settled(20000).catch(() => null);
  await sleep(5000);
  const looks = [];
  for (let i = 0; i < 3; i++) {
    looks.push(measure(program));
    await sleep(1000);
  }
  looks.sort((x, y) => x.pss - y.pss);
  return looks[1];
}

// Opens root page `n` from the sidebar as a person does: its row scrolled into view, clicked, and
// the page drawn.
async function switchTo(app, n) {
  const id = pageId(n);
  const ok = await app.asyncScript(
    `const [id, done] = arguments;
     let tries = 0;
     const step = () => {
       const row = document.querySelector('[data-testid="tree-row"][data-tree-row="' + id + '"]');
       if (row) {
         row.scrollIntoView({ block: "center" });
         row.click();
         return wait();
       }
       const any = document.querySelector('[data-testid="tree-row"]');
       let box = any?.parentElement;
       while (box && box.scrollHeight <= box.clientHeight + 1) box = box.parentElement;
       if (!box || ++tries > 2000) return done(false);
       box.scrollTop += box.clientHeight * 0.7;
       if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1 && tries % 50 === 0) box.scrollTop = 0;
       requestAnimationFrame(step);
     };
     const wait = () => {
       const e = document.querySelector('${EDITOR}');
       if (e && e.dataset.docId === id && e.getAttribute("contenteditable") === "true" && e.innerText.length > 200) done(true);
       else requestAnimationFrame(wait);
     };
     step();`,
    id,
  );
  if (!ok) throw new Error(`page ${n} was not found in the sidebar`);
}

// Types prose at a person's pace into the open page, with a new paragraph now and then, until
// `minutes` have passed.
async function typeFor(app, minutes) {
  await app.script(`document.querySelector(".ProseMirror").editor.chain().focus("end").run(); return null;`);
  const end = Date.now() + minutes * 60_000;
  let typed = 0;
  while (Date.now() < end) {
    const text = `${sentence()} `;
    const actions = [];
    for (const key of text) actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "pause", duration: 60 });
    if (random() < 0.2) actions.push({ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" });
    await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions }] });
    typed += text.length;
  }
  await app.request("DELETE", app.s("/actions")).catch(() => null);
  return typed;
}

function row(what, figure, anchor) {
  const delta = figure.pss - anchor.pss;
  console.log(
    `row: memory after ${what} (${PAGES} pages): figure ${delta >= 0 ? "+" : ""}${mib(delta)} MiB, ` +
      `anchor ${mib(anchor.pss)} MiB (after ${ANCHOR_SWITCHES} switches), ratio ${(figure.pss / anchor.pss).toFixed(2)}; ` +
      `goal ≤ +${GOAL_MIB} MiB: ${delta <= GOAL_MIB * MiB ? "met" : "MISSED"} (now ${describe(figure)})`,
  );
}

const app = await new App({ program: process.env.BENCH_PROGRAM || undefined }).start();
try {
  await app.firstPage("Start page");
  await fillStore(app, PAGES);
  // The store as a person finds it on the next start.
  await app.script("location.reload(); return null;");
  await sleep(500);
  await app.waitFor(() => app.script(`return document.querySelectorAll('[data-testid="tree-row"]').length > 20 ? true : null`), 120000);
  const program = app.appPid();
  if (!program) throw new Error("the program's process was not found");
  const idle = await settledMemory(app, program);
  console.log(`memory idle, ${PAGES} pages: ${describe(idle)}`);

  const order = roots(PAGES);
  for (let i = 0; i < ANCHOR_SWITCHES; i++) await switchTo(app, order[i % order.length]);
  const anchor = await settledMemory(app, program);
  console.log(`memory after ${ANCHOR_SWITCHES} switches: ${describe(anchor)}`);
  for (let i = ANCHOR_SWITCHES; i < SWITCHES; i++) await switchTo(app, order[i % order.length]);
  const switched = await settledMemory(app, program);
  row(`${SWITCHES} page switches`, switched, anchor);

  await switchTo(app, order[SWITCHES % order.length]);
  const typed = await typeFor(app, TYPING_MINUTES);
  const afterTyping = await settledMemory(app, program);
  row(`${TYPING_MINUTES} minutes of typing (${typed} characters) after them`, afterTyping, anchor);
  // The switches' own growth is in the row above; this is the typing's share alone.
  const typingShare = afterTyping.pss - switched.pss;
  console.log(`memory: the typing alone: ${typingShare >= 0 ? "+" : ""}${mib(typingShare)} MiB over its ${typed} characters (${((typingShare / 1024) / Math.max(1, typed)).toFixed(1)} KB each)`);
} finally {
  await app.quit();
}
