import { describe, expect, it } from "vitest";
import { BLOCK_TYPES, IN_A_CELL, type BlockType } from "../../turnIntoTypes";
import { nextKeyboardType } from "./turnIntoMenuModel";
import { placeBubble } from "./bubbleMenu";

const all = new Set<BlockType>(BLOCK_TYPES);
const cell = new Set<BlockType>(IN_A_CELL);

describe("nextKeyboardType", () => {
  it.each([
    [null, "ArrowDown", all, "h2", "h2"],
    [null, "ArrowDown", cell, "quote", "text"],
    ["h3", "ArrowRight", all, null, "bullet"],
    ["text", "ArrowLeft", all, null, "code"],
    ["code", "ArrowRight", all, null, "text"],
    ["h3", "ArrowDown", all, null, "checklist"],
    ["h1", "ArrowDown", all, null, "numbered"],
    ["numbered", "ArrowUp", all, null, "h1"],
    ["h2", "ArrowDown", cell, null, "checklist"],
    ["bullet", "ArrowDown", cell, null, "bullet"],
    ["h3", "ArrowUp", all, null, "h3"],
  ] as const)("from %s with %s gives the expected choice", (current, key, allowed, selection, expected) => {
    expect(nextKeyboardType(current, key, allowed, selection)).toBe(expected);
  });

  it("has no choice when nothing is allowed", () => {
    expect(nextKeyboardType("text", "ArrowDown", new Set(), "text")).toBeNull();
  });
});

describe("placeBubble", () => {
  const column = { left: 100, right: 700 };
  it.each([
    [50, 200, 100],
    [600, 200, 500],
    [300, 200, 300],
    // Wider than the column: the window's margins hold it instead.
    [50, 700, 50],
    [0, 700, 8],
  ])("slides a bar at %d (%d wide) to %d", (left, width, expected) => {
    expect(placeBubble(left, width, column, 1000)).toBe(expected);
  });
});
