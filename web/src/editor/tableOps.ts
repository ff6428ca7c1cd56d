// Table edits the program settles itself: widths kept in the cells, moves, duplicates, alignment.
import type { Editor } from "@tiptap/core";
import { Fragment, type Node as PMNode } from "@tiptap/pm/model";
import type { EditorState, Transaction } from "@tiptap/pm/state";
import { TableMap } from "@tiptap/pm/tables";
import { collectBlockIds, generateBlockId } from "./blockIds";

export const MIN_COL_W = 48;
export const MAX_AUTOFIT = 600;
export type ColumnAlign = "left" | "center" | "right";

/** The width of each column, read from the first row's cell covering it. */
export function readColumnWidths(table: PMNode): (number | null)[] {
  const map = TableMap.get(table);
  const widths: (number | null)[] = [];
  for (let col = 0; col < map.width; col++) {
    const cell = table.nodeAt(map.map[col]!)!;
    const colwidth = cell.attrs.colwidth as number[] | null;
    widths.push(colwidth && colwidth[0] ? colwidth[0] : null);
  }
  return widths;
}

export function tableNeedsId(table: PMNode): boolean {
  return table.attrs.adaptiveWidth === true || table.attrs.stickyHeader === true || readColumnWidths(table).some((w) => w !== null);
}

/** Growing takes from the columns to the right in order; shrinking gives to the next column alone. */
export function redistributeCapped(widths: number[], i: number, delta: number, min = MIN_COL_W): number[] {
  const out = [...widths];
  if (i < 0 || i >= widths.length - 1 || delta === 0) return out;
  if (delta > 0) {
    let wanted = delta;
    let taken = 0;
    for (let j = i + 1; j < out.length && wanted > 0; j++) {
      const spare = Math.max(0, out[j]! - min);
      const take = Math.min(spare, wanted);
      out[j] = out[j]! - take;
      wanted -= take;
      taken += take;
    }
    out[i] = out[i]! + taken;
  } else {
    const give = Math.min(-delta, Math.max(0, out[i]! - min));
    out[i] = out[i]! - give;
    out[i + 1] = out[i + 1]! + give;
  }
  return out;
}

/** Gives the table at `pos` a block id when it needs one and takes it away when it no longer does. */
function settleTableId(tr: Transaction, pos: number): void {
  const table = tr.doc.nodeAt(pos);
  if (!table) return;
  const needs = tableNeedsId(table);
  if (needs && !table.attrs.blockId) tr.setNodeAttribute(pos, "blockId", generateBlockId(collectBlockIds(tr.doc)));
  else if (!needs && table.attrs.blockId) tr.setNodeAttribute(pos, "blockId", null);
}

function tableAt(state: EditorState, tablePos: number): PMNode {
  const table = state.doc.nodeAt(tablePos);
  if (!table || table.type.name !== "table") throw new Error("no table at this position");
  return table;
}

/** Sets `colwidth` of every cell covering each given column; null clears, undefined leaves it. */
export function columnWidthsTr(state: EditorState, tablePos: number, widths: (number | null | undefined)[]): Transaction | null {
  const table = tableAt(state, tablePos);
  const map = TableMap.get(table);
  const tr = state.tr;
  const seen = new Set<number>();
  widths.forEach((width, col) => {
    if (width === undefined || col >= map.width) return;
    for (let row = 0; row < map.height; row++) {
      const offset = map.map[row * map.width + col]!;
      if (seen.has(offset)) continue;
      seen.add(offset);
      const cell = table.nodeAt(offset)!;
      const value = width === null ? null : [Math.round(width)];
      if (JSON.stringify(cell.attrs.colwidth) === JSON.stringify(value)) continue;
      tr.setNodeAttribute(tablePos + 1 + offset, "colwidth", value);
    }
  });
  if (!tr.docChanged) return null;
  settleTableId(tr, tablePos);
  return tr;
}

/** Sets one table attribute and keeps its block id in step. */
export function tableSettingTr(state: EditorState, tablePos: number, name: "adaptiveWidth" | "stickyHeader", value: boolean): Transaction {
  tableAt(state, tablePos);
  const tr = state.tr.setNodeAttribute(tablePos, name, value);
  settleTableId(tr, tablePos);
  return tr;
}

