// Realistic Markdown notes, the same on every run: English prose over a vocabulary of tens of
// thousands of made-up words (a few common ones far more often, as in real text), Persian with
// affixes and zero-width non-joiners, headings, lists, tasks, links, quotes, code and tables.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

/** A small seeded generator: the same seed gives the same notes on every machine. */
export function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const COMMON = "the of and to in is that for it with as on was by at this be from or are an have not but which one all were we when there can more if out so said what up its about into than them only some time".split(" ");
const ONSETS = ["b", "br", "c", "ch", "cl", "d", "dr", "f", "fl", "g", "gr", "h", "j", "k", "l", "m", "n", "p", "pl", "pr", "r", "s", "sh", "sl", "st", "t", "th", "tr", "v", "w", "z", ""];
const NUCLEI = ["a", "e", "i", "o", "u", "ai", "ea", "ou", "io", "y"];
const CODAS = ["", "n", "r", "s", "t", "l", "m", "nd", "st", "ck", "ng", "rt"];
const PERSIAN_STEMS = ["کتاب", "خانه", "دانشگاه", "باغ", "درخت", "نامه", "شهر", "کار", "روز", "دوست", "زبان", "سفر", "آب", "گل", "راه", "دفتر", "پنجره", "کوه", "دریا", "خیابان"];
const PERSIAN_SUFFIXES = ["", "ها", "\u200cها", "\u200cهای", "ی", "\u200cای", "ش", "مان", "تان", "\u200cشان", "ترین"];
const PERSIAN_WORDS = ["این", "آن", "که", "را", "با", "از", "به", "در", "برای", "است", "بود", "می\u200cرود", "می\u200cخواهم", "نوشته\u200cام", "خواندیم", "و"];

/** The vocabulary: `size` distinct words built from syllables. */
export function vocabulary(size = 40000, random = seeded(7)) {
  const words = new Set();
  const pick = (list) => list[Math.floor(random() * list.length)];
  while (words.size < size) {
    let word = "";
    const syllables = 1 + Math.floor(random() * 4);
    for (let s = 0; s < syllables; s++) word += pick(ONSETS) + pick(NUCLEI) + pick(CODAS);
    if (word.length > 2) words.add(word);
  }
  return [...words];
}

export function noteMaker(seed = 1) {
  const random = seeded(seed);
  const words = vocabulary(40000, random);
  const int = (n) => Math.floor(random() * n);
  const pick = (list) => list[int(list.length)];
  // Rank-weighted draw: low ranks far more often, the long tail still reached.
  const word = () => (random() < 0.35 ? pick(COMMON) : words[Math.floor(words.length * random() ** 3)]);
  const sentence = (length) => {
    const parts = Array.from({ length }, word);
    parts[0] = parts[0][0].toUpperCase() + parts[0].slice(1);
    return `${parts.join(" ")}.`;
  };
  const inline = (n) => {
    const parts = [];
    for (let i = 0; i < n; i++) {
      const s = sentence(6 + int(12));
      switch (int(8)) {
        case 0:
          parts.push(s.replace(/ (\w+) /, " **$1** "));
          break;
        case 1:
          parts.push(s.replace(/ (\w+) /, " *$1* "));
          break;
        case 2:
          parts.push(s.replace(/ (\w+) /, " `$1` "));
          break;
        case 3:
          parts.push(s.replace(/ (\w+) /, ` [$1](https://example.org/${word()}/${int(1000)}) `));
          break;
        default:
          parts.push(s);
      }
    }
    return parts.join(" ");
  };
  const persian = () => {
    const parts = Array.from({ length: 8 + int(10) }, () => (random() < 0.5 ? pick(PERSIAN_WORDS) : pick(PERSIAN_STEMS) + pick(PERSIAN_SUFFIXES)));
    return `${parts.join(" ")}.`;
  };
  const block = () => {
    switch (int(10)) {
      case 0:
        return `## ${sentence(2 + int(4)).slice(0, -1)}`;
      case 1:
        return Array.from({ length: 2 + int(4) }, () => `- ${inline(1)}`).join("\n");
      case 2:
        return Array.from({ length: 2 + int(3) }, () => `- [${random() < 0.5 ? " " : "x"}] ${sentence(3 + int(6))}`).join("\n");
      case 3:
        return ["```js", `const ${pick(words)} = ${int(100)};`, `function ${pick(words)}(x) {`, `  return x * ${int(10)};`, "}", "```"].join("\n");
      case 4:
        return persian();
      case 5:
        return `> ${inline(1)}`;
      case 6:
        return ["| Name | Count |", "| --- | ---: |", ...Array.from({ length: 2 + int(3) }, () => `| ${word()} | ${int(500)} |`)].join("\n");
      case 7:
        return Array.from({ length: 2 + int(3) }, (_, i) => `${i + 1}. ${sentence(3 + int(8))}`).join("\n");
      default:
        return inline(2 + int(3));
    }
  };
  /** A note of about `bytes` characters with its title. */
  return (n, bytes = 2000) => {
    const title = `${sentence(2 + int(3)).slice(0, -1)} ${n}`;
    const day = new Date(Date.UTC(2024, 0, 1) + n * 3_600_000).toISOString();
    const parts = [`---\ntitle: ${title}\ncreated at: ${day}\nupdated at: ${day}\n---\n# ${title}`];
    let size = parts[0].length;
    while (size < bytes) {
      const text = block();
      parts.push(text);
      size += text.length + 2;
    }
    return { title, text: `${parts.join("\n\n")}\n` };
  };
}

/** `count` notes, files of a backup's channels: `channels/<channel>/<title>.md`, 100 to a channel. */
export function backupFiles(count, seed = 1) {
  const make = noteMaker(seed);
  return Array.from({ length: count }, (_, n) => {
    const { title, text } = make(n);
    return { path: `channels/Channel ${String(Math.floor(n / 100)).padStart(3, "0")}/${title}.md`, title, text };
  });
}

/** `files` written as a backup archive in a new folder under the temporary one: its folder and zip. */
export function writeBackupZip(files, prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  for (const file of files) {
    const path = join(dir, "backup", file.path);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, file.text);
  }
  const zip = join(dir, "backup.zip");
  execFileSync("python3", ["-c", "import shutil, sys; shutil.make_archive(sys.argv[1], 'zip', sys.argv[2])", zip.slice(0, -4), join(dir, "backup")]);
  return { dir, zip };
}
