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
  /** Set when the menu fits on neither side: it is cut to this height and scrolls. */
  maxHeight: number | null;
}

/** Below this much room a menu is slid over its anchor rather than cut to a sliver. */
export const CARET_MENU_MIN_HEIGHT = 120;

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
  const room: Record<Side, number> = { below: viewport.height - M - below, above: anchor.top - CARET_MENU_GAP - M };
  let side: Side;
  if (last.side && fits[last.side]) side = last.side;
  else if (fits.below) side = "below";
  else if (fits.above) side = "above";
  else side = room.above > room.below ? "above" : "below";
  const clampV = (y: number) => Math.min(Math.max(y, M), viewport.height - M - menu.height);
  // A menu too tall for either side is shortened, so that what it hangs from stays in sight.
  const maxHeight = !fits[side] && room[side] >= CARET_MENU_MIN_HEIGHT ? Math.floor(room[side]) : null;
  let top: number;
  if (fits[side]) top = side === "below" ? below : above;
  else if (maxHeight !== null) top = side === "below" ? below : anchor.top - CARET_MENU_GAP - maxHeight;
  else top = clampV(side === "below" ? below : above);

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
  return { left, top, side, way, maxHeight };
}
