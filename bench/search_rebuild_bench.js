// The launch pass that rebuilds missing search texts, in a store of 10,000 realistic pages
// (BENCH_REBUILD_PAGES) made without them: from the reload to no page left without its text, in
// BENCH_RUNS fresh programs (median). The pass waits a fixed time after the launch and a gap
// before each run of pages; the anchor is those waits alone, so the ratio shows the pass's own work.
// BENCH_PROGRAM runs another build of the program.
import { App } from "../e2e/driver.js";
import { fillStore } from "./lib/realisticPages.js";

const PAGES = Number(process.env.BENCH_REBUILD_PAGES ?? 10_000);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
// As the page's pass has them: pages per run, the gap before each, the wait after the launch.
const PAGE_SIZE = 20;
const GAP_MS = 50;
const AFTER_LAUNCH_MS = 2000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function pending(app) {
  const r = await app.invoke("docs_body_text_pending", { version: 1, afterId: null, limit: -1 });
  if (!r.ok) throw new Error(JSON.stringify(r));
  return r.value.length;
}

async function once() {
  const app = await new App({ program: process.env.BENCH_PROGRAM || undefined }).start();
  try {
    await app.firstPage("Start page");
    await fillStore(app, PAGES, { withText: false });
    const due = await pending(app);
    // The pass of the program that made the pages may have begun on them already.
    if (due < PAGES / 2) throw new Error(`only ${due} pages lack their search text`);
    const start = performance.now();
    await app.script("location.reload(); return null;");
    await sleep(1000);
    while ((await pending(app)) > 0) {
      if (performance.now() - start > 600_000) throw new Error("the pass did not finish in 10 minutes");
      await sleep(250);
    }
    return { ms: performance.now() - start, due };
  } finally {
    await app.quit();
  }
}

const times = [];
let due = 0;
for (let run = 0; run < RUNS; run++) {
  const r = await once();
  times.push(r.ms);
  due = r.due;
  console.log(`search text rebuild, ${r.due} pages, run ${run + 1}: ${(r.ms / 1000).toFixed(1)} s`);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
const waits = AFTER_LAUNCH_MS + Math.ceil(due / PAGE_SIZE) * GAP_MS;
console.log(
  `search text rebuild at launch, ${due} pages without text: ${(median / 1000).toFixed(1)} s (median of ${RUNS}); ` +
    `the pass's waits alone ${(waits / 1000).toFixed(1)} s, ratio ${(median / waits).toFixed(2)}; ` +
    `${((median - waits) / due).toFixed(2)} ms a page beyond them`,
);
