// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { makeEditor } from "./testEditor";
import {
  columnAlignAt, dropBoundary, duplicateColumn, duplicateRow, edgeScrollStep, moveColumn, moveRow, readColumnWidths, redistributeCapped, setColumnAlignAt,
  setColumnWidths, tableSettingTr,
} from "./tableOps";

let editor: Editor;
afterEach(() => editor?.destroy());

const cell = (tag: string) => (text: string) => `<${tag}><p>${text}</p></${tag}>`;
const row = (tag: string, ...texts: string[]) => `<tr>${texts.map(cell(tag)).join("")}</tr>`;
const table = (...rows: string[]) => `<table><tbody>${rows.join("")}</tbody></table>`;
const GRID = table(row("th", "h1", "h2", "h3"), row("td", "a1", "a2", "a3"), row("td", "b1", "b2", "b3"));

const tableNode = (): PMNode => editor.state.doc.firstChild!;
/** Rows as "text|text" with a "*" for header cells. */
const grid = () => {
  const rows: string[] = [];
  tableNode().forEach((r) => {
    const cells: string[] = [];
    r.forEach((c) => cells.push(`${c.type.name === "tableHeader" ? "*" : ""}${c.textContent}`));
    rows.push(cells.join("|"));
  });
  return rows;
};

describe("redistributeCapped", () => {
  it.each([
    ["growing takes from the right, each down to the floor", [200, 80, 60], 0, 100, [244, 48, 48]],
    ["shrinking gives to the next column alone", [200, 80, 60], 0, -30, [170, 110, 60]],
    ["shrinking stops at the floor", [60, 80, 60], 0, -30, [48, 92, 60]],
    ["the last column never changes", [200, 80, 60], 2, 50, [200, 80, 60]],
    ["outside the table", [200, 80], 5, 50, [200, 80]],
  ])("%s", (_name, widths, i, delta, expected) => expect(redistributeCapped(widths, i, delta)).toEqual(expected));
});

describe("dragging a row or a column", () => {
  const edges = [0, 100, 200, 300];
  it.each([
    ["the nearest boundary", 180, 50, 0, 2],
    ["the far end", 290, 50, 0, 3],
    ["rows never above the first", -30, 50, 1, 1],
    ["within the band margin", 120, 170, 0, 1],
    ["too far across the table", 120, 171, 0, null],
    ["too far before it", 120, -81, 0, null],
  ])("%s", (_name, at, across, first, expected) => expect(dropBoundary(edges, at, across, 0, 90, first)).toBe(expected));

  it.each([
    ["still in the middle", 300, 0],
    ["halfway into the left zone", 22, -11],
    ["past the right edge", 700, 22],
    ["at the right edge", 600, 22],
  ])("scrolls %s", (_name, x, step) => expect(edgeScrollStep(x, 0, 600)).toBeCloseTo(step));
});

describe("column widths and the table's block id", () => {
  it("sets each cell once, and gives or takes the block id with the widths", () => {
    editor = makeEditor(table(row("td", "a", "b"), `<tr><td colspan="2"><p>wide</p></td></tr>`));
    expect(setColumnWidths(editor, 0, [120.4, undefined])).toBeNull();
    expect(readColumnWidths(tableNode())).toEqual([120, null]);
    expect(tableNode().lastChild!.firstChild!.attrs.colwidth).toEqual([120]);
    expect(tableNode().attrs.blockId).toMatch(/^[0-9a-z]{6}$/);
    setColumnWidths(editor, 0, [null]);
    expect(readColumnWidths(tableNode())).toEqual([null, null]);
    expect(tableNode().attrs.blockId).toBeNull();
  });

  it("sticky header on gives a block id; off again removes it", () => {
    editor = makeEditor(GRID);
    editor.view.dispatch(tableSettingTr(editor.state, 0, "stickyHeader", true));
    expect(tableNode().attrs.blockId).toBeTruthy();
    editor.view.dispatch(tableSettingTr(editor.state, 0, "stickyHeader", false));
    expect(tableNode().attrs.blockId).toBeNull();
  });

  it("reports a failure as the toast text and leaves the page", () => {
    editor = makeEditor("<p>no table</p>");
    const before = editor.state.doc;
    expect(setColumnWidths(editor, 0, [100])).toBe("Couldn’t resize the column.");
    expect(editor.state.doc.eq(before)).toBe(true);
  });
});

