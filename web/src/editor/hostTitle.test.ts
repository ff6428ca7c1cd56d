import { describe, expect, it } from "vitest";
import { flattenTitle, storedTitle } from "./hostTitle";

describe("title field", () => {
  it.each([
    ["two\nwords", "two words"],
    ["a\r\nb\rc", "a b c"],
  ])("turns line breaks in %j into spaces", (text, expected) => {
    expect(flattenTitle(text)).toBe(expected);
  });

  it.each([
    ["   ", "Untitled"],
    ["", "Untitled"],
    ["  Plans ", "  Plans "],
  ])("stores %j as %j", (text, expected) => {
    expect(storedTitle(text)).toBe(expected);
  });
});
