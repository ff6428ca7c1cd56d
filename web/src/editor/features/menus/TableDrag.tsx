// Dragging in tables: column borders that resize (double-click fits an adaptive column to its
// content) and the grips that move a row or a column.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { Editor } from "@tiptap/core";
import { TableMap } from "@tiptap/pm/tables";
import { MAX_AUTOFIT, MIN_COL_W, columnBoundaries, dropBoundary, edgeScrollStep, moveColumn, moveRow, redistributeCapped, setColumnWidths } from "../../tableOps";
import { flushPending } from "../../../vault/saveRegistry";
import { toastError, type CellSpot } from "./tableCell";
import { refitCappedTables } from "./tableLayout";

export const CONTROL = "data-table-control";
const RESIZE_START_PX = 2;
const MOVE_START_PX = 4;
export const BAR_LEN = 20;
export const BAR_THIN = 4;
export const BAR_THICK = 12;
export const EXPAND_NEAR = 16;
const HANDLE_W = 8;

export type Grip = "column" | "row";

/** The table's element parts: wrapper, table, first-row cells and column elements. */
export function tableParts(editor: Editor, tablePos: number) {
  const wrapper = editor.view.nodeDOM(tablePos);
  if (!(wrapper instanceof HTMLElement)) return null;
  const table = wrapper.tagName === "TABLE" ? wrapper : wrapper.querySelector("table");
  if (!table) return null;
  const rows = [...table.querySelectorAll<HTMLTableRowElement>(":scope > tbody > tr")];
  const firstCells = rows[0] ? [...rows[0].cells] : [];
  const cols = [...table.querySelectorAll<HTMLElement>(":scope > colgroup > col")];
  return { wrapper, table, rows, firstCells, cols };
}

const width = (element: Element) => element.getBoundingClientRect().width;

/** A table inside a quote, callout or list that reads right to left is laid out from the right. */
export const isRightToLeft = (element: Element | null | undefined): boolean => !!element && getComputedStyle(element).direction === "rtl";

export function tableIsRightToLeft(editor: Editor, tablePos: number): boolean {
  return isRightToLeft(tableParts(editor, tablePos)?.table);
}

/**
 * Which grip the pointer wakes: the column's near the table's top edge, the row's near the edge its
 * rows start from (the left, or the right in a right-to-left table).
 */
export function gripToExpand(spot: CellSpot, x: number, y: number, table: DOMRect, rowHasGrip: boolean, rightToLeft = false): Grip | null {
  const fromTop = y - table.top;
  const fromStart = rightToLeft ? table.right - x : x - table.left;
  if (fromTop <= EXPAND_NEAR && (spot.isHeader || fromTop < fromStart)) return "column";
  if (fromStart <= EXPAND_NEAR && rowHasGrip) return "row";
  return null;
}

function finishSave(failure: string | null): void {
  if (failure) toastError(failure);
  else void flushPending();
}

/** Follows a pointer from a press: `step` once per frame after the start distance, `end` on release. */
function followPointer(
  down: ReactPointerEvent,
  startPx: number,
  handlers: { start(): void; step(x: number, y: number, startX: number, startY: number): void; end(started: boolean): void },
): void {
  const startX = down.clientX;
  const startY = down.clientY;
  let started = false;
  let frame = 0;
  let last = { x: startX, y: startY };
  const tick = () => {
    frame = 0;
    handlers.step(last.x, last.y, startX, startY);
  };
  const onMove = (event: PointerEvent) => {
    last = { x: event.clientX, y: event.clientY };
    if (!started) {
      if (Math.hypot(last.x - startX, last.y - startY) <= startPx) return;
      started = true;
      handlers.start();
    }
    if (!frame) frame = requestAnimationFrame(tick);
  };
  const onUp = () => {
    removeEventListener("pointermove", onMove, true);
    removeEventListener("pointerup", onUp, true);
    removeEventListener("pointercancel", onUp, true);
    if (frame) cancelAnimationFrame(frame);
    if (started) handlers.step(last.x, last.y, startX, startY);
    handlers.end(started);
  };
  addEventListener("pointermove", onMove, true);
  addEventListener("pointerup", onUp, true);
  addEventListener("pointercancel", onUp, true);
}

/** Measures the column's width with the table laid out by its content for a moment. */
function naturalWidth(parts: NonNullable<ReturnType<typeof tableParts>>, index: number): number {
  const { table, cols, firstCells } = parts;
  const saved = { cols: cols.map((col) => col.style.width), width: table.style.width, minWidth: table.style.minWidth, layout: table.style.tableLayout };
  cols.forEach((col) => (col.style.width = ""));
  table.style.width = "max-content";
  table.style.minWidth = "";
  table.style.tableLayout = "auto";
  const natural = firstCells[index] ? width(firstCells[index]) : 0;
  cols.forEach((col, i) => (col.style.width = saved.cols[i]!));
  Object.assign(table.style, { width: saved.width, minWidth: saved.minWidth, tableLayout: saved.layout });
  return natural;
}

