// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { applyHighlight, markerVariables, selectionHighlight } from "./highlight";
import { caretAt, makeEditor } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

const HTML = '<p>aa <mark data-color="yellow">yy</mark><mark>dd</mark><mark data-color="red">rr</mark> zz</p>';

describe("selectionHighlight", () => {
  it.each([
    ["an empty selection", "yy", 0, 0, null],
    ["plain text", "aa", 0, 2, { kind: "none" }],
    ["one colour", "yy", 0, 2, { kind: "color", color: "yellow" }],
    ["the default colour", "dd", 0, 2, { kind: "color", color: "default" }],
    ["half yellow, half plain", "a y", 1, 2, { kind: "mixed" }],
    ["wholly highlighted in two colours", "yy", 0, 4, { kind: "mixed", whole: true }],
  ])("%s", (_name, text, offset, length, expected) => {
    editor = makeEditor(HTML);
    caretAt(editor, text, offset, length);
    expect(selectionHighlight(editor.state)).toEqual(expected);
  });
});

describe("applyHighlight", () => {
  it.each([
    ["green", { kind: "color", color: "green" }],
    ["default", { kind: "color", color: "default" }],
    [null, { kind: "none" }],
  ] as const)("%s over half yellow, half plain", (color, expected) => {
    editor = makeEditor(HTML);
    caretAt(editor, "a y", 1, 2);
    applyHighlight(editor, color);
    expect(selectionHighlight(editor.state)).toEqual(expected);
    // Nothing outside the selection changed.
    caretAt(editor, "y", 1, 1);
    expect(selectionHighlight(editor.state)).toEqual({ kind: "color", color: "yellow" });
  });
});

describe("markerVariables", () => {
  it("is stable for the same text and ignores invisible marks", () => {
    const hello = markerVariables("Hello");
    expect(markerVariables("Hello")).toEqual(hello);
    expect(markerVariables("He\u200Bll\u200Fo")).toEqual(hello);
    expect(markerVariables("Hellp")).not.toEqual(hello);
  });

  it("keeps every variable in its range", () => {
    for (const text of ["", "a", "Hello", "ключ", "🙂🙂"]) {
      const v = markerVariables(text);
      const num = (key: string) => parseFloat(v[key]!);
      expect(num("--marker-angle")).toBeGreaterThanOrEqual(85);
      expect(num("--marker-angle")).toBeLessThanOrEqual(95);
      expect(num("--marker-top")).toBeGreaterThanOrEqual(0.1);
      expect(num("--marker-top")).toBeLessThanOrEqual(0.2);
      expect(num("--marker-end")).toBeGreaterThanOrEqual(0.26);
      expect(num("--marker-end")).toBeLessThanOrEqual(0.43);
      expect(num("--marker-bottom")).toBeGreaterThanOrEqual(0.06);
      expect(num("--marker-bottom")).toBeLessThanOrEqual(0.12);
      expect(num("--marker-start")).toBeGreaterThanOrEqual(0.05);
      expect(num("--marker-start")).toBeLessThanOrEqual(0.14);
    }
  });
});
