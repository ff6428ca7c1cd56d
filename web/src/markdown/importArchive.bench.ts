// @vitest-environment happy-dom
// The backup-archive import of 1,000 notes of about 2 KB (pages, search text and the writes, against
// a back end in memory) beside a plain markdown-it render of the same files. Prints one line:
// figure, anchor, ratio. Run: cd web && npx vitest bench --run src/markdown/importArchive.bench.ts
import { bench } from "vitest";
import MarkdownIt from "markdown-it";
import { useVault } from "../vault/vault";
import { fakeFiles } from "./fakeFiles";

// The archive import's own module, whatever its file is called.
const archive = Object.values(import.meta.glob<typeof import("./importDoc") & Record<string, unknown>>("./*Import.ts", { eager: true }))[0]!;
const prepare = archive.prepareSliteImport as (zip: string) => Promise<unknown>;
const run = archive.runSliteImport as (options: { prepared: unknown }) => Promise<unknown>;

const NOTES = 1000;
const WORDS = "the plan for the week starts on monday with a long walk and ends with tea at four".split(" ");
const sentence = (seed: number, length: number) => Array.from({ length }, (_, i) => WORDS[(seed * 7 + i * 3) % WORDS.length]).join(" ");

// About 2 KB each: headings, paragraphs with marks and links, a task list, a quote, code and a table.
function note(n: number): string {
  return [
    `# Note ${n}`,
    "",
    `${sentence(n, 30)} with **bold**, *emphasis*, \`code\` and a [link](https://example.com/${n}).`,
    "",
    "## Details",
    "",
    sentence(n + 1, 60),
    "",
    `- [ ] ${sentence(n + 2, 6)}`,
    `- [x] ${sentence(n + 3, 6)}`,
    "",
    `> ${sentence(n + 4, 20)}`,
    "",
    "```js",
    `const note = ${n};`,
    "```",
    "",
    "| Day | Plan |",
    "|---|---|",
    `| Monday | ${sentence(n + 5, 5)} |`,
    `| Friday | ${sentence(n + 6, 5)} |`,
    "",
    sentence(n + 7, 50),
    "",
  ].join("\n");
}

const files = Array.from({ length: NOTES }, (_, n) => note(n));
const tree: Record<string, string> = {};
files.forEach((text, n) => (tree[`channels/Notes ${Math.floor(n / 100)}/Note ${n}.md`] = text));

async function importOnce(): Promise<number> {
  useVault.setState({ activeWorkspaceId: "W1", workspaceDir: "/data/workspaces/W1", documents: [], reloadDocuments: async () => {}, selectDoc: async () => {} });
  const fake = fakeFiles({ "/in/backup.zip": "zip" }, { zip: tree });
  try {
    const start = performance.now();
    await run({ prepared: await prepare("/in/backup.zip") });
    return performance.now() - start;
  } finally {
    fake.uninstall();
  }
}

function renderOnce(): number {
  const markdown = new MarkdownIt({ html: true });
  const start = performance.now();
  for (const text of files) markdown.render(text);
  return performance.now() - start;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const silent = console.info;
console.info = () => {};
renderOnce();
await importOnce();
const imports: number[] = [];
const renders: number[] = [];
for (let round = 0; round < 3; round++) {
  renders.push(renderOnce());
  imports.push(await importOnce());
}
console.info = silent;
const figure = median(imports);
const anchor = median(renders);
console.log(
  `row: import of ${NOTES} Markdown notes (~2 KB) through the backup-archive import, page-side work in the test DOM against a back end in memory: ` +
    `figure ${figure.toFixed(0)} ms, anchor ${anchor.toFixed(0)} ms (markdown-it render of the same files), ratio ${(figure / anchor).toFixed(2)} (goal <= 10)`,
);

bench("measured above", () => {}, { iterations: 1, time: 0 });
