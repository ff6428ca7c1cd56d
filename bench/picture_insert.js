// Inserting big pictures into a page of the real program: a 6000 x 4000 camera JPEG and 8000 x 8000
// JPEG and PNG pictures, pasted as files, from the paste until the narrowed picture is drawn in the
// page, against vipsthumbnail narrowing the same file to the same width in the same run. While each
// picture is on its way the page's frames are watched: the longest gap between two of them is the
// longest the page's thread was held. The program's peak memory is watched too: each process's
// high-water mark is reset before the paste and read once the picture is drawn (the web view's part
// includes drawing the narrowed picture, a bitmap of its own). The pictures are made by the native
// benchmark's generator.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, buildDir } from "../e2e/driver.js";
import { webProcessOf } from "./lib/proc.js";

const ROUNDS = Number(process.env.BENCH_PICTURE_ROUNDS ?? 3);
const EDITOR = '[data-testid="editor-content"]';
const CHUNK = 4 * 1024 * 1024;
const STALL_GOAL_MS = 100;
const PICTURES = [
  { file: "camera-6000x4000.jpg", what: "6000 x 4000 camera JPEG", type: "image/jpeg", ratioGoal: 2, idleGoalMs: 1000 },
  { file: "big-8000x8000.jpg", what: "8000 x 8000 JPEG", type: "image/jpeg", goalMs: 2000, megapixels: 64, kind: "JPEG" },
  { file: "big-8000x8000.png", what: "8000 x 8000 PNG", type: "image/png", goalMs: 2000, megapixels: 64, kind: "PNG" },
];

const MiB = 1024 * 1024;
// 2000 x 2000 pixels of 4 bytes: the 64-megapixel pictures narrowed.
const SCALED_BITMAP = 2000 * 2000 * 4;
const MEMORY_GOAL_RATIO = 2;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const verdict = (ok) => (ok ? "met" : "MISSED");

function onPath(name) {
  const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim() : null;
}

function vipsMs(vips, input, output) {
  const start = process.hrtime.bigint();
  execFileSync(vips, [input, "-s", "2000x", "-o", `${output}[Q=90]`], { stdio: "ignore" });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const statusBytes = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? NaN) * 1024;

/** Resets each process's peak to where it stands now; `added()` then answers how far each rose above it. */
function watchPeaks(pids) {
  const before = pids.map((pid) => {
    writeFileSync(`/proc/${pid}/clear_refs`, "5");
    return statusBytes(pid, "VmRSS");
  });
  return { added: () => pids.map((pid, at) => Math.max(0, statusBytes(pid, "VmHWM") - before[at])) };
}

