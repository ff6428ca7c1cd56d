import { describe, expect, it } from "vitest";
import { projectDrop, sameTarget, SpringLoader, subtreeIds } from "./drop";
import { placeMenu } from "./placement";
import { buildTree, flattenTree, nextOrder, nodesFromColumns, PageForest, pathTo, planMove, type DocNode, type DocTreeNode } from "../vault/pageTree";
import { columnsOf } from "../commands/fakePages";
import { toDocNode } from "../vault/vault";
import type { DocMetaRow } from "../commands";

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
    ["a loop reached only through a chain into it", docs(["u", "t", 1], ["t", "r", 1], ["q", "r", 1], ["r", "s", 1], ["s", "q", 1]), "q(s(r(t(u))))"],
  ])("promotes the smallest id of a parent cycle to a root, wherever the list has its rows: %s", (_name, list, expected) => {
    // Every rotation of the list: a loop is found from whichever of its rows comes first.
    for (let turn = 0; turn < list.length; turn++) {
      const turned = [...list.slice(turn), ...list.slice(0, turn)];
      const tree = buildTree(turned);
      expect(shape(tree), `turned by ${turn}`).toBe(expected);
      expect(flattenTree(tree, new Set(list.map((doc) => doc.id)))).toHaveLength(new Set(list.map((d) => d.id)).size);
    }
  });

  it("keeps the first row of a duplicated id", () => {
    expect(shape(buildTree(docs(["a", null, 1], ["a", null, 2], ["b", "a", 1])))).toBe("a(b)");
  });
});