function hasSpans(table: PMNode): boolean {
  let spans = false;
  table.descendants((node) => {
    if (node.attrs.colspan > 1 || node.attrs.rowspan > 1) spans = true;
    return !spans && node.type.name === "tableRow";
  });
  return spans;
}

/** Where a move from `from` to the boundary `to` lands, or null when it stays. */
const landing = (from: number, to: number) => {
  const index = to > from ? to - 1 : to;
  return index === from ? null : index;
};

function moveInList<T>(items: T[], from: number, index: number): T[] {
  const out = [...items];
  const [item] = out.splice(from, 1);
  out.splice(index, 0, item!);
  return out;
}

export function moveColumnTr(state: EditorState, tablePos: number, from: number, to: number): Transaction | null {
  const table = tableAt(state, tablePos);
  if (hasSpans(table)) throw new Error("a table with merged cells cannot move columns");
  const width = TableMap.get(table).width;
  if (from < 0 || from >= width || to < 0 || to > width) throw new Error("column out of range");
  const index = landing(from, to);
  if (index === null) return null;
  const rows: PMNode[] = [];
  table.forEach((row) => {
    const cells: PMNode[] = [];
    row.forEach((cell) => cells.push(cell));
    rows.push(row.copy(Fragment.from(moveInList(cells, from, index))));
  });
  return state.tr.replaceWith(tablePos, tablePos + table.nodeSize, table.copy(Fragment.from(rows)));
}

export function moveRowTr(state: EditorState, tablePos: number, from: number, to: number): Transaction | null {
  const table = tableAt(state, tablePos);
  if (hasSpans(table)) throw new Error("a table with merged cells cannot move rows");
  if (from < 1 || from >= table.childCount) throw new Error("row out of range");
  const index = landing(from, Math.min(Math.max(to, 1), table.childCount));
  if (index === null) return null;
  const rows: PMNode[] = [];
  table.forEach((row) => rows.push(row));
  return state.tr.replaceWith(tablePos, tablePos + table.nodeSize, table.copy(Fragment.from(moveInList(rows, from, index))));
}

/** A copy of the row after it; a copied header row becomes a body row. */
export function duplicateRowTr(state: EditorState, tablePos: number, rowIndex: number): Transaction {
  const table = tableAt(state, tablePos);
  const row = table.child(rowIndex);
  const plain = state.schema.nodes.tableCell!;
  // Only the header row is made plain: a body row opened by a header cell is copied as it is.
  let headerRow = rowIndex === 0;
  row.forEach((cell) => (headerRow &&= cell.type.name === "tableHeader"));
  const cells: PMNode[] = [];
  row.forEach((cell) => cells.push(headerRow ? plain.create(cell.attrs, cell.content, cell.marks) : cell));
  let pos = tablePos + 1;
  for (let i = 0; i <= rowIndex; i++) pos += table.child(i).nodeSize;
  return state.tr.insert(pos, row.copy(Fragment.from(cells)));
}

/** A new column after `column`, each new cell a copy of the cell to its left. */
export function duplicateColumnTr(state: EditorState, tablePos: number, column: number): Transaction {
  const table = tableAt(state, tablePos);
  if (hasSpans(table)) throw new Error("a table with merged cells cannot duplicate columns");
  const rows: PMNode[] = [];
  table.forEach((row) => {
    const cells: PMNode[] = [];
    row.forEach((cell, _offset, i) => {
      cells.push(cell);
      if (i === column) cells.push(cell.type.create(cell.attrs, cell.content, cell.marks));
    });
    rows.push(row.copy(Fragment.from(cells)));
  });
  return state.tr.replaceWith(tablePos, tablePos + table.nodeSize, table.copy(Fragment.from(rows)));
}

export function columnAlignAt(state: EditorState, tablePos: number, column: number): ColumnAlign {
  const table = tableAt(state, tablePos);
  const map = TableMap.get(table);
  const align = table.nodeAt(map.map[column]!)?.attrs.align as ColumnAlign | null;
  return align ?? "left";
}