export function autoFitColumn(editor: Editor, tablePos: number, index: number): void {
  const parts = tableParts(editor, tablePos);
  const node = editor.state.doc.nodeAt(tablePos);
  if (!parts || !node?.attrs.adaptiveWidth) return;
  const widths = parts.firstCells.map((cell) => Math.round(width(cell)));
  const natural = naturalWidth(parts, index);
  if (!(natural > 0)) return;
  widths[index] = Math.min(Math.round(natural), MAX_AUTOFIT);
  finishSave(setColumnWidths(editor, tablePos, widths));
  refitCappedTables(editor.view.dom);
}

interface HandleSpot {
  index: number;
  left: number;
  top: number;
  height: number;
}

/** The resize handles of one table, at the trailing edge of each first-row cell (the left one right to left). */
export function resizeHandleSpots(editor: Editor, tablePos: number): HandleSpot[] {
  const parts = tableParts(editor, tablePos);
  const node = editor.state.doc.nodeAt(tablePos);
  if (!parts || !node || parts.firstCells.some((cell) => cell.colSpan > 1)) return [];
  const adaptive = node.attrs.adaptiveWidth === true;
  const area = parts.wrapper.getBoundingClientRect();
  const box = parts.table.getBoundingClientRect();
  const rightToLeft = isRightToLeft(parts.table);
  const count = adaptive ? parts.firstCells.length : parts.firstCells.length - 1;
  const spots: HandleSpot[] = [];
  for (let index = 0; index < count; index++) {
    const cell = parts.firstCells[index]!.getBoundingClientRect();
    const edge = rightToLeft ? cell.left : cell.right;
    // An edge scrolled out of the wrapper has no handle.
    if (edge < area.left - 0.5 || edge > area.right + 0.5) continue;
    spots.push({ index, left: edge - HANDLE_W / 2, top: box.top, height: box.height });
  }
  return spots;
}

export function TableResizeHandles({ editor, tablePos, onActive }: { editor: Editor; tablePos: number; onActive(active: boolean): void }) {
  const [dragging, setDragging] = useState<number | null>(null);
  const spots = resizeHandleSpots(editor, tablePos);

  const press = (event: ReactPointerEvent<HTMLElement>, index: number) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const parts = tableParts(editor, tablePos);
    const node = editor.state.doc.nodeAt(tablePos);
    if (!parts || !node) return;
    const adaptive = node.attrs.adaptiveWidth === true;
    // Right to left a column's trailing edge is its left one: moving it left widens the column.
    const sign = isRightToLeft(parts.table) ? -1 : 1;
    let startWidths: number[] = [];
    followPointer(event, RESIZE_START_PX, {
      start() {
        startWidths = parts.firstCells.map(width);
        parts.cols.forEach((col, i) => (col.style.width = `${startWidths[i]}px`));
        parts.table.style.width = `${startWidths.reduce((a, b) => a + b, 0)}px`;
        parts.wrapper.classList.add("is-col-resizing");
        document.body.classList.add("col-resizing");
        setDragging(index);
        onActive(true);
      },
      step(x, _y, startX) {
        const delta = (x - startX) * sign;
        if (adaptive) {
          const next = Math.max(MIN_COL_W, startWidths[index]! + delta);
          if (parts.cols[index]) parts.cols[index].style.width = `${next}px`;
          parts.table.style.width = `${startWidths.reduce((a, b) => a + b, 0) + next - startWidths[index]!}px`;
        } else {
          redistributeCapped(startWidths, index, delta, MIN_COL_W).forEach((w, i) => parts.cols[i] && (parts.cols[i].style.width = `${w}px`));
        }
      },
      end(started) {
        parts.table.style.width = "";
        if (!started) return;
        const widths = parts.firstCells.map((cell) => Math.round(width(cell)));
        parts.wrapper.classList.remove("is-col-resizing");
        document.body.classList.remove("col-resizing");
        setDragging(null);
        onActive(false);
        finishSave(setColumnWidths(editor, tablePos, widths));
        refitCappedTables(editor.view.dom);
      },
    });
  };

  return (
    <>
      {spots.map((spot) => (
        <div
          key={spot.index}
          className="nuvel-table-resize"
          title="Drag to resize · double-click to auto-fit"
          data-testid="table-resize-handle"
          data-dragging={dragging === spot.index ? "" : undefined}
          {...{ [CONTROL]: "" }}
          style={{ left: spot.left, top: spot.top, height: spot.height, width: HANDLE_W }}
          onPointerDown={(event) => press(event, spot.index)}
          onDoubleClick={() => autoFitColumn(editor, tablePos, spot.index)}
        />
      ))}
    </>
  );
}

interface MoveView {
  line: { left: number; top: number; width: number; height: number } | null;
  band: { left: number; top: number; width: number; height: number };
}

