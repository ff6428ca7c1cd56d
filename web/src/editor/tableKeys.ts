// Leaving a table by arrow onto a gap cursor, and select-all that grows from cell to table.
import { Extension } from "@tiptap/core";
import { GapCursor } from "@tiptap/pm/gapcursor";
import { Selection, TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";
import { CellSelection, TableMap } from "@tiptap/pm/tables";
import type { ResolvedPos } from "@tiptap/pm/model";
import type { EditorView } from "@tiptap/pm/view";

// The library checks a gap cursor's place with this static, left out of its typings.
interface GapCursorStatics {
  valid($pos: ResolvedPos): boolean;
}

type Direction = "up" | "down" | "left" | "right";

function depthOf($pos: ResolvedPos, names: string[]): number {
  for (let d = $pos.depth; d > 0; d--) if (names.includes($pos.node(d).type.name)) return d;
  return -1;
}

const CELLS = ["tableCell", "tableHeader"];

function atEdge(view: EditorView | null, state: EditorState, dir: Direction): boolean {
  const { $from } = state.selection;
  if (view && (dir === "up" || dir === "down")) {
    try {
      return view.endOfTextblock(dir, state);
    } catch {
      // No layout (a headless view): fall back to the block's ends.
    }
  }
  return dir === "up" || dir === "left" ? $from.parentOffset === 0 : $from.parentOffset === $from.parent.content.size;
}

/** Whether the caret's line is the cell's first (up, left) or last (down, right): other lines are reached inside the cell. */
function edgeLineOfCell(state: EditorState, cellDepth: number, dir: Direction): boolean {
  const { $from } = state.selection;
  const backward = dir === "up" || dir === "left";
  const edge = Selection.findFrom(state.doc.resolve(backward ? $from.start(cellDepth) : $from.end(cellDepth)), backward ? 1 : -1, true);
  return !!edge && edge.$from.depth === $from.depth && edge.$from.before() === $from.before();
}

/** The gap cursor beside the table the caret leaves, or null when the key stays in the table. */
export function tableExitSelection(state: EditorState, dir: Direction, view: EditorView | null = null): Selection | null {
  const { selection } = state;
  if (!(selection instanceof TextSelection) || !selection.empty) return null;
  const { $from } = selection;
  const tableDepth = depthOf($from, ["table"]);
  if (tableDepth < 0) return null;
  const table = $from.node(tableDepth);
  const rowIndex = $from.index(tableDepth);
  const cellIndex = $from.index(tableDepth + 1);
  const lastRow = rowIndex === table.childCount - 1;
  const ok =
    (dir === "up" && rowIndex === 0) ||
    (dir === "down" && lastRow) ||
    (dir === "left" && rowIndex === 0 && cellIndex === 0) ||
    (dir === "right" && lastRow && cellIndex === table.child(rowIndex).childCount - 1);
  if (!ok || !atEdge(view, state, dir) || !edgeLineOfCell(state, tableDepth + 2, dir)) return null;
  const pos = dir === "up" || dir === "left" ? $from.before(tableDepth) : $from.after(tableDepth);
  const $pos = state.doc.resolve(pos);
  return (GapCursor as unknown as GapCursorStatics).valid($pos) ? new GapCursor($pos) : null;
}

export function selectAllInTable(state: EditorState): Transaction | null {
  const { selection, doc } = state;
  if (selection instanceof CellSelection) {
    const tableDepth = depthOf(selection.$anchorCell, ["table"]);
    const table = selection.$anchorCell.node(tableDepth);
    const start = selection.$anchorCell.start(tableDepth);
    const map = TableMap.get(table);
    let cells = 0;
    selection.forEachCell(() => cells++);
    const all = new Set(map.map).size;
    if (cells >= all) return null;
    return state.tr.setSelection(CellSelection.create(doc, start + map.map[0]!, start + map.map[map.map.length - 1]!));
  }
  if (!(selection instanceof TextSelection)) return null;
  const cellDepth = depthOf(selection.$from, CELLS);
  if (cellDepth < 0) return null;
  const cellStart = selection.$from.before(cellDepth);
  const cellEnd = selection.$from.after(cellDepth);
  if (selection.to > cellEnd || selection.from < cellStart) return null;
  const first = Selection.findFrom(doc.resolve(cellStart + 1), 1, true);
  const last = Selection.findFrom(doc.resolve(cellEnd - 1), -1, true);
  if (!first || !last) return null;
  if (selection.from === first.from && selection.to === last.to) {
    const tableDepth = cellDepth - 2;
    const table = selection.$from.node(tableDepth);
    const start = selection.$from.start(tableDepth);
    const map = TableMap.get(table);
    return state.tr.setSelection(CellSelection.create(doc, start + map.map[0]!, start + map.map[map.map.length - 1]!));
  }
  return state.tr.setSelection(TextSelection.create(doc, first.from, last.to));
}

export const TableGapCursor = Extension.create({
  name: "tableGapCursor",
  priority: 1000,
  addKeyboardShortcuts() {
    const leave = (dir: Direction) => () => {
      const target = tableExitSelection(this.editor.state, dir, this.editor.view);
      if (!target) return false;
      this.editor.view.dispatch(this.editor.state.tr.setSelection(target));
      requestAnimationFrame(() => {
        if (!this.editor.isDestroyed) this.editor.view.dispatch(this.editor.state.tr.scrollIntoView());
      });
      return true;
    };
    return {
      ArrowUp: leave("up"),
      ArrowDown: leave("down"),
      ArrowLeft: leave("left"),
      ArrowRight: leave("right"),
      Enter: () => {
        const { state } = this.editor;
        if (!(state.selection instanceof GapCursor)) return false;
        const pos = state.selection.from;
        const tr = state.tr.insert(pos, state.schema.nodes.paragraph!.create());
        this.editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, pos + 1)).scrollIntoView());
        return true;
      },
    };
  },
});

export const TableSelectAll = Extension.create({
  name: "tableSelectAll",
  priority: 1000,
  addKeyboardShortcuts() {
    return {
      "Mod-a": () => {
        const tr = selectAllInTable(this.editor.state);
        if (!tr) return false;
        this.editor.view.dispatch(tr);
        return true;
      },
    };
  },
});
