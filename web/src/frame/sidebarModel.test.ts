import { describe, expect, it } from "vitest";
import { monogramOf } from "./sidebarModel";

describe("workspace monogram", () => {
  it.each([
    ["  studio", "S"],
    ["émile", "É"],
    ["👩‍🎨 Art", "👩‍🎨"],
    ["", ""],
  ])("of %j is %j", (name, expected) => {
    expect(monogramOf(name)).toBe(expected);
  });
});
