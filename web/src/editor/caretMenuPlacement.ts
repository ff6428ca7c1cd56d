// Where a menu hanging off the caret goes, remembering its side so it does not flip while typing.
export const CARET_MENU_GAP = 6;
export const CARET_MENU_MARGIN = 8;
export const TOLERANCE = 0.5;
export const CARET_MENU_Z_INDEX = 70;

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}
export type Side = "below" | "above";
export type Way = "rightwards" | "leftwards";

export interface CaretMenuPlacement {
  left: number;
  top: number;
  side: Side;
  way: Way;
}

export function placeCaretMenu(
  anchor: Rect,
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
  column: { left: number; right: number } | null,
  rtl: boolean,
  last: { side?: Side; way?: Way } = {},
): CaretMenuPlacement {
  const M = CARET_MENU_MARGIN;
  const below = anchor.bottom + CARET_MENU_GAP;
  const above = anchor.top - CARET_MENU_GAP - menu.height;
  const fits: Record<Side, boolean> = {
    below: below + menu.height <= viewport.height - M + TOLERANCE,
    above: above >= M - TOLERANCE,
  };
  let side: Side;
  if (last.side && fits[last.side]) side = last.side;
  else if (fits.below) side = "below";
  else if (fits.above) side = "above";
  else side = anchor.top - CARET_MENU_GAP - M > viewport.height - M - below ? "above" : "below";
  const clampV = (y: number) => Math.min(Math.max(y, M), viewport.height - M - menu.height);
  const top = fits[side] ? (side === "below" ? below : above) : clampV(side === "below" ? below : above);

  let lo = M;
  let hi = viewport.width - M;
  if (column) {
    const cl = Math.max(column.left, M);
    const cr = Math.min(column.right, viewport.width - M);
    if (cr - cl >= menu.width - TOLERANCE) [lo, hi] = [cl, cr];
  }
  const start = rtl ? anchor.right : anchor.left;
  const leftFor = (way: Way) => (way === "rightwards" ? start : start - menu.width);
  const wayFits = (way: Way) => leftFor(way) >= lo - TOLERANCE && leftFor(way) + menu.width <= hi + TOLERANCE;
  const preferred: Way = rtl ? "leftwards" : "rightwards";
  const other: Way = rtl ? "rightwards" : "leftwards";
  let way: Way;
  if (last.way && wayFits(last.way)) way = last.way;
  else if (wayFits(preferred)) way = preferred;
  else if (wayFits(other)) way = other;
  else {
    const room = (w: Way) => (w === "rightwards" ? hi - start : start - lo);
    way = room(other) > room(preferred) ? other : preferred;
  }
  const left = wayFits(way) ? leftFor(way) : Math.min(Math.max(leftFor(way), lo), hi - menu.width);
  return { left, top, side, way };
}
