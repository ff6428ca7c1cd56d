// The import graph between the folders of src/: every folder has a layer, no arrow climbs to a
// layer above, and no two folders import each other, however indirectly. ESLint catches an upward
// static import as it is written; this also sees dynamic imports, mocks and cycles.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { RANKS } from "../layers.js";

const root = resolve(__dirname);
const SPECIFIER = /(?:import|export)\s[^;]*?from\s+["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)|vi\.mock\(\s*["']([^"']+)["']|import\s+["']([^"']+)["']/g;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function resolveImport(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier.split("?")[0]!);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  return candidates.find((path) => existsSync(path) && statSync(path).isFile()) ?? null;
}

/** The top folder of a file; a file directly in src/ counts as a folder of its own name. */
const folderOf = (file: string): string => relative(root, file).split("/")[0]!.replace(/\.tsx?$/, "");

/** Every arrow between two folders, with one file pair that draws it. */
function folderArrows(): Map<string, string> {
  const arrows = new Map<string, string>();
  for (const file of sourceFiles(root)) {
    if (dirname(file) === root && file.endsWith(".test.ts")) continue;
    for (const match of readFileSync(file, "utf8").matchAll(SPECIFIER)) {
      const specifier = match[1] ?? match[2] ?? match[3] ?? match[4]!;
      if (!specifier.startsWith(".")) continue;
      const target = resolveImport(file, specifier);
      if (target === null) continue;
      const [from, to] = [folderOf(file), folderOf(target)];
      if (from !== to && !arrows.has(`${from} -> ${to}`)) arrows.set(`${from} -> ${to}`, `${relative(root, file)} imports ${relative(root, target)}`);
    }
  }
  return arrows;
}

/** Groups of folders that reach each other (Tarjan's strongly connected components). */
function cycles(arrows: Iterable<string>): string[][] {
  const next = new Map<string, string[]>();
  for (const arrow of arrows) {
    const [from, to] = arrow.split(" -> ") as [string, string];
    next.set(from, [...(next.get(from) ?? []), to]);
    if (!next.has(to)) next.set(to, []);
  }
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const groups: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    for (const to of next.get(node)!) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (stack.includes(to)) low.set(node, Math.min(low.get(node)!, index.get(to)!));
    }
    if (low.get(node) === index.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        group.push(member);
      } while (member !== node);
      if (group.length > 1) groups.push(group.sort());
    }
  };
  for (const node of next.keys()) if (!index.has(node)) visit(node);
  return groups;
}

describe("the layers of the web UI", () => {
  const arrows = folderArrows();

  it("gives every folder a layer", () => {
    const folders = new Set(sourceFiles(root).map(folderOf));
    folders.delete("layers.test");
    expect([...folders].filter((folder) => !RANKS.has(folder))).toEqual([]);
  });

  it("never imports a layer above", () => {
    const upward = [...arrows].filter(([arrow]) => {
      const [from, to] = arrow.split(" -> ") as [string, string];
      return (RANKS.get(to) ?? 0) > (RANKS.get(from) ?? 0);
    });
    expect(upward.map(([arrow, example]) => `${arrow} (${example})`)).toEqual([]);
  });

  it("has no cycle between folders", () => {
    expect(cycles(arrows.keys())).toEqual([]);
  });

  it("finds the folders of a cycle in a small graph", () => {
    expect(cycles(["a -> b", "b -> c", "c -> a", "c -> d"])).toEqual([["a", "b", "c"]]);
  });
});