/** The grips of the hovered cell's column and row, and the drag that moves them. */
export function TableGrips({ editor, spot, expanded, onActive }: { editor: Editor; spot: CellSpot; expanded: Grip | null; onActive(active: boolean): void }) {
  const [move, setMove] = useState<MoveView | null>(null);
  const active = useRef(false);
  useEffect(() => () => {
    if (active.current) document.body.classList.remove("table-moving");
  }, []);

  const table = editor.state.doc.nodeAt(spot.tablePos);
  const parts = tableParts(editor, spot.tablePos);
  if (!table || !parts || parts.rows.length === 0) return null;
  const map = TableMap.get(table);
  const cellAt = (row: number, column: number) => {
    const dom = editor.view.nodeDOM(spot.tablePos + 1 + map.map[row * map.width + column]!);
    return dom instanceof HTMLElement ? dom : null;
  };
  const topCell = cellAt(0, spot.column);
  const startCell = cellAt(spot.row, 0);
  const rowGrip = spot.row > 0 && startCell !== null && startCell.tagName !== "TH";
  const rightToLeft = isRightToLeft(parts.table);

  const press = (event: ReactPointerEvent<HTMLElement>, kind: Grip) => {
    if (event.button !== 0 || expanded !== kind) return;
    event.preventDefault();
    const from = kind === "column" ? spot.column : spot.row;
    let target: number | null = null;
    followPointer(event, MOVE_START_PX, {
      start() {
        active.current = true;
        document.body.classList.add("table-moving");
        onActive(true);
      },
      step(x, y) {
        const now = tableParts(editor, spot.tablePos);
        if (!now) return;
        const area = now.wrapper.getBoundingClientRect();
        if (kind === "column") {
          const scroll = edgeScrollStep(x, area.left, area.right);
          if (scroll) now.wrapper.scrollLeft += scroll;
          const cells = now.firstCells.map((cell) => cell.getBoundingClientRect());
          if (cells.length === 0) return;
          const box = now.table.getBoundingClientRect();
          const edges = columnBoundaries(cells, isRightToLeft(now.table));
          target = dropBoundary(edges, x, y, box.top, box.bottom);
          const dragged = cells[from];
          const clamp = (v: number) => Math.min(Math.max(v, area.left), area.right - 2);
          setMove({
            line: target === null ? null : { left: clamp(edges[target]! - 1), top: box.top, width: 2, height: box.height },
            band: { left: dragged?.left ?? 0, top: box.top, width: dragged?.width ?? 0, height: box.height },
          });
        } else {
          const rows = now.rows.map((row) => row.getBoundingClientRect());
          const box = now.table.getBoundingClientRect();
          const edges = [rows[0]!.top, ...rows.map((row) => row.bottom)];
          target = dropBoundary(edges, y, x, box.left, box.right, 1);
          const dragged = rows[from];
          const left = Math.max(box.left, area.left);
          const right = Math.min(box.right, area.right);
          setMove({
            line: target === null ? null : { left, top: edges[target]! - 1, width: right - left, height: 2 },
            band: { left, top: dragged?.top ?? 0, width: right - left, height: dragged?.height ?? 0 },
          });
        }
      },
      end(started) {
        if (!started) return;
        active.current = false;
        document.body.classList.remove("table-moving");
        setMove(null);
        onActive(false);
        if (target === null) return;
        finishSave(kind === "column" ? moveColumn(editor, spot.tablePos, from, target) : moveRow(editor, spot.tablePos, from, target));
      },
    });
  };

  const top = topCell?.getBoundingClientRect();
  const start = startCell?.getBoundingClientRect();
  const thick = (kind: Grip) => (expanded === kind || move ? BAR_THICK : BAR_THIN);
  return (
    <>
      {top ? (
        <button
          type="button"
          className="nuvel-table-grip"
          aria-label="Drag to move column"
          title="Drag to move column"
          data-testid="table-column-grip"
          data-expanded={expanded === "column" ? "" : undefined}
          {...{ [CONTROL]: "" }}
          style={{ left: top.left + top.width / 2 - BAR_LEN / 2, top: top.top - thick("column") / 2, width: BAR_LEN, height: thick("column") }}
          onMouseDown={(event) => event.preventDefault()}
          onPointerDown={(event) => press(event, "column")}
        />
      ) : null}
      {rowGrip && start ? (
        <button
          type="button"
          className="nuvel-table-grip"
          aria-label="Drag to move row"
          title="Drag to move row"
          data-testid="table-row-grip"
          data-expanded={expanded === "row" ? "" : undefined}
          {...{ [CONTROL]: "" }}
          style={{ left: (rightToLeft ? start.right : start.left) - thick("row") / 2, top: start.top + start.height / 2 - BAR_LEN / 2, width: thick("row"), height: BAR_LEN }}
          onMouseDown={(event) => event.preventDefault()}
          onPointerDown={(event) => press(event, "row")}
        />
      ) : null}
      {move ? <div className="nuvel-table-move-band" style={move.band} /> : null}
      {move?.line ? <div className="nuvel-table-drop-line" data-testid="table-drop-line" style={move.line} /> : null}
    </>
  );
}
