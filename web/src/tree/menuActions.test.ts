import { describe, expect, it } from "vitest";
import { placeCopy } from "./menuActions";
import type { DocNode } from "../vault/vault";

const node = (id: string, order: number): DocNode => ({ id, title: id, icon: null, iconSymbol: null, parent_id: null, order, onlineOnly: false, offlineAvailable: false });

describe("placeCopy", () => {
  it.each<[string, DocNode[], string, string]>([
    ["right after its source, everything renumbered", [node("a", 1), node("b", 2.5), node("c", 7)], "b", "a:1 b:2 copy:3 c:4"],
    ["after the last sibling", [node("b", 2), node("a", 1)], "b", "a:1 b:2 copy:3"],
    ["at the end when the source is not among them", [node("a", 1)], "gone", "a:1 copy:2"],
  ])("%s", (_name, siblings, source, expected) => {
    const placed = placeCopy(siblings, source, node("copy", 0));
    expect(placed.map((entry) => `${entry.id}:${entry.order}`).join(" ")).toBe(expected);
  });
});