describe("the listing by column", () => {
  const row = (id: string, parentId: string | null, extra: Partial<DocMetaRow> = {}): DocMetaRow => ({
    id, parentId, title: id.toUpperCase(), icon: null, iconSymbol: null, order: 1, onlineOnly: false, offlineAvailable: false, ...extra,
  });

  it("reads back every field of every row, a parent that is not listed by its id", () => {
    const rows = [
      row("c", "b", { order: -2.5, icon: "🍰" }),
      row("a", null, { iconSymbol: "star:red", offlineAvailable: true }),
      row("b", "a", { title: "B \"quoted\"", onlineOnly: true }),
      row("d", "trashed", { order: 0 }),
    ];
    const columns = columnsOf(rows);
    expect(columns.parents).toEqual([2, null, 1, "trashed"]);
    expect(nodesFromColumns(columns)).toEqual(rows.map(toDocNode));
    expect(shape(buildTree(nodesFromColumns(columns)))).toBe("d a(b(c))");
  });

  it.each([
    ["columns of different lengths", { ...columnsOf([row("a", null)]), titles: [] }],
    ["a parent position past the end", { ...columnsOf([row("a", null)]), parents: [4] }],
  ])("refuses %s", (_name, columns) => {
    expect(() => nodesFromColumns(columns)).toThrow(/malformed/);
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
    // The tree answers as the list does, whether its pages sit under their stored parents or not.
    for (const pages of [list, [...list, ...docs(["o", "gone", 7])]]) {
      const forest = PageForest.build(pages);
      for (const parent of [null, "a", "c", "gone"]) expect(forest.nextOrder(parent)).toBe(nextOrder(pages, parent));
    }
    expect(PageForest.build(list).largestOrder(null, "a")).toBe(0.25);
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

describe("drop projection", () => {
  // a(x y(z)) b c, with a and y expanded; rows are 10 px high.
  const list = docs(["a", null, 1], ["x", "a", 1], ["y", "a", 2], ["z", "y", 1], ["b", null, 2], ["c", null, 3], ["w", "c", 1]);
  const items = flattenTree(buildTree(list), new Set(["a", "y"]));
  const at = (dragged: string | null, x: number, y: number) =>
    projectDrop({ items, refused: dragged ? subtreeIds(list, dragged) : null, x, y, rowHeight: 10 });
  const ids = items.map((row) => row.id).join(" ");

  it("lays out the fixture as expected", () => expect(ids).toBe("a x y z b c"));

  it.each([
    ["the middle of a row: inside it", "c", 0, 45, { kind: "inside", parentId: "b", row: 4 }],
    ["the middle of a row of its own subtree: nothing", "a", 0, 25, null],
    ["above the first row: the first gap", "c", 500, -3, { kind: "between", gap: 0, depth: 0, parentId: null, beforeId: "a" }],
    ["below the last row: the end of the top level", "b", 500, 75, { kind: "between", gap: 6, depth: 0, parentId: null, beforeId: null }],
    ["a collapsed last row's bottom quarter, far right: its own depth", "b", 500, 59, { kind: "between", gap: 6, depth: 0, parentId: null, beforeId: null }],
    ["last row's bottom quarter, far left: top level", "b", 0, 59, { kind: "between", gap: 6, depth: 0, parentId: null, beforeId: null }],
    ["under an expanded row, far right: its first child", "c", 500, 8, { kind: "between", gap: 1, depth: 1, parentId: "a", beforeId: "x" }],
    ["under an expanded row, far left: clamped to the next row's depth", "c", 0, 8, { kind: "between", gap: 1, depth: 1, parentId: "a", beforeId: "x" }],
    ["after z, at depth 1: after y in a", "c", 8 + 26 + 1, 38, { kind: "between", gap: 4, depth: 1, parentId: "a", beforeId: null }],
    ["after z, at depth 2: last in y", "c", 8 + 52, 38, { kind: "between", gap: 4, depth: 2, parentId: "y", beforeId: null }],
    ["after z, at depth 0: before b", "c", 8, 38, { kind: "between", gap: 4, depth: 0, parentId: null, beforeId: "b" }],
    ["a tie between depths takes the deeper", "c", 8 + 26 * 3, 38, { kind: "between", gap: 4, depth: 2, parentId: "y", beforeId: null }],
    ["a depth whose parent is the dragged page is skipped", "y", 8 + 52, 38, { kind: "between", gap: 4, depth: 1, parentId: "a", beforeId: null }],
    ["the dragged page is no before-sibling", "x", 500, 2, { kind: "between", gap: 0, depth: 0, parentId: null, beforeId: "a" }],
    ["the dragged row is skipped for the sibling to go before", "x", 8 + 26, 8, { kind: "between", gap: 1, depth: 1, parentId: "a", beforeId: "y" }],
  ] as const)("%s", (_name, dragged, x, y, expected) => {
    expect(at(dragged, x, y)).toEqual(expected);
  });

  it("lets the bottom quarter of a deep last row choose any depth from 0 to its own", () => {
    const deep = flattenTree(buildTree(list), new Set(["a", "y", "c"]));
    const project = (x: number) => projectDrop({ items: deep, refused: subtreeIds(list, "b"), x, y: 69, rowHeight: 10 });
    expect(project(500)).toEqual({ kind: "between", gap: 7, depth: 1, parentId: "c", beforeId: null });
    expect(project(0)).toEqual({ kind: "between", gap: 7, depth: 0, parentId: null, beforeId: null });
  });

  it("answers nothing without rows or a row height", () => {
    expect(projectDrop({ items: [], refused: null, x: 0, y: 0, rowHeight: 10 })).toBeNull();
    expect(projectDrop({ items, refused: null, x: 0, y: 0, rowHeight: 0 })).toBeNull();
  });

  it("collects a page's subtree, safe against parent loops", () => {
    expect([...subtreeIds(list, "a")].sort()).toEqual(["a", "x", "y", "z"]);
    expect([...subtreeIds(docs(["p", "q", 1], ["q", "p", 1]), "p")].sort()).toEqual(["p", "q"]);
  });

  it("compares targets by what they draw", () => {
    expect(sameTarget({ kind: "inside", parentId: "a", row: 0 }, { kind: "inside", parentId: "a", row: 3 })).toBe(true);
    const line = { kind: "between", gap: 2, depth: 1, parentId: "a", beforeId: "y" } as const;
    expect(sameTarget(line, { ...line, beforeId: null })).toBe(true);
    expect(sameTarget(line, { ...line, depth: 0 })).toBe(false);
    expect(sameTarget(line, null)).toBe(false);
    expect(sameTarget(null, null)).toBe(true);
  });

  it("springs a collapsed page with children open after 700 ms, restarting when the pointer leaves", () => {
    const rows = flattenTree(buildTree(list), new Set(["a", "y"]));
    const overC = { kind: "inside", parentId: "c", row: 5 } as const;
    const overB = { kind: "inside", parentId: "b", row: 4 } as const;
    const loader = new SpringLoader();
    expect(loader.update(overC, rows, 0)).toBeNull();
    expect(loader.update(overC, rows, 699)).toBeNull();
    expect(loader.update(overB, rows, 750)).toBeNull();
    expect(loader.update(overC, rows, 800)).toBeNull();
    expect(loader.update(overC, rows, 1499)).toBeNull();
    expect(loader.update(overC, rows, 1500)).toBe("c");
    expect(loader.update(overC, rows, 3000)).toBeNull();
    // b has no children: never a candidate.
    expect(loader.update(overB, rows, 4000)).toBeNull();
    expect(loader.update(overB, rows, 9000)).toBeNull();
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
