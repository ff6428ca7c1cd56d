// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import type { Transaction } from "@tiptap/pm/state";
import { caretAt, makeEditor } from "../../../testEditor";
import { lastHeadingAbove, OUTLINE_MIN_HEADINGS, outlineMayHaveChanged, outlineWindow, readingLine, readOutline } from "./readOutline";

let editor: Editor;
afterEach(() => editor?.destroy());

const lastTransaction = (change: () => void): Transaction => {
  let seen: Transaction | null = null;
  const record = ({ transaction }: { transaction: Transaction }) => (seen = transaction);
  editor.on("transaction", record);
  change();
  editor.off("transaction", record);
  return seen!;
};

describe("readOutline", () => {
  it("lists levels 1 to 3 with text, trimmed, in order, including nested ones", () => {
    editor = makeEditor("<h1> One </h1><h4>Four</h4><h2>   </h2><blockquote><h3>Three</h3></blockquote><p>x</p>");
    expect(readOutline(editor.state.doc).map(({ level, text }) => [level, text])).toEqual([
      [1, "One"],
      [3, "Three"],
    ]);
  });

  it("needs three such headings before there is an outline", () => {
    editor = makeEditor("<h1>A</h1><h1>B</h1><h4>C</h4><h2> </h2><p>x</p>");
    expect(readOutline(editor.state.doc).length).toBeLessThan(OUTLINE_MIN_HEADINGS);
    caretAt(editor, "x");
    editor.commands.insertContent("<h3>New</h3>");
    expect(readOutline(editor.state.doc)).toHaveLength(OUTLINE_MIN_HEADINGS);
  });
});

describe("outlineMayHaveChanged", () => {
  it.each<[string, (editor: Editor) => void, boolean]>([
    ["typing in a paragraph", (e) => (caretAt(e, "plain"), e.commands.insertContent("z")), false],
    ["typing in a heading", (e) => (caretAt(e, "Title"), e.commands.insertContent("z")), true],
    ["turning a paragraph into a heading", (e) => (caretAt(e, "plain"), e.commands.setNode("heading", { level: 2 })), true],
    ["changing a heading's level", (e) => (caretAt(e, "Title"), e.commands.updateAttributes("heading", { level: 3 })), true],
    ["a selection change", (e) => caretAt(e, "plain"), false],
  ])("%s", (_name, change, expected) => {
    editor = makeEditor("<h1>Title</h1><p>plain</p>");
    expect(outlineMayHaveChanged(lastTransaction(() => change(editor)))).toBe(expected);
  });
});

describe("outlineWindow", () => {
  it.each([
    [8, 5, { start: 0, end: 8, moreAbove: false, moreBelow: false }],
    [25, 19, { start: 15, end: 25, moreAbove: true, moreBelow: false }],
    [25, 2, { start: 0, end: 10, moreAbove: false, moreBelow: true }],
    [25, 10, { start: 6, end: 16, moreAbove: true, moreBelow: true }],
    [25, -1, { start: 0, end: 10, moreAbove: false, moreBelow: true }],
  ])("%i headings, current %i", (count, current, expected) => {
    expect(outlineWindow(count, current)).toEqual(expected);
  });
});

describe("the current heading", () => {
  it.each([
    ["none passed the reading line", false, true, -1],
    ["the last above the reading line", false, false, 1],
    ["at the end of a scrolled page, the last above the bottom", true, true, 3],
    ["at the end of an unscrolled page, still by the reading line", true, false, 1],
  ])("%s", (_name, endVisible, scrolled, expected) => {
    // A view from 0 to 1000: the reading line at 300.
    const tops = expected === -1 ? [400, 900] : [-50, 200, 700, 990];
    expect(lastHeadingAbove(tops.length, (at) => tops[at]!, readingLine(0, 1000, endVisible, scrolled))).toBe(expected);
  });
});
