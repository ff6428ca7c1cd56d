import { describe, expect, it } from "vitest";
import { breadcrumbCandidates, historyKey, pathIn, treeParents } from "./topbarModel";

const key = (key: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) =>
  historyKey({ key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });

describe("top bar", () => {
  it("steps back and forward with Control or Command and brackets, not with Alt or Shift", () => {
    expect(key("[", { ctrlKey: true })).toBe("back");
    expect(key("]", { metaKey: true })).toBe("forward");
    expect(key("[", { ctrlKey: true, shiftKey: true })).toBeNull();
    expect(key("]", { ctrlKey: true, altKey: true })).toBeNull();
    expect(key("[")).toBeNull();
  });

  it.each([
    [["a"], [["a"], []]],
    [["a", "b"], [["a", "b"], ["a"], []]],
    [["a", "b", "c"], [["a", "b", "c"], ["a", "ellipsis", "c"], ["a", "ellipsis"], []]],
  ])("offers breadcrumb candidates for %j from the fullest", (path, expected) => {
    expect(breadcrumbCandidates(path)).toEqual(expected);
  });

  it("finds a page's path from the top of the tree, and none for a page not in it", () => {
    type Node = { id: string; children: Node[] };
    const node = (id: string, ...children: Node[]): Node => ({ id, children });
    const parents = treeParents([node("a", node("b", node("c")), node("d")), node("e")]);
    const ids = (id: string) => pathIn(parents, id).map((entry) => entry.id);
    expect(ids("c")).toEqual(["a", "b", "c"]);
    expect(ids("d")).toEqual(["a", "d"]);
    expect(ids("e")).toEqual(["e"]);
    expect(ids("gone")).toEqual([]);
  });
});
