import { describe, expect, it } from "vitest";
import { offlineDoneIds, withAncestors } from "./rowMarks";
import { docNode as node } from "./testNodes";

describe("row marks", () => {
  it("marks every ancestor of a marked page, and survives a parent loop", () => {
    const docs = [node("a", null), node("b", "a"), node("c", "b"), node("x", "y"), node("y", "x"), node("lone", null)];
    expect([...withAncestors(docs, new Set(["c"]))].sort()).toEqual(["a", "b", "c"]);
    expect([...withAncestors(docs, new Set(["x"]))].sort()).toEqual(["x", "y"]);
    expect(withAncestors(docs, new Set()).size).toBe(0);
  });

  it("checks pages kept offline through an ancestor with content here, not while they download", () => {
    const docs = [
      node("kept", null, { offlineAvailable: true }),
      node("here", "kept"),
      node("missing", "kept", { onlineOnly: true }),
      node("busyParent", "kept"),
      node("busy", "busyParent"),
      node("free", null),
    ];
    const done = offlineDoneIds(docs, ["busy"]);
    // The downloading page and everything above it wait; pages without content here never show it.
    expect([...done].sort()).toEqual(["here"]);
    expect([...offlineDoneIds(docs, [])].sort()).toEqual(["busy", "busyParent", "here", "kept"]);
  });

  it("holds the check back from a page just downloaded and from the pages above one marked downloading", () => {
    const docs = [node("kept", null, { offlineAvailable: true }), node("done", "kept"), node("sub", "kept"), node("leaf", "sub")];
    const cases: [string, [string, "downloading" | "completed"][], string[]][] = [
      ["nothing marked", [], ["done", "kept", "leaf", "sub"]],
      ["just downloaded", [["done", "completed"]], ["kept", "leaf", "sub"]],
      ["marked downloading below", [["leaf", "downloading"]], ["done"]],
    ];
    for (const [name, marks, expected] of cases) {
      expect([...offlineDoneIds(docs, [], new Map(marks))].sort(), name).toEqual(expected);
    }
  });
});
