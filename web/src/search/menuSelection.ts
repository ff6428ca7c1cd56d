// Keyboard selection of list rows and the scroller's own thumb, as plain functions the
// dialog pieces (and the move dialog, editor menus and outline) build on.

export type SelectionKey = "ArrowDown" | "ArrowUp" | "Enter";

/** The selection after a key: null when the key is not handled. Enter keeps it and chooses. */
export function selectionAfterKey(count: number, selected: number, key: string): { selected: number; choose: boolean } | null {
  if (count === 0) return null;
  if (key === "ArrowDown") return { selected: (selected + 1) % count, choose: false };
  if (key === "ArrowUp") return { selected: (selected - 1 + count) % count, choose: false };
  if (key === "Enter") return { selected, choose: true };
  return null;
}

export const THUMB_INSET = 16;
export const THUMB_MIN = 24;

/** The thumb's top and height, or null when the content fits. */
export function thumbGeometry(clientHeight: number, scrollHeight: number, scrollTop: number): { top: number; height: number } | null {
  if (scrollHeight <= clientHeight + 1) return null;
  const track = clientHeight - 2 * THUMB_INSET;
  const height = Math.max(THUMB_MIN, (clientHeight / scrollHeight) * track);
  const top = THUMB_INSET + (scrollTop / (scrollHeight - clientHeight)) * (track - height);
  return { top, height };
}

/** Moves under half a pixel are not worth a style write. */
export function thumbMoved(previous: { top: number; height: number } | null, next: { top: number; height: number } | null): boolean {
  if (!previous || !next) return previous !== next;
  return Math.abs(previous.top - next.top) >= 0.5 || Math.abs(previous.height - next.height) >= 0.5;
}
