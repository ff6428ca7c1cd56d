// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { GapCursor } from "@tiptap/pm/gapcursor";
import { CellSelection } from "@tiptap/pm/tables";
import { TextSelection } from "@tiptap/pm/state";
import { caretAt, makeEditor, outline, press } from "./testEditor";
import { selectAllInTable, tableExitSelection } from "./tableKeys";

let editor: Editor;
afterEach(() => editor?.destroy());

// A 2×2 table; the page ends in a rule so that a gap cursor fits after the table too.
const TABLE = "<table><tbody><tr><td><p>a1</p></td><td><p>b1</p></td></tr><tr><td><p>a2</p></td><td><p>b2</p></td></tr></tbody></table>";

describe("leaving a table onto a gap cursor", () => {
  it.each([
    ["up from the first row", "b1", 0, "up", "before"],
    ["down from the last row", "a2", 2, "down", "after"],
    ["left from the first cell", "a1", 0, "left", "before"],
    ["right from the last cell", "b2", 2, "right", "after"],
    ["up from the second row", "a2", 0, "up", null],
    ["left from a later cell of the first row", "b1", 0, "left", null],
    ["right from the last cell but not at its end", "b2", 1, "right", null],
    ["right from the first row", "b1", 2, "right", null],
  ] as const)("%s", (_name, text, offset, dir, expected) => {
    editor = makeEditor(`${TABLE}<hr>`);
    caretAt(editor, text, offset);
    const target = tableExitSelection(editor.state, dir);
    if (!expected) return expect(target).toBeNull();
    expect(target).toBeInstanceOf(GapCursor);
    const table = editor.state.doc.firstChild!;
    expect(target!.from).toBe(expected === "before" ? 0 : table.nodeSize);
  });

  it.each([
    ["up from a later line of a first-row cell", "a1 second", "up"],
    ["left from a later line of the first cell", "a1 second", "left"],
    ["down from an earlier line of a last-row cell", "b2 first", "down"],
    ["right from an earlier line of the last cell", "b2 first", "right"],
  ] as const)("stays in the cell: %s", (_name, text, dir) => {
    const cellOf = (...lines: string[]) => `<td>${lines.map((line) => `<p>${line}</p>`).join("")}</td>`;
    editor = makeEditor(`<table><tbody><tr>${cellOf("a1 first", "a1 second")}${cellOf("b1")}</tr><tr>${cellOf("a2")}${cellOf("b2 first", "b2 second")}</tr></tbody></table><hr>`);
    caretAt(editor, text, dir === "up" || dir === "left" ? 0 : text.length);
    expect(tableExitSelection(editor.state, dir)).toBeNull();
  });

  it("Enter on the gap cursor inserts a paragraph with the caret in it", () => {
    editor = makeEditor(TABLE);
    caretAt(editor, "a1", 0);
    expect(press(editor, "ArrowLeft")).toBe(true);
    expect(editor.state.selection).toBeInstanceOf(GapCursor);
    expect(press(editor, "Enter")).toBe(true);
    expect(outline(editor).startsWith("paragraph() table[")).toBe(true);
    expect(editor.state.selection).toBeInstanceOf(TextSelection);
    expect(editor.state.selection.from).toBe(1);
  });
});

describe("Mod-a in a table", () => {
  const selected = () => {
    const s = editor.state.selection;
    if (s instanceof CellSelection) {
      let cells = 0;
      s.forEachCell(() => cells++);
      return `cells:${cells}`;
    }
    return editor.state.doc.textBetween(s.from, s.to, "|");
  };

  it("grows from part of a cell to the cell, then the table, then the page", () => {
    editor = makeEditor(`<p>before</p>${TABLE}`);
    caretAt(editor, "b1", 1);
    press(editor, "a", { mod: true });
    expect(selected()).toBe("b1");
    press(editor, "a", { mod: true });
    expect(selected()).toBe("cells:4");
    expect(selectAllInTable(editor.state)).toBeNull();
    press(editor, "a", { mod: true });
    expect(editor.state.selection.from).toBe(0);
  });

  it("a cell selection over part of the table grows to the whole table", () => {
    editor = makeEditor(`<p>before</p>${TABLE}`);
    caretAt(editor, "a1", 0);
    const a1 = editor.state.selection.$from;
    caretAt(editor, "b1", 0);
    const b1 = editor.state.selection.$from;
    editor.view.dispatch(editor.state.tr.setSelection(CellSelection.create(editor.state.doc, a1.before(a1.depth - 1), b1.before(b1.depth - 1))));
    expect(selected()).toBe("cells:2");
    editor.view.dispatch(selectAllInTable(editor.state)!);
    expect(selected()).toBe("cells:4");
  });

  it("a text selection reaching out of the cell is left to the page's select-all", () => {
    editor = makeEditor(`<p>before</p>${TABLE}`);
    caretAt(editor, "a1", 1);
    editor.commands.setTextSelection({ from: 2, to: editor.state.selection.from });
    expect(selectAllInTable(editor.state)).toBeNull();
  });
});