const generator = join(buildDir, "pictures_bench");
if (!existsSync(generator)) {
  console.log("picture insert: pictures_bench is not built (make bench builds it); no rows");
  process.exit(0);
}
const folder = mkdtempSync(join(tmpdir(), "nuvel-picture-insert-"));
const vips = onPath("vipsthumbnail");
try {
  execFileSync(generator, ["--write-big-pictures", folder]);
  for (const picture of PICTURES) {
    // Each picture in a program of its own, so that memory an earlier one left in the heap does not
    // hide what this one takes.
    const app = await new App().start();
    try {
      await app.request("POST", app.s("/timeouts"), { script: 300_000 });
      await app.firstPage("Photos");
      await app.click(EDITOR);
      const program = app.appPid();
      const web = webProcessOf(program);
      await insertRows(app, picture, program, web);
    } finally {
      await app.stop();
    }
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}

async function insertRows(app, picture, program, web) {
  const path = join(folder, picture.file);
  const bytes = readFileSync(path);
  // The file is handed to the page in pieces before any timing starts.
  await app.script(`window.__pictureParts = []; return null;`);
  for (let at = 0; at < bytes.length; at += CHUNK) {
    await app.script(`window.__pictureParts.push(Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))); return null;`, bytes.subarray(at, at + CHUNK).toString("base64"));
  }
  await app.script(`window.__pictureFile = new File(window.__pictureParts, arguments[0], { type: arguments[1] }); window.__pictureParts = null; return null;`, picture.file, picture.type);
  const inserted = [];
  const stalls = [];
  const idles = [];
  const narrowed = [];
  const peaks = [];
  for (let round = 0; round < ROUNDS; round++) {
    const peak = watchPeaks([program, web]);
    const run = await app.asyncScript(
      `const [selector, done] = arguments;
       const editor = document.querySelector(".ProseMirror").editor;
       editor.commands.clearContent(true);
       editor.commands.focus();
       // Frames are watched for a second before the paste too: the longest gap of an idle page on
       // this machine, so a loaded machine's own stalls can be told from the insert's.
       let last = 0;
       let longest = 0;
       let running = true;
       const frame = (now) => {
         if (last) longest = Math.max(longest, now - last);
         last = now;
         if (running) requestAnimationFrame(frame);
       };
       setTimeout(() => requestAnimationFrame(frame), 300);
       setTimeout(() => {
         const idle = longest;
         longest = 0;
         const root = document.querySelector(selector);
         const start = performance.now();
         const drawn = (img) =>
           requestAnimationFrame(() => {
             const ms = performance.now() - start;
             running = false;
             longest = Math.max(longest, performance.now() - last);
             done({ ms, longest, idle, width: img.naturalWidth });
           });
         const watch = () => {
           const img = root.querySelector("img");
           if (img && img.complete && img.naturalWidth > 0) drawn(img);
           else if (img) img.addEventListener("load", () => drawn(img), { once: true });
           else setTimeout(watch, 5);
         };
         const data = new DataTransfer();
         data.items.add(window.__pictureFile);
         editor.view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
         watch();
       }, 1300);`,
      EDITOR,
    );
    if (run.width !== 2000) throw new Error(`the ${picture.what} was drawn ${run.width} wide, not narrowed to 2000`);
    peaks.push(peak.added());
    inserted.push(run.ms);
    stalls.push(run.longest);
    idles.push(run.idle);
    if (vips) narrowed.push(vipsMs(vips, path, join(folder, "thumb.jpg")));
  }
  const figure = median(inserted);
  const stall = median(stalls);
  const size = `${(bytes.length / 1e6).toFixed(1)} MB`;
  const stallText =
    `longest gap between frames meanwhile ${stall.toFixed(0)} ms, in an idle second before it ${median(idles).toFixed(0)} ms ` +
    `(goal ≤ ${STALL_GOAL_MS} ms: ${verdict(stall <= STALL_GOAL_MS)})`;
  const goals = [];
  let anchorText = "anchor none (vipsthumbnail is not installed)";
  if (vips) {
    const anchor = median(narrowed);
    const ratio = figure / anchor;
    anchorText = `anchor ${anchor.toFixed(0)} ms (vipsthumbnail to 2000 wide, same file), ratio ${ratio.toFixed(2)}`;
    if (picture.ratioGoal) goals.push(`goal ≤ ${picture.ratioGoal}×: ${verdict(ratio <= picture.ratioGoal)}`);
  }
  if (picture.idleGoalMs) goals.push(`goal ≤ ${picture.idleGoalMs} ms on an idle machine: ${verdict(figure <= picture.idleGoalMs)}`);
  if (picture.goalMs) goals.push(`goal ≤ ${picture.goalMs} ms: ${verdict(figure <= picture.goalMs)}`);
  console.log(
    `row: insert a ${picture.what} (${size}) into a page (Xvfb), paste to the narrowed picture drawn: figure ${figure.toFixed(0)} ms (${stallText}; median of ${ROUNDS}), ` +
      `${anchorText}; ${goals.join("; ")}`,
  );
  if (picture.megapixels === 64) {
    // The most any round added: a later round may reuse memory an earlier one left in the heap.
    const worst = peaks.reduce((a, b) => (a[0] + a[1] >= b[0] + b[1] ? a : b));
    const added = worst[0] + worst[1];
    const ratio = added / SCALED_BITMAP;
    console.log(
      `row: peak memory added inserting a 64-megapixel ${picture.kind} into a page (Xvfb, back end and web view): figure ${(added / MiB).toFixed(1)} MB ` +
        `(back end ${(worst[0] / MiB).toFixed(1)} MB, web view ${(worst[1] / MiB).toFixed(1)} MB; the file itself ${(bytes.length / MiB).toFixed(1)} MB; worst of ${ROUNDS}), ` +
        `anchor ${(SCALED_BITMAP / MiB).toFixed(1)} MB (its narrowed bitmap), ratio ${ratio.toFixed(2)}; goal ≤ ${MEMORY_GOAL_RATIO}×: ${verdict(ratio <= MEMORY_GOAL_RATIO)}`,
    );
  }
}
