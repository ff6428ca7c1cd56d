// Where the block handle stands: beside the first line of the top-level block under the pointer.
import { ANCHOR_HANDLE_SIZE } from "../../blockIds";

export const HANDLE = ANCHOR_HANDLE_SIZE;
/** How far above or below the editor the pointer may be and still follow blocks. */
export const EDGE_SLACK = 6;
export const HIDE_DELAY_MS = 150;
export const MENU_OFFSET = 6;
export const MENU_MARGIN = 8;

interface VerticalBox {
  top: number;
  bottom: number;
}

/** The element whose box spans `y`, else the nearest by vertical distance; elements without height are skipped. */
export function blockElementAt<T>(elements: readonly T[], y: number, box: (element: T) => VerticalBox): T | null {
  let nearest: T | null = null;
  let distance = Infinity;
  for (const element of elements) {
    const { top, bottom } = box(element);
    if (bottom - top <= 0) continue;
    if (y >= top && y <= bottom) return element;
    const away = y < top ? top - y : y - bottom;
    if (away < distance) {
      distance = away;
      nearest = element;
    }
  }
  return nearest;
}

/** Tables have their own controls: the table wrapper, or an element holding a table directly. */
export function isTableElement(element: Element): boolean {
  if (element.tagName === "TABLE" || element.classList.contains("tableWrapper")) return true;
  return [...element.children].some((child) => child.tagName === "TABLE");
}

/** The handle's top within its container, centred on the block's first line. */
export function handleTop(elementTop: number, elementHeight: number, lineHeight: number): number {
  const line = Number.isFinite(lineHeight) ? lineHeight : elementHeight;
  return elementTop + Math.max(-6, (Math.min(line, elementHeight) - HANDLE) / 2);
}

/** A computed line height in pixels, or NaN for "normal" and other non-numbers. */
export function lineHeightOf(element: Element): number {
  return parseFloat(getComputedStyle(element).lineHeight);
}

/** The menu's top: 6 px below the handle, or 6 px above when it would come within 8 px of the window's bottom. */
export function blockMenuTop(handle: VerticalBox, menuHeight: number, viewHeight: number): number {
  const below = handle.bottom + MENU_OFFSET;
  if (below + menuHeight > viewHeight - MENU_MARGIN) return handle.top - MENU_OFFSET - menuHeight;
  return below;
}
