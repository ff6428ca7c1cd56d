// Every class name of ours that the code puts on an element has a rule in some stylesheet, or is
// named as a hook only in the end-to-end visual check, so a panel cannot ship without its look.
import { describe, expect, it } from "vitest";
import { readFileSync, readdirSync } from "node:fs";

const sources = import.meta.glob<string>(["/src/**/*.{ts,tsx}", "!/src/**/*.test.{ts,tsx}"], { eager: true, query: "?raw", import: "default" });
// Read from disk: the test run hands stylesheets to the code as empty modules.
const SRC = new URL("../../", import.meta.url);
const sheets = readdirSync(SRC, { recursive: true, encoding: "utf8" })
  .filter((path) => path.endsWith(".css"))
  .map((path) => readFileSync(new URL(path, SRC), "utf8"));

// Strings of ours that are not class names: names of symbols, ids, workers and storage keys.
const NOT_A_CLASS = /(Symbol\(|\bid=|\bid: |\bname: |storageKey: )["'`]$/;

/** The class names (and, for names built at run time, their fixed prefixes) a source file sets. */
function classNamesIn(source: string): { names: Set<string>; prefixes: Set<string> } {
  const names = new Set<string>();
  const prefixes = new Set<string>();
  // Not part of a longer name: headers (x-nuvel-), custom properties (--nuvel-), data attributes,
  // fragment ids (#) and selectors (.) only refer to names set elsewhere.
  for (const match of source.matchAll(/(?<![\w\-#./])nuvel-[a-z0-9]+(?:-{1,2}[a-z0-9]+)*(-{1,2}(?=\$\{))?/g)) {
    if (NOT_A_CLASS.test(source.slice(Math.max(0, match.index - 16), match.index))) continue;
    if (match[1]) prefixes.add(match[0]);
    // A name followed by ":" names a timeline mark, not a class.
    else if (!/^[-:]/.test(source.slice(match.index + match[0].length))) names.add(match[0]);
  }
  return { names, prefixes };
}

function styledClasses(): Set<string> {
  const styled = new Set<string>();
  for (const sheet of sheets) for (const match of sheet.matchAll(/\.(nuvel-[\w-]+)/g)) styled.add(match[1]!);
  return styled;
}

function hookOnlyClasses(): Set<string> {
  const check = readFileSync(new URL("../../../../e2e/visual.js", import.meta.url), "utf8");
  const list = /HOOK_ONLY_CLASSES = \[([\s\S]*?)\];/.exec(check);
  if (!list) throw new Error("e2e/visual.js no longer names its hook-only classes in HOOK_ONLY_CLASSES");
  return new Set([...list[1]!.matchAll(/"(nuvel-[\w-]+)"/g)].map((match) => match[1]!));
}

describe("class names", () => {
  it("finds names in every way the code sets them and skips strings that are not classes", () => {
    const source = `
      <div className="nuvel-a nuvel-b--wide" />
      el.className = "nuvel-c" + (long ? " nuvel-c--long" : "");
      const button = \`nuvel-button nuvel-button--\${variant}\`;
      view.classList.add("nuvel-d");
      headers: { "x-nuvel-doc": id }, style: { "--nuvel-width": "3px" }, "data-nuvel-mark": "",
      Symbol("nuvel-origin"), <clipPath id="nuvel-clip" />, new Worker(url, { name: "nuvel-worker" }),
      storageKey: \`nuvel-key-\${ref}\`, document.querySelector(".nuvel-e"), const PREFIX = "nuvel-file-";
      performance.mark("nuvel-step:" + step);`;
    const { names, prefixes } = classNamesIn(source);
    expect([...names].sort()).toEqual(["nuvel-a", "nuvel-b--wide", "nuvel-button", "nuvel-c", "nuvel-c--long", "nuvel-d"]);
    expect([...prefixes]).toEqual(["nuvel-button--"]);
  });

  it("every class set in the web UI has a rule or is a named hook", () => {
    const styled = styledClasses();
    const hooks = hookOnlyClasses();
    const unstyled: string[] = [];
    const set = new Set<string>();
    for (const [path, source] of Object.entries(sources)) {
      const { names, prefixes } = classNamesIn(source);
      names.forEach((name) => set.add(name));
      for (const name of names) if (!styled.has(name) && !hooks.has(name)) unstyled.push(`${name} (${path})`);
      for (const prefix of prefixes) if (![...styled].some((name) => name.startsWith(prefix))) unstyled.push(`${prefix}… (${path})`);
    }
    expect(unstyled).toEqual([]);
    // A hook that gained a rule, or whose element is gone, leaves the list.
    expect([...hooks].filter((hook) => styled.has(hook) || !set.has(hook))).toEqual([]);
  });
});
