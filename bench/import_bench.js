// The import of a backup archive of generated Markdown notes in the real program: from the press of
// Import (after the archive was chosen in the file dialog and the workspace named) to the first frame
// that shows the page tree with the new pages. The anchor is markdown-it's parse of the same files in
// node, in the same run. Medians of BENCH_IMPORT_RUNS runs (default 3); BENCH_IMPORT_NOTES sets the
// number of notes (default 1000).
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { App } from "../e2e/driver.js";
import { chooseInFileDialog } from "../e2e/fileDialog.js";
import { backupFiles, writeBackupZip } from "./lib/notes.js";

const NOTES = Number(process.env.BENCH_IMPORT_NOTES ?? 1000);
const RUNS = Number(process.env.BENCH_IMPORT_RUNS ?? (NOTES > 2000 ? 1 : 3));
// The goals: a second and a half and five times the parse for a thousand notes; for more, the time
// scaled with the count.
const GOAL_MS = 1500 * Math.max(1, NOTES / 1000);
const GOAL_RATIO = NOTES <= 1000 ? 5 : Infinity;
const REPORT_TITLE = "Slite Import Report";

const require = createRequire(new URL("../web/package.json", import.meta.url));
const MarkdownIt = require("markdown-it");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const files = backupFiles(NOTES);

function parseAll() {
  const markdown = new MarkdownIt({ html: true });
  const start = performance.now();
  for (const file of files) markdown.parse(file.text, {});
  return performance.now() - start;
}

const clickText = (app, text) =>
  app.script(`const b = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === arguments[0]); if (b) b.click(); return !!b;`, text);

// Processor time of the program's processes by thread name (the web process's painting, compiler
// and main threads apart), in ms: on a busy machine the clock says little of where the work went.
function cpuTimes(group) {
  const out = {};
  // Fields after the name: the process group third, user and system ticks (100 a second) 12th and 13th.
  const ticks = (path) => {
    const stat = readFileSync(path, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { group: Number(fields[2]), ms: (Number(fields[11]) + Number(fields[12])) * 10, name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) };
  };
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const one = ticks(`/proc/${pid}/stat`);
      if (one.group !== group) continue;
      out[one.name] = (out[one.name] ?? 0) + one.ms;
      if (one.name.startsWith("WebKitWebProces") || one.name === "nuvel")
        for (const tid of readdirSync(`/proc/${pid}/task`)) {
          const thread = ticks(`/proc/${pid}/task/${tid}/stat`);
          const key = `${one.name.slice(0, 3)}:${tid === pid ? "main" : thread.name}`;
          out[key] = (out[key] ?? 0) + thread.ms;
        }
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

async function importOnce(zip) {
  const app = new App({});
  await app.start();
  try {
    await app.firstWorkspace();
    await app.click('[data-testid="docs-add"]');
    await app.click('[data-testid="docs-add-slite"]');
    await app.waitFor(() => app.script(`return document.body.innerText.includes("Choose Slite backup")`));
    await clickText(app, "Choose Slite backup");
    chooseInFileDialog("Choose Slite backup", zip);
    await app.waitFor(() => app.script(`return document.body.innerText.includes("Name your workspace")`), 120000);
    await app.settled();
    if (process.env.BENCH_VERBOSE)
      await app.script(
        `const calls = (window.__benchCalls = {});
         const plain = window.fetch;
         window.fetch = (url, ...rest) => {
           const name = String(url).split("/__ipc/")[1] ?? "other";
           const start = performance.now();
           const done = () => { const c = (calls[name] ??= { n: 0, ms: 0 }); c.n++; c.ms += performance.now() - start; };
           const answer = plain(url, ...rest);
           answer.then(done, done);
           return answer;
         };
         return null;`,
      );
    // The clock starts with the press; it stops on the first frame where the import screen is gone
    // and the tree shows the new pages (the report page is the last one the import makes).
    const cpuBefore = process.env.BENCH_VERBOSE ? cpuTimes(app.proc.pid) : {};
    await app.script(
      `const mark = (window.__benchImport = { ms: null, frames: 0 });
       const button = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === "Import");
       const start = performance.now();
       button.click();
       const check = () => {
         mark.frames++;
         const drawn = !document.querySelector(".nuvel-fullscreen") && document.querySelector('[data-testid="tree-row"][data-title="${REPORT_TITLE}"]');
         if (drawn) mark.ms = performance.now() - start;
         else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);
       return null;`,
    );
    const mark = await app.waitFor(async () => {
      const state = await app.script(`return window.__benchImport`);
      return state.ms !== null ? state : null;
    }, 600000);
    if (process.env.BENCH_VERBOSE) {
      const spent = Object.entries(cpuTimes(app.proc.pid)).map(([name, ms]) => [name, ms - (cpuBefore[name] ?? 0)]);
      console.error("processor ms", JSON.stringify(Object.fromEntries(spent.filter(([, ms]) => ms > 0))));
    }
    const rows = await app.script(`return document.querySelectorAll('[data-testid="tree-row"]').length`);
    // The tree draws only the rows in view.
    if (rows < Math.min(NOTES, 5)) throw new Error(`only ${rows} rows in the tree after the import`);
    if (process.env.BENCH_VERBOSE) console.error(JSON.stringify(await app.script(`return window.__benchCalls ?? null`)));
    if (process.env.BENCH_VERBOSE) console.error(`import: ${mark.ms.toFixed(0)} ms, ${mark.frames} frames, ${rows} rows drawn`);
    return mark.ms;
  } catch (error) {
    await app.screenshot("import-bench-failed").catch(() => {});
    throw error;
  } finally {
    await app.stop();
  }
}

const { dir, zip } = writeBackupZip(files, "nuvel-import-bench-");
try {
  parseAll();
  const figures = [];
  const anchors = [];
  for (let run = 0; run < RUNS; run++) {
    anchors.push(parseAll());
    figures.push(await importOnce(zip));
  }
  const figure = median(figures);
  const anchor = median(anchors);
  const ratio = figure / anchor;
  const met = figure <= GOAL_MS && ratio <= GOAL_RATIO;
  console.log(
    `row: import of ${NOTES} Markdown notes (Xvfb), Import to tree drawn: figure ${figure.toFixed(0)} ms, anchor ${anchor.toFixed(0)} ms ` +
      `(markdown-it parse of the same files, in node), ratio ${ratio.toFixed(1)}; goal ≤ ${(GOAL_MS / 1000).toFixed(1)} s${GOAL_RATIO < Infinity ? ` and ≤ ${GOAL_RATIO}×` : ""}: ${met ? "met" : "MISSED"}`,
  );
} catch (error) {
  console.error(error);
  console.log(`row: import of ${NOTES} Markdown notes (Xvfb): failed to run`);
  process.exitCode = 1;
} finally {
  rmSync(dir, { recursive: true, force: true });
}
