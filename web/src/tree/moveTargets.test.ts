import { describe, expect, it, vi } from "vitest";
import { buildTree, type DocNode } from "../vault/pageTree";
import { searchMoveTargets, type TitleSearch } from "./moveSearch";
import { emptyTrashQuestion, filterMoveTargets, moveTargets, movedToast, purgeTitle, subpagesLabel } from "./moveTargets";

const docs = (...rows: [string, string | null, number, string?][]): DocNode[] =>
  rows.map(([id, parent, order, title]) => ({
    id,
    title: title ?? id.toUpperCase(),
    icon: null,
    iconSymbol: null,
    parent_id: parent,
    order,
    onlineOnly: false,
    offlineAvailable: false,
  }));

// a(x(z) y) b(w) c
const tree = buildTree(docs(["a", null, 1], ["x", "a", 1], ["z", "x", 1], ["y", "a", 2], ["b", null, 2], ["w", "b", 1, ""], ["c", null, 3]));
const listed = (id: string) => moveTargets(tree, id).map((row) => `${row.id ?? "top"}${row.current ? "*" : ""}`).join(" ");

describe("move targets", () => {
  it.each([
    ["a top-level page: the top level first, marked current", "c", "top* a b x y w z"],
    ["a page under a parent: its parent first, then the top level", "y", "a* top b c x w z"],
    ["its own descendants never appear", "x", "a* top b c y w"],
    ["a whole top-level subtree is left out", "a", "top* b c w"],
  ])("%s", (_name, id, expected) => {
    expect(listed(id)).toBe(expected);
  });

  it("gives each row its ancestors' titles as path, empty titles reading Untitled", () => {
    const rows = moveTargets(tree, "c");
    expect(rows.find((row) => row.id === "z")).toMatchObject({ path: "A / X", title: "Z" });
    expect(rows.find((row) => row.id === "w")).toMatchObject({ path: "B", title: "Untitled" });
    expect(rows[0]).toMatchObject({ title: "Workspace top level", path: "" });
  });

  it("keeps only matched rows, the top level by its label", () => {
    const rows = moveTargets(tree, "y");
    expect(filterMoveTargets(rows, { ids: new Set(), root: true }).map((row) => row.id)).toEqual([null]);
    expect(filterMoveTargets(rows, { ids: new Set(["b", "z"]), root: false }).map((row) => row.id)).toEqual(["b", "z"]);
  });

  it("asks the index's title search with the folded top-level label; a failure or a blank query matches nothing", async () => {
    const calls: unknown[][] = [];
    const search: TitleSearch = async (...args) => {
      calls.push(args);
      return { ids: ["a"], labels: [true], staleTitles: [] };
    };
    expect(await searchMoveTargets("ws", "Café", search)).toEqual({ ids: new Set(["a"]), root: true });
    expect(calls[0]![0]).toBe("ws");
    expect(calls[0]![2]).toEqual(["workspace top level"]);
    expect(await searchMoveTargets("ws", "   ", search)).toEqual({ ids: new Set(), root: false });
    expect(await searchMoveTargets(null, "x", search)).toEqual({ ids: new Set(), root: false });
    expect(calls).toHaveLength(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await searchMoveTargets("ws", "x", () => Promise.reject(new Error("down")))).toEqual({ ids: new Set(), root: false });
    expect(warn.mock.calls[0]![0]).toBe("searchDocTitles failed:");
    warn.mockRestore();
  });

  it("words counts and titles", () => {
    expect(emptyTrashQuestion(1)).toBe("Permanently delete all 1 item?");
    expect(emptyTrashQuestion(3)).toBe("Permanently delete all 3 items?");
    expect(subpagesLabel(1)).toBe("Also delete its 1 subpage");
    expect(purgeTitle("")).toBe("Delete “Untitled” permanently?");
    expect(movedToast(null)).toBe("Moved to the workspace top level.");
    expect(movedToast("B")).toBe("Moved to “B”.");
  });
});
