import { describe, expect, it } from "vitest";
import { dropPlace, dropZone } from "./drop";
import { placeMenu } from "./placement";
import { buildTree, flattenTree, nextOrder, pathTo, planMove, type DocNode, type DocTreeNode } from "./tree";

/** A page list written as rows: [id, parent, order]. */
const docs = (...rows: [string, string | null, number][]): DocNode[] =>
  rows.map(([id, parent, order]) => ({
    id,
    title: id,
    icon: null,
    iconSymbol: null,
    parent_id: parent,
    order,
    onlineOnly: false,
    offlineAvailable: false,
  }));

/** The forest as nested text: "a(b c) d". */
const shape = (tree: DocTreeNode[]): string =>
  tree.map((node) => (node.children.length ? `${node.id}(${shape(node.children)})` : node.id)).join(" ");

describe("buildTree", () => {
  it("nests children under parents and sorts every level by order, stable on ties", () => {
    const tree = buildTree(docs(["b", null, 2], ["a", null, 1], ["c", "a", 2], ["d", "a", 1], ["e", "a", 1], ["f", "d", 0.5]));
    expect(shape(tree)).toBe("a(d(f) e c) b");
  });

  it("shows a page whose parent is missing or trashed at the top level", () => {
    expect(shape(buildTree(docs(["a", "gone", 2], ["b", null, 1])))).toBe("b a");
  });

  it.each([
    ["a page that is its own parent", docs(["a", "a", 1]), "a"],
    ["a two-page loop", docs(["x", "y", 1], ["y", "x", 1]), "x(y)"],
    ["a loop with a branch hanging off it", docs(["q", "r", 1], ["r", "s", 1], ["s", "q", 1], ["t", "r", 1]), "q(s(r(t)))"],
    ["two separate loops", docs(["b", "a", 1], ["a", "b", 2], ["d", "c", 3], ["c", "d", 4]), "a(b) c(d)"],
  ])("promotes the smallest id of a parent cycle to a root: %s", (_name, list, expected) => {
    const tree = buildTree(list);
    expect(shape(tree)).toBe(expected);
    expect(flattenTree(tree, new Set(list.map((doc) => doc.id)))).toHaveLength(new Set(list.map((d) => d.id)).size);
  });

  it("keeps the first row of a duplicated id", () => {
    expect(shape(buildTree(docs(["a", null, 1], ["a", null, 2], ["b", "a", 1])))).toBe("a(b)");
  });
});

describe("flattenTree", () => {
  const tree = buildTree(docs(["a", null, 1], ["b", "a", 1], ["c", "b", 1], ["d", null, 2]));

  it("descends only into expanded nodes that have children", () => {
    expect(flattenTree(tree, new Set(["a"])).map((row) => `${row.id}${row.depth}`)).toEqual(["a0", "b1", "d0"]);
    expect(flattenTree(tree, new Set(["a", "b", "d"])).map((row) => [row.id, row.expanded])).toEqual([
      ["a", true],
      ["b", true],
      ["c", false],
      ["d", false],
    ]);
  });

  it("hides a whole subtree when its top is collapsed", () => {
    expect(flattenTree(tree, new Set(["b"])).map((row) => row.id)).toEqual(["a", "d"]);
  });
});

describe("order and moves", () => {
  it("puts a new page after its last sibling, also with fractional orders", () => {
    const list = docs(["a", null, 1.5], ["b", null, 0.25], ["c", "a", 3]);
    expect(nextOrder(list, null)).toBe(2.5);
    expect(nextOrder(list, "a")).toBe(4);
    expect(nextOrder(list, "c")).toBe(1);
  });

  const list = docs(["a", null, 1], ["b", null, 2], ["c", null, 3], ["x", "a", 5], ["y", "a", 9]);

  it.each([
    ["onto itself", "a", "a"],
    ["into its own subtree", "a", "x"],
    ["under an unknown page", "a", "nope"],
  ])("refuses a move %s", (_name, id, parent) => {
    expect(planMove(list, id, parent, null)).toBeNull();
  });

  it("renumbers only the one sibling list for a move within a parent", () => {
    expect(planMove(list, "c", null, "a")).toEqual([
      { id: "c", parent_id: null, order: 1 },
      { id: "a", parent_id: null, order: 2 },
      { id: "b", parent_id: null, order: 3 },
    ]);
  });

  it("renumbers both lists 1..n for a move between parents", () => {
    expect(planMove(list, "b", "a", "y")).toEqual([
      { id: "x", parent_id: "a", order: 1 },
      { id: "b", parent_id: "a", order: 2 },
      { id: "y", parent_id: "a", order: 3 },
      { id: "c", parent_id: null, order: 2 },
    ]);
  });

  it("answers the path from the top-level ancestor", () => {
    expect(pathTo(buildTree(list), "y").map((node) => node.id)).toEqual(["a", "y"]);
  });
});

describe("drop places", () => {
  const tree = buildTree(docs(["a", null, 1], ["x", "a", 1], ["y", "a", 2], ["b", null, 2], ["c", null, 3]));

  it.each([
    [10, "before"],
    [50, "inside"],
    [90, "after"],
  ])("reads the pointer at %i%% of the row as %s", (y, zone) => {
    expect(dropZone(y, 0, 100)).toBe(zone);
  });

  it.each([
    ["c", "a", "before", { parentId: null, beforeId: "a" }],
    ["c", "b", "inside", { parentId: "b", beforeId: null }],
    ["a", "b", "after", { parentId: null, beforeId: "c" }],
    ["b", "c", "after", { parentId: null, beforeId: null }],
    ["x", "y", "after", { parentId: "a", beforeId: null }],
    ["c", "a", "after", { parentId: "a", beforeId: "x" }],
  ] as const)("drops %s on %s (%s)", (dragged, over, zone, expected) => {
    expect(dropPlace(tree, new Set(["a"]), dragged, over, zone)).toEqual(expected);
  });

  it("drops after a collapsed parent as its next sibling", () => {
    expect(dropPlace(tree, new Set(), "c", "a", "after")).toEqual({ parentId: null, beforeId: "b" });
  });
});

describe("menu placement", () => {
  const view = { width: 1000, height: 800 };
  it("opens at the pointer, upwards near the bottom and shifted left near the right edge", () => {
    expect(placeMenu(100, 100, 200, 150, view)).toEqual({ left: 100, top: 100 });
    expect(placeMenu(100, 700, 200, 150, view)).toEqual({ left: 100, top: 550 });
    expect(placeMenu(950, 100, 200, 150, view)).toEqual({ left: 792, top: 100 });
  });
});
