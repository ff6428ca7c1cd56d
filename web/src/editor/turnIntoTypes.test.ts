// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { allowedTypes, IN_A_CELL, BLOCK_TYPES, selectedLines, selectionType } from "./turnIntoTypes";
import { caretAt, makeEditor } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

const select = (fromText: string, toText: string) => {
  caretAt(editor, fromText, 0);
  const from = editor.state.selection.from;
  caretAt(editor, toText, toText.length);
  editor.commands.setTextSelection({ from, to: editor.state.selection.from });
};

describe("selectionType", () => {
  it.each([
    ["a paragraph", "<p>aa</p>", "aa", "aa", "text"],
    ["a heading 2", "<h2>aa</h2>", "aa", "aa", "h2"],
    ["a heading 5", "<h5>aa</h5>", "aa", "aa", "otherHeading"],
    ["code", "<pre><code>aa</code></pre>", "aa", "aa", "code"],
    ["a numbered item", "<ol><li><p>aa</p></li></ol>", "aa", "aa", "numbered"],
    ["a bullet in a quote: the nearest container decides", "<blockquote><ul><li><p>aa</p></li></ul></blockquote>", "aa", "aa", "bullet"],
    ["a task item", '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>aa</p></li></ul>', "aa", "aa", "checklist"],
    ["a callout", '<div data-type="callout"><p>aa</p></div>', "aa", "aa", "callout"],
    ["a quote inside a table cell stops at the cell", "<blockquote><table><tbody><tr><td><p>aa</p></td></tr></tbody></table></blockquote>", "aa", "aa", "text"],
    ["two kinds", "<p>aa</p><h1>bb</h1>", "aa", "bb", "mixed"],
  ])("%s", (_name, html, fromText, toText, expected) => {
    editor = makeEditor(html);
    select(fromText, toText);
    expect(selectionType(editor.state)).toBe(expected);
  });
});

describe("selectedLines", () => {
  it.each([
    // <p>aa</p><p></p><p>bb</p>: lines start at 0, 4 and 6.
    ["a caret gives its own line", 2, 2, [0]],
    ["a range over the empty middle line takes it", 1, 9, [0, 4, 6]],
    ["a range ending at a line's start leaves that line out", 1, 7, [0, 4]],
    ["an empty line counts only when covered", 2, 5, [0]],
    ["a range only touching line ends takes nothing", 3, 5, []],
  ])("%s", (_name, from, to, expected) => {
    editor = makeEditor("<p>aa</p><p></p><p>bb</p>");
    editor.commands.setTextSelection({ from, to });
    expect(selectedLines(editor.state.doc, editor.state.selection)).toEqual(expected);
  });
});

describe("allowedTypes", () => {
  it("offers only the cell's kinds when a line is in a table cell", () => {
    editor = makeEditor("<p>aa</p><table><tbody><tr><td><p>cc</p></td></tr></tbody></table>");
    select("aa", "cc");
    expect([...allowedTypes(editor.state)]).toEqual(IN_A_CELL);
    expect(allowedTypes(editor.state).has("quote")).toBe(false);
    caretAt(editor, "aa", 1);
    expect([...allowedTypes(editor.state)]).toEqual(BLOCK_TYPES);
  });
});
