const MENU_EDGE = 8;

/** Keeps a menu of the given size inside the window, at the pointer or above it. */
export function placeMenu(x: number, y: number, width: number, height: number, view: { width: number; height: number }) {
  const left = Math.max(MENU_EDGE, Math.min(x, view.width - width - MENU_EDGE));
  const top = y + height + MENU_EDGE <= view.height ? y : y - height;
  return { left, top: Math.max(MENU_EDGE, top) };
}