export function columnAlignTr(state: EditorState, tablePos: number, column: number, align: ColumnAlign): Transaction {
  const table = tableAt(state, tablePos);
  const map = TableMap.get(table);
  const tr = state.tr;
  const seen = new Set<number>();
  for (let row = 0; row < map.height; row++) {
    const offset = map.map[row * map.width + column]!;
    if (seen.has(offset)) continue;
    seen.add(offset);
    tr.setNodeAttribute(tablePos + 1 + offset, "align", align === "left" ? null : align);
  }
  return tr;
}

/** Runs one table edit; a refusal becomes the given error text for the caller's toast. */
function run(editor: Editor, failure: string, build: (state: EditorState) => Transaction | null): string | null {
  try {
    const tr = build(editor.state);
    if (tr) editor.view.dispatch(tr);
    return null;
  } catch {
    return failure;
  }
}

export const setColumnWidths = (editor: Editor, tablePos: number, widths: (number | null | undefined)[]) =>
  run(editor, "Couldn’t resize the column.", (s) => columnWidthsTr(s, tablePos, widths));
export const moveColumn = (editor: Editor, tablePos: number, from: number, to: number) =>
  run(editor, "Couldn’t move the column.", (s) => moveColumnTr(s, tablePos, from, to));
export const moveRow = (editor: Editor, tablePos: number, from: number, to: number) =>
  run(editor, "Couldn’t move the row.", (s) => moveRowTr(s, tablePos, from, to));
export const duplicateRow = (editor: Editor, tablePos: number, rowIndex: number) =>
  run(editor, "Couldn’t duplicate the row.", (s) => duplicateRowTr(s, tablePos, rowIndex));
export const duplicateColumn = (editor: Editor, tablePos: number, column: number) =>
  run(editor, "Couldn’t duplicate the column.", (s) => duplicateColumnTr(s, tablePos, column));
export const setColumnAlignAt = (editor: Editor, tablePos: number, column: number, align: ColumnAlign) =>
  run(editor, "Couldn’t align the column.", (s) => columnAlignTr(s, tablePos, column, align));

export const MOVE_EDGE = 44;
export const MOVE_EDGE_MAX_V = 22;
export const BAND_MARGIN = 80;

/** Sideways scroll per frame while a column is dragged near the wrapper's edges (negative: leftwards). */
export function edgeScrollStep(x: number, left: number, right: number): number {
  if (x < left + MOVE_EDGE) return -Math.min(MOVE_EDGE_MAX_V, ((left + MOVE_EDGE - x) / MOVE_EDGE) * MOVE_EDGE_MAX_V);
  if (x > right - MOVE_EDGE) return Math.min(MOVE_EDGE_MAX_V, ((x - (right - MOVE_EDGE)) / MOVE_EDGE) * MOVE_EDGE_MAX_V);
  return 0;
}

/**
 * The column boundaries of a table's first-row cells, boundary 0 before the first column: in a
 * right-to-left table the first column is the rightmost, so its boundaries run from right to left.
 */
export function columnBoundaries(cells: readonly { left: number; right: number }[], rightToLeft: boolean): number[] {
  if (cells.length === 0) return [];
  return rightToLeft ? [cells[0]!.right, ...cells.map((cell) => cell.left)] : [cells[0]!.left, ...cells.map((cell) => cell.right)];
}

/**
 * The boundary a dragged column or row would land on: the nearest of `edges` (boundary 0 is the
 * leading edge of the first one) from `first` on, or null when the pointer strays more than the band
 * margin away from the table across the drag.
 */
export function dropBoundary(edges: number[], at: number, across: number, bandFrom: number, bandTo: number, first = 0): number | null {
  if (across < bandFrom - BAND_MARGIN || across > bandTo + BAND_MARGIN || edges.length === 0) return null;
  let best: number | null = null;
  for (let i = Math.min(first, edges.length - 1); i < edges.length; i++) {
    if (best === null || Math.abs(edges[i]! - at) < Math.abs(edges[best]! - at)) best = i;
  }
  return best;
}
