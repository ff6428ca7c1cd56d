// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { NodeSelection, TextSelection } from "@tiptap/pm/state";
import { caretAt, makeEditor, press } from "./testEditor";
import { isBoundaryOnly } from "./selectionFixes";

let editor: Editor;
afterEach(() => editor?.destroy());

const PICTURE = '<img src="natt://localhost/a.png">';
const selected = () => editor.state.selection;

describe("arrows beside a picture", () => {
  it("select the picture from the line's edge and step on past it", () => {
    editor = makeEditor(`<p>before</p>${PICTURE}<p>after</p>`);
    caretAt(editor, "before", 6);
    expect(press(editor, "ArrowRight")).toBe(true);
    expect(selected()).toBeInstanceOf(NodeSelection);
    expect((selected() as NodeSelection).node.type.name).toBe("image");
    expect(press(editor, "ArrowRight")).toBe(true);
    expect(selected()).toBeInstanceOf(TextSelection);
    expect(selected().$from.parent.textContent).toBe("after");
    expect(selected().$from.parentOffset).toBe(0);

    expect(press(editor, "ArrowLeft")).toBe(true);
    expect(selected()).toBeInstanceOf(NodeSelection);
    press(editor, "ArrowLeft");
    expect(selected().$from.parent.textContent).toBe("before");
    expect(selected().$from.parentOffset).toBe(6);
  });

  it("leave the caret alone inside a line or beside text", () => {
    editor = makeEditor(`<p>before</p>${PICTURE}<p>after</p><p>last</p>`);
    caretAt(editor, "before", 3);
    expect(press(editor, "ArrowRight")).toBe(false);
    caretAt(editor, "after", 5);
    expect(press(editor, "ArrowRight")).toBe(false);
    caretAt(editor, "after", 0);
    expect(press(editor, "ArrowRight")).toBe(false);
  });
});

describe("a selection of block boundaries only", () => {
  it.each([
    ["from the end of one line to the start of the next", "one", 3, "two", 0, true],
    ["over a character", "one", 2, "two", 0, false],
    ["over an empty line between", "one", 3, "two", 0, false],
  ])("%s", (_name, fromText, fromOffset, toText, toOffset, expected) => {
    const between = _name.includes("empty") ? "<p></p>" : "";
    editor = makeEditor(`<p>one</p>${between}<p>two</p>`);
    caretAt(editor, fromText, fromOffset);
    const from = selected().from;
    caretAt(editor, toText, toOffset);
    const to = selected().from;
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
    expect(isBoundaryOnly(editor.state)).toBe(expected);
    expect(editor.view.dom.classList.contains("nuvel-boundary-selection")).toBe(expected);
  });
});
