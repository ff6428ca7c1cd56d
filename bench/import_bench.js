// The backup-archive import of 1,000 Markdown notes against a plain markdown-it render of the same
// files: the page-side work (conversion, page states, search text, batched writes) runs in Vitest's
// test DOM with the back end in memory, so the ratio speaks for the page's share of an import.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";

const web = join(dirname(new URL(import.meta.url).pathname), "..", "web");
const run = spawnSync("npx", ["vitest", "bench", "--run", "src/markdown/importArchive.bench.ts"], { cwd: web, encoding: "utf8", env: { ...process.env, NO_COLOR: "1" } });
const row = `${run.stdout}\n${run.stderr}`.split("\n").find((line) => line.startsWith("row: "));
if (!row) {
  console.log(run.stdout, run.stderr);
  console.log("row: import of 1000 Markdown notes: failed to run");
  process.exit(1);
}
console.log(row);
