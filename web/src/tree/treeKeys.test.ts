import { describe, expect, it } from "vitest";
import type { TreeRow } from "../vault/pageTree";
import { treeKeyAction } from "./treeKeys";

// Alpha (expanded) > Alpha child; Beta (collapsed, has children); Gamma.
const row = (id: string, depth: number, parentId: string | null, hasChildren = false, expanded = false): TreeRow => ({
  id, title: id, icon: null, iconSymbol: null, parentId, depth, hasChildren, expanded, onlineOnly: false,
});
const rows = [row("alpha", 0, null, true, true), row("child", 1, "alpha"), row("beta", 0, null, true, false), row("gamma", 0, null)];

describe("keys on a tree row", () => {
  it.each([
    ["alpha", "ArrowDown", {}, { kind: "focus", id: "child" }],
    ["gamma", "ArrowDown", {}, null],
    ["alpha", "ArrowUp", {}, null],
    ["beta", "ArrowUp", {}, { kind: "focus", id: "child" }],
    ["beta", "Home", {}, { kind: "focus", id: "alpha" }],
    ["alpha", "End", {}, { kind: "focus", id: "gamma" }],
    ["beta", "ArrowRight", {}, { kind: "expand", id: "beta" }],
    ["alpha", "ArrowRight", {}, { kind: "focus", id: "child" }],
    ["gamma", "ArrowRight", {}, null],
    ["alpha", "ArrowLeft", {}, { kind: "collapse", id: "alpha" }],
    ["child", "ArrowLeft", {}, { kind: "focus", id: "alpha" }],
    ["gamma", "ArrowLeft", {}, null],
    ["beta", "Enter", {}, { kind: "open", id: "beta" }],
    ["beta", "F2", {}, { kind: "rename", id: "beta" }],
    ["beta", "F10", { shiftKey: true }, { kind: "menu", id: "beta" }],
    ["beta", "ContextMenu", {}, { kind: "menu", id: "beta" }],
    ["beta", "ArrowDown", { ctrlKey: true }, null],
    ["beta", "F10", {}, null],
    ["missing", "ArrowDown", {}, null],
  ])("%s + %s %o", (id, key, modifiers, expected) => {
    expect(treeKeyAction(rows, id, { key, ...modifiers })).toEqual(expected);
  });
});
