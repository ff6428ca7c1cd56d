// Menus that hang off the caret: appended to the page body, fixed, and placed again whenever the
// anchor, the menu, the editor or the window moves.
import type { EditorView } from "@tiptap/pm/view";
import { CARET_MENU_Z_INDEX, placeCaretMenu, type Rect, type Side, type Way } from "../../caretMenuPlacement";

export interface CaretMenuOptions {
  /** Whether the caret's line runs right to left. */
  rtl?: () => boolean;
  /** Presses on these elements belong to the caller and never close the menu. */
  isOwnPress?: (target: Element) => boolean;
  /** Watched for style changes (a bar the menu hangs from). */
  anchorElement?: HTMLElement | null;
}

export interface CaretMenu {
  follow(anchorRect: () => Rect | null): void;
  detach(): void;
}

/** The editor's box less its horizontal padding. */
export function textColumn(editorElement: HTMLElement): { left: number; right: number } {
  const box = editorElement.getBoundingClientRect();
  const style = getComputedStyle(editorElement);
  return { left: box.left + (parseFloat(style.paddingLeft) || 0), right: box.right - (parseFloat(style.paddingRight) || 0) };
}

/** A caret line runs right to left when its block (or the editor, at the top) is drawn so. */
export function caretLineIsRtl(view: EditorView): boolean {
  const { $head } = view.state.selection;
  let element: Element | null = view.dom;
  if ($head.depth > 0) {
    const dom = view.nodeDOM($head.before($head.depth));
    if (dom instanceof Element) element = dom;
  }
  return getComputedStyle(element).direction === "rtl";
}

export function attachCaretMenu(element: HTMLElement, view: EditorView, onClose: () => void, options: CaretMenuOptions = {}): CaretMenu {
  element.className = "nuvel-caret-menu";
  element.style.position = "fixed";
  element.style.zIndex = String(CARET_MENU_Z_INDEX);
  element.style.left = "0px";
  element.style.top = "0px";
  document.body.appendChild(element);
  let anchor: (() => Rect | null) | null = null;
  let last: { side?: Side; way?: Way } = {};

  // The menu itself scrolls when it is cut short: its frame and shadow stay whole.
  const box = (): HTMLElement => (element.firstElementChild instanceof HTMLElement ? element.firstElementChild : element);
  let cut: HTMLElement | null = null;
  const place = () => {
    const rect = anchor?.();
    if (!rect) return;
    if (cut) {
      cut.style.maxHeight = "";
      cut.style.overflowY = "";
      cut = null;
    }
    // The laid-out size: while the menu pops in, its drawn box is scaled down.
    const { offsetWidth: width, offsetHeight: height } = element;
    if (width === 0 && height === 0) return;
    const placement = placeCaretMenu(
      rect,
      { width, height },
      { width: window.innerWidth, height: window.innerHeight },
      view.dom instanceof HTMLElement ? textColumn(view.dom) : null,
      options.rtl?.() ?? false,
      last,
    );
    last = { side: placement.side, way: placement.way };
    element.style.left = `${placement.left}px`;
    element.style.top = `${placement.top}px`;
    if (placement.maxHeight !== null) {
      cut = box();
      cut.style.maxHeight = `${placement.maxHeight}px`;
      cut.style.overflowY = "auto";
    }
  };

  const onScroll = (event: Event) => {
    if (event.target instanceof Node && element.contains(event.target)) return;
    place();
  };
  const onPress = (event: PointerEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || element.contains(target) || options.isOwnPress?.(target)) return;
    onClose();
  };
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
  resize?.observe(element);
  if (view.dom instanceof HTMLElement) resize?.observe(view.dom);
  const content = new MutationObserver(place);
  content.observe(element, { childList: true, subtree: true, characterData: true });
  const anchorStyle = options.anchorElement ? new MutationObserver(place) : null;
  if (options.anchorElement) anchorStyle?.observe(options.anchorElement, { attributes: true, attributeFilter: ["style"] });
  window.addEventListener("resize", place);
  window.addEventListener("scroll", onScroll, true);
  document.addEventListener("pointerdown", onPress, true);

  return {
    follow(anchorRect) {
      anchor = anchorRect;
      place();
    },
    detach() {
      resize?.disconnect();
      content.disconnect();
      anchorStyle?.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", onScroll, true);
      document.removeEventListener("pointerdown", onPress, true);
      element.remove();
    },
  };
}

/** The screen box of a document position, or null when the view cannot measure it. */
export function rectAt(view: EditorView, pos: number): Rect | null {
  try {
    const { left, right, top, bottom } = view.coordsAtPos(pos);
    return { left, right, top, bottom };
  } catch {
    return null;
  }
}
