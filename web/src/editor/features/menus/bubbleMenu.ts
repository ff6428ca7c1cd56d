// The bubble menu's extension: shown over a selection with visible content, floating above the
// painted selection and slid back into the text column.
import type { Editor } from "@tiptap/core";
import { BubbleMenu } from "@tiptap/extension-bubble-menu";
import type { EditorView } from "@tiptap/pm/view";
import { hasVisibleContent } from "../../bubbleVisibility";
import { CARET_MENU_MARGIN, TOLERANCE } from "../../caretMenuPlacement";
import { textColumn } from "./caretMenu";

export const BUBBLE_PLUGIN_KEY = "nuvelBubbleMenu";
const BUBBLE_GAP = 8;

/** The left edge that keeps a bar of `width` inside the text column and 8 px inside the window. */
export function placeBubble(left: number, width: number, column: { left: number; right: number }, viewportWidth: number): number {
  let lo = Math.max(column.left, CARET_MENU_MARGIN);
  let hi = Math.min(column.right, viewportWidth - CARET_MENU_MARGIN);
  if (hi - lo < width) {
    lo = CARET_MENU_MARGIN;
    hi = viewportWidth - CARET_MENU_MARGIN;
  }
  return Math.max(lo, Math.min(left, hi - width));
}

export function keepBubbleInColumn(element: HTMLElement, view: EditorView): void {
  if (!(view.dom instanceof HTMLElement)) return;
  const box = element.getBoundingClientRect();
  const left = placeBubble(box.left, box.width, textColumn(view.dom), window.innerWidth);
  if (Math.abs(left - box.left) > TOLERANCE) element.style.left = `${parseFloat(element.style.left || "0") + left - box.left}px`;
}

/** The painted browser selection's box, when it lies inside the editor. */
function paintedSelection(view: EditorView) {
  const selection = view.dom.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  if (!view.dom.contains(range.commonAncestorContainer)) return null;
  return {
    getBoundingClientRect: () => range.getBoundingClientRect(),
    getClientRects: () => range.getClientRects(),
  };
}

export function shouldShowBubble(editor: Editor): boolean {
  return editor.isEditable && hasVisibleContent(editor.state);
}

export function bubbleMenuExtension(element: HTMLElement) {
  let view: EditorView | null = null;
  return BubbleMenu.extend({ priority: -1 }).configure({
    element,
    pluginKey: BUBBLE_PLUGIN_KEY,
    updateDelay: 0,
    appendTo: () => document.body,
    shouldShow: ({ editor, view: current }) => {
      view = current;
      return shouldShowBubble(editor);
    },
    getReferencedVirtualElement: () => (view ? paintedSelection(view) : null),
    options: {
      strategy: "fixed",
      placement: "top",
      offset: BUBBLE_GAP,
      flip: true,
      shift: { padding: CARET_MENU_MARGIN },
      onUpdate: () => {
        if (view) keepBubbleInColumn(element, view);
      },
    },
  });
}

/** The bubble's element of an editor built with `bubbleMenuExtension`. */
export function bubbleElementOf(editor: Editor | null): HTMLElement | null {
  const extension = editor?.extensionManager.extensions.find((candidate) => candidate.name === "bubbleMenu");
  const element = (extension?.options as { element?: unknown } | undefined)?.element;
  return element instanceof HTMLElement ? element : null;
}
