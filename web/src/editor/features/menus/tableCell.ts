// Where a hovered table cell sits in the document, and the table actions the menus run at it.
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { TableMap } from "@tiptap/pm/tables";
import { flushPending } from "../../../vault/saveRegistry";
import { columnWidthsTr, readColumnWidths, tableSettingTr } from "../../tableOps";
import { useVault } from "../../../vault/vault";

export interface CellSpot {
  /** Position before the cell node. */
  cellPos: number;
  tablePos: number;
  row: number;
  column: number;
  isHeader: boolean;
  columns: number;
}

/** The spot of a cell element of this editor, or null. */
export function cellSpotOf(editor: Editor, element: Element): CellSpot | null {
  const cell = element.closest("td, th");
  if (!cell || !editor.view.dom.contains(cell)) return null;
  let pos: number;
  try {
    pos = editor.view.posAtDOM(cell, 0);
  } catch {
    return null;
  }
  return cellSpotAt(editor, pos);
}

export function cellSpotAt(editor: Editor, pos: number): CellSpot | null {
  const $pos = editor.state.doc.resolve(Math.min(pos, editor.state.doc.content.size));
  for (let d = $pos.depth; d > 0; d--) {
    const node = $pos.node(d);
    if (node.type.name !== "tableCell" && node.type.name !== "tableHeader") continue;
    const cellPos = $pos.before(d);
    const tablePos = $pos.before(d - 2);
    const table = $pos.node(d - 2);
    const map = TableMap.get(table);
    const rect = map.findCell(cellPos - tablePos - 1);
    return { cellPos, tablePos, row: rect.top, column: rect.left, isHeader: node.type.name === "tableHeader", columns: map.width };
  }
  return null;
}

export function toastError(title: string): void {
  useVault.getState().showToast({ title, status: "error" });
}

/** Puts the caret in the cell and runs a framework table command there; false when it refused. */
export function atCell(editor: Editor, spot: CellSpot, command: (chain: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>): boolean {
  const { state } = editor;
  const selection = TextSelection.near(state.doc.resolve(spot.cellPos + 1));
  return command(editor.chain().focus().setTextSelection(selection.from)).run();
}

export function tableChange(editor: Editor, spot: CellSpot, command: (chain: ReturnType<Editor["chain"]>) => ReturnType<Editor["chain"]>, failure = "Couldn’t change the table."): void {
  let ok = false;
  try {
    ok = atCell(editor, spot, command);
  } catch {
    ok = false;
  }
  if (!ok) toastError(failure);
  else void flushPending();
}

/** Header row, sticky header and adaptive width, keeping the table's block id in step. */
export function setTableSetting(editor: Editor, spot: CellSpot, name: "headerRow" | "stickyHeader" | "adaptiveWidth", on: boolean): void {
  try {
    if (name === "headerRow") {
      atCell(editor, spot, (chain) => chain.toggleHeaderRow());
      const table = editor.state.doc.nodeAt(spot.tablePos);
      if (!on && table?.attrs.stickyHeader) editor.view.dispatch(tableSettingTr(editor.state, spot.tablePos, "stickyHeader", false));
    } else if (name === "adaptiveWidth") {
      // Stored widths mean pixels in one mode and shares of the text column in the other: the
      // table keeps the look it has by storing what it draws now in the new mode's terms.
      const table = editor.state.doc.nodeAt(spot.tablePos);
      const drawn = table && readColumnWidths(table).some((width) => width !== null) ? drawnColumns(editor, spot.tablePos) : null;
      editor.view.dispatch(tableSettingTr(editor.state, spot.tablePos, name, on));
      if (drawn) {
        const sum = drawn.widths.reduce((a, b) => a + b, 0);
        const widths = on ? drawn.widths : drawn.widths.map((width) => Math.round((width * drawn.inner) / sum));
        const tr = on || drawn.inner > 0 ? columnWidthsTr(editor.state, spot.tablePos, widths) : null;
        if (tr) editor.view.dispatch(tr);
      }
    } else {
      editor.view.dispatch(tableSettingTr(editor.state, spot.tablePos, name, on));
    }
    void flushPending();
  } catch {
    toastError("Couldn’t change the table.");
  }
}

/** The first row's drawn cell widths (rounded) and the wrapper's inner width; null when a cell spans columns or nothing is drawn. */
function drawnColumns(editor: Editor, tablePos: number): { widths: number[]; inner: number } | null {
  const wrapper = editor.view.nodeDOM(tablePos);
  const row = wrapper instanceof HTMLElement ? wrapper.querySelector("tr") : null;
  if (!wrapper || !row) return null;
  const cells = [...row.children].filter((cell) => cell.matches("td, th"));
  if (cells.length === 0 || cells.some((cell) => Number(cell.getAttribute("colspan") ?? 1) > 1)) return null;
  const widths = cells.map((cell) => Math.round(cell.getBoundingClientRect().width));
  if (widths.some((width) => !(width > 0))) return null;
  return { widths, inner: (wrapper as HTMLElement).clientWidth };
}

/** Whether the table's first row is made of header cells. */
export function hasHeaderRow(editor: Editor, tablePos: number): boolean {
  const first = editor.state.doc.nodeAt(tablePos)?.firstChild;
  if (!first || first.childCount === 0) return false;
  let header = true;
  first.forEach((cell) => {
    if (cell.type.name !== "tableHeader") header = false;
  });
  return header;
}

/** The top-level block holding the table: the table itself when it stands at the top. */
export function topLevelAt(editor: Editor, pos: number): { pos: number; size: number } | null {
  const $pos = editor.state.doc.resolve(pos);
  if ($pos.depth === 0) {
    const node = editor.state.doc.nodeAt(pos);
    return node ? { pos, size: node.nodeSize } : null;
  }
  return { pos: $pos.before(1), size: $pos.node(1).nodeSize };
}

export function duplicateTopLevel(editor: Editor, pos: number): void {
  const block = topLevelAt(editor, pos);
  const node = block && editor.state.doc.nodeAt(block.pos);
  if (!block || !node) return;
  // A copy must not carry the original's id.
  const copy = "blockId" in node.attrs ? node.type.create({ ...node.attrs, blockId: null }, node.content, node.marks) : node.copy(node.content);
  editor.view.dispatch(editor.state.tr.insert(block.pos + block.size, copy));
  void flushPending();
}

export function deleteTopLevel(editor: Editor, pos: number): void {
  const block = topLevelAt(editor, pos);
  if (!block) return;
  editor.view.dispatch(editor.state.tr.delete(block.pos, block.pos + block.size));
  void flushPending();
}
