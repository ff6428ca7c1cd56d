// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { moveOutOfLastItem } from "./listOutdent";
import { caretAt, makeEditor, outline, press } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

const TASK = (inner: string) => `<ul data-type="taskList"><li data-type="taskItem" data-checked="false">${inner}</li></ul>`;

describe("Shift-Tab out of a list's last item", () => {
  it.each([
    ["a later paragraph of the last item moves after the list", "<ul><li><p>a</p><p>b</p></li></ul><p>after</p>", "b", "bulletList[ listItem[ paragraph(a) ] ] paragraph(b) paragraph(after)"],
    ["the document's trailing empty paragraph is replaced", "<ul><li><p>a</p><p>b</p></li></ul><p></p>", "b", "bulletList[ listItem[ paragraph(a) ] ] paragraph(b)"],
    ["task items too", `${TASK("<p>t</p><p>u</p>")}<p>x</p>`, "u", "taskList[ taskItem[ paragraph(t) ] ] paragraph(u) paragraph(x)"],
    ["nested list: the paragraph lands in the outer item", "<ul><li><p>o</p><ul><li><p>a</p><p>b</p></li></ul></li></ul><p>z</p>", "b", "bulletList[ listItem[ paragraph(o) bulletList[ listItem[ paragraph(a) ] ] paragraph(b) ] ] paragraph(z)"],
  ])("%s", (_name, html, at, expected) => {
    editor = makeEditor(html);
    caretAt(editor, at, 0);
    expect(press(editor, "Tab", { shift: true })).toBe(true);
    expect(outline(editor)).toBe(expected);
    expect(editor.state.selection.$from.parent.textContent).toBe(at);
    expect(editor.state.selection.$from.parentOffset).toBe(0);
  });

  it.each([
    ["the item's first paragraph", "<ul><li><p>a</p><p>b</p></li></ul><p>z</p>", "a", 0],
    ["not the item's last paragraph", "<ul><li><p>a</p><p>b</p><p>c</p></li></ul><p>z</p>", "b", 0],
    ["not the list's last item", "<ul><li><p>a</p><p>b</p></li><li><p>c</p></li></ul><p>z</p>", "b", 0],
    ["caret not at the start", "<ul><li><p>a</p><p>bc</p></li></ul><p>z</p>", "bc", 1],
  ])("leaves %s to the usual lift", (_name, html, at, offset) => {
    editor = makeEditor(html);
    caretAt(editor, at, offset);
    expect(moveOutOfLastItem(editor.state, "listItem")).toBeNull();
  });
});