describe("moving rows and columns", () => {
  it.each([
    ["column 0 to the end", "column", 0, 3, ["*h2|*h3|*h1", "a2|a3|a1", "b2|b3|b1"]],
    ["column 2 to the start", "column", 2, 0, ["*h3|*h1|*h2", "a3|a1|a2", "b3|b1|b2"]],
    ["a column onto its own place", "column", 1, 2, ["*h1|*h2|*h3", "a1|a2|a3", "b1|b2|b3"]],
    ["the last row above the first body row", "row", 2, 1, ["*h1|*h2|*h3", "b1|b2|b3", "a1|a2|a3"]],
    ["a row never goes above the first row", "row", 2, 0, ["*h1|*h2|*h3", "b1|b2|b3", "a1|a2|a3"]],
  ] as const)("%s", (_name, kind, from, to, expected) => {
    editor = makeEditor(GRID);
    const failure = kind === "column" ? moveColumn(editor, 0, from, to) : moveRow(editor, 0, from, to);
    expect(failure).toBeNull();
    expect(grid()).toEqual(expected);
  });

  it.each([
    ["the first row itself", GRID, () => moveRow(editor, 0, 0, 2), "Couldn’t move the row."],
    ["a column past the table's end", GRID, () => moveColumn(editor, 0, 0, 4), "Couldn’t move the column."],
    ["a table with merged cells", table(row("td", "a", "b"), `<tr><td colspan="2"><p>wide</p></td></tr>`), () => moveColumn(editor, 0, 0, 2), "Couldn’t move the column."],
  ])("refuses to move %s", (_name, html, act, failure) => {
    editor = makeEditor(html);
    const before = editor.state.doc;
    expect(act()).toBe(failure);
    expect(editor.state.doc.eq(before)).toBe(true);
  });
});

describe("duplicating and aligning", () => {
  it("a duplicated header row becomes a body row", () => {
    editor = makeEditor(GRID);
    duplicateRow(editor, 0, 0);
    expect(grid()).toEqual(["*h1|*h2|*h3", "h1|h2|h3", "a1|a2|a3", "b1|b2|b3"]);
  });

  it("a duplicated body row keeps the header cell that opens it", () => {
    editor = makeEditor(table(row("th", "h1", "h2"), `<tr>${cell("th")("a1")}${cell("td")("a2")}</tr>`));
    duplicateRow(editor, 0, 1);
    expect(grid()).toEqual(["*h1|*h2", "*a1|a2", "*a1|a2"]);
  });

  it("a duplicated column follows its source with copies of each cell", () => {
    editor = makeEditor(GRID);
    duplicateColumn(editor, 0, 1);
    expect(grid()).toEqual(["*h1|*h2|*h2|*h3", "a1|a2|a2|a3", "b1|b2|b2|b3"]);
  });

  it.each([
    ["center", "center", "center"],
    ["right", "right", "right"],
    ["left", null, "left"],
  ] as const)("align %s", (align, stored, read) => {
    editor = makeEditor(GRID);
    setColumnAlignAt(editor, 0, 1, "center");
    setColumnAlignAt(editor, 0, 1, align);
    const aligns: unknown[] = [];
    tableNode().forEach((r) => aligns.push(r.child(1).attrs.align, r.child(0).attrs.align));
    expect(aligns).toEqual([stored, null, stored, null, stored, null]);
    expect(columnAlignAt(editor.state, 0, 1)).toBe(read);
  });
});
