// A long page tree draws only the rows in view and a margin around them; the rows above and
// below are stood in for by padding of the same height. Rows all have the same height, so a
// row's place follows from its index.
import { startTransition, useCallback, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

/** Up to this many rows every row is drawn. */
export const WINDOW_MIN_ROWS = 150;
/** Rows drawn beyond each edge of the view once the rows in it are on screen. */
export const OVERSCAN_ROWS = 12;
/** The drawn range moves in steps of this many rows, so that scrolling redraws rarely. */
export const WINDOW_STEP = 8;
/** The view's height while it has none yet (a hidden sidebar, a test page). */
export const UNMEASURED_VIEW_PX = 1200;

export interface RowRange {
  start: number;
  end: number;
}

/**
 * The rows to draw: those within the view (`viewTop` is how far the view's top is below the first
 * row's top) with a margin, widened to take in `keep` (a row that must stay drawn).
 */
export function rowRange(count: number, pitch: number, viewTop: number, viewHeight: number, keep: number | null = null, margin = OVERSCAN_ROWS): RowRange {
  if (count <= 0) return { start: 0, end: 0 };
  const step = Math.max(pitch, 1);
  const height = viewHeight > 0 ? viewHeight : UNMEASURED_VIEW_PX;
  const first = Math.floor(viewTop / step) - margin;
  const last = Math.ceil((viewTop + height) / step) + margin;
  let start = Math.max(0, Math.floor(first / WINDOW_STEP) * WINDOW_STEP);
  let end = Math.min(count, Math.ceil(last / WINDOW_STEP) * WINDOW_STEP);
  if (end <= start) {
    // Scrolled past the end (the list just got shorter): the last rows.
    end = count;
    start = Math.max(0, count - Math.ceil(height / step) - margin);
  }
  if (keep !== null && keep >= 0 && keep < count) {
    start = Math.min(start, keep);
    end = Math.max(end, keep + 1);
  }
  return { start, end };
}

/** The scroll position that shows row `index` with the least movement, or null when it shows. */
export function scrollToShow(index: number, pitch: number, rowsTop: number, scrollTop: number, viewHeight: number): number | null {
  const top = rowsTop + index * pitch;
  if (top < scrollTop) return top;
  if (viewHeight > 0 && top + pitch > scrollTop + viewHeight) return top + pitch - viewHeight;
  return null;
}

interface View {
  /** How far the view's top is below the first row's top. */
  top: number;
  height: number;
  /** The distance between two drawn rows' tops, once two are drawn. */
  pitch: number | null;
  /** Rows drawn beyond each edge: none at first and right after a jump, until the rows in view are drawn. */
  margin: number;
}

/** The view's height; until measured, the window's, which no view in it exceeds. */
function heightOf(view: View): number {
  if (view.height > 0) return view.height;
  return typeof innerHeight === "number" && innerHeight > 0 ? Math.min(innerHeight, UNMEASURED_VIEW_PX) : UNMEASURED_VIEW_PX;
}

const widened = (view: View): View => (view.margin === OVERSCAN_ROWS ? view : { ...view, margin: OVERSCAN_ROWS });

const TREE_ROWS = "[data-tree-row]";
const scrollerOf = (rows: HTMLElement, rowSelector: string) =>
  rowSelector === TREE_ROWS ? (rows.closest<HTMLElement>(".sidebar-scroll") ?? rows.parentElement?.parentElement ?? null) : rows.parentElement;

function readView(rows: HTMLElement | null, rowSelector: string) {
  const outer = rows && scrollerOf(rows, rowSelector);
  if (!rows || !outer) return null;
  const rowsTop = rows.getBoundingClientRect().top - outer.getBoundingClientRect().top + outer.scrollTop;
  const [first, second] = rows.querySelectorAll<HTMLElement>(rowSelector);
  const distance = first && second ? second.getBoundingClientRect().top - first.getBoundingClientRect().top : 0;
  return { outer, rowsTop, top: outer.scrollTop - rowsTop, height: outer.clientHeight, pitch: distance > 0 ? distance : null };
}

/**
 * Which rows of `count` to draw inside `rows` (the rows' container, a child of a scrolling
 * element). `pitchGuess` is the distance between rows' tops until two drawn rows tell; `keep` is
 * a row that stays drawn wherever the view is. The page tree's rows sit in the sidebar's scroll
 * area; other lists (`rowSelector` naming their rows) scroll in the rows' own parent.
 */
export function useRowWindow(rows: HTMLElement | null, count: number, pitchGuess: number, keep: number | null, rowSelector = TREE_ROWS) {
  const windowed = count > WINDOW_MIN_ROWS;
  const [view, setView] = useState<View>({ top: 0, height: 0, pitch: null, margin: 0 });
  // The view last asked for: scroll events come faster than renders.
  const asked = useRef(view);
  useLayoutEffect(() => {
    asked.current = view;
  }, [view]);
  const pitch = view.pitch ?? pitchGuess;

  const follow = useCallback(() => {
    const next = readView(rows, rowSelector);
    if (!next) return;
    const current = asked.current;
    const nextPitch = next.pitch ?? current.pitch;
    const before = rowRange(Number.MAX_SAFE_INTEGER, current.pitch ?? pitchGuess, current.top, heightOf(current), null, current.margin);
    const after = rowRange(Number.MAX_SAFE_INTEGER, nextPitch ?? pitchGuess, next.top, next.height, null, current.margin);
    const moved = before.start !== after.start || before.end !== after.end;
    // Only a change of the drawn range redraws.
    if (!moved && current.height === next.height && current.pitch === nextPitch) return;
    // Landed away from every drawn row: the rows in view first, their margin after the paint.
    const apart = after.start >= before.end || after.end <= before.start;
    const updated = { top: next.top, height: next.height, pitch: nextPitch, margin: apart ? 0 : current.margin };
    asked.current = updated;
    setView(updated);
    if (updated.margin !== OVERSCAN_ROWS) startTransition(() => setView(widened));
  }, [rows, pitchGuess, rowSelector]);

  useLayoutEffect(() => {
    if (!windowed || !rows) return;
    const outer = scrollerOf(rows, rowSelector);
    if (!outer) return;
    let live = true;
    // Still before the first paint.
    queueMicrotask(() => live && follow());
    // Drawn in the frame that scrolled: a scheduled render would show blank padding for a frame or more.
    const scrolled = () => flushSync(follow);
    outer.addEventListener("scroll", scrolled, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(follow) : null;
    observer?.observe(outer);
    return () => {
      live = false;
      outer.removeEventListener("scroll", scrolled);
      observer?.disconnect();
    };
  }, [windowed, rows, rowSelector, follow]);

  /** Scrolls the least needed to show row `index`; answers false when the tree draws every row. */
  const reveal = useCallback(
    (index: number): boolean => {
      if (!windowed) return false;
      const now = readView(rows, rowSelector);
      if (!now) return true;
      const target = scrollToShow(index, now.pitch ?? pitch, now.rowsTop, now.outer.scrollTop, now.height);
      if (target !== null) now.outer.scrollTop = target;
      follow();
      return true;
    },
    [windowed, rows, rowSelector, pitch, follow],
  );

  const range = windowed ? rowRange(count, pitch, view.top, heightOf(view), keep, view.margin) : { start: 0, end: count };
  return { windowed, range, pitch, reveal };
}
