// The editor's own key handling and typed shorthands, and the click helpers of the page area.
import { Extension, InputRule, PasteRule, type Editor } from "@tiptap/core";
import type { MarkType } from "@tiptap/pm/model";
import { Plugin, Selection, TextSelection, type EditorState } from "@tiptap/pm/state";

export const MARK_DELIMITERS = {
  italic: ["*", "_"],
  bold: ["**", "__"],
  strike: ["~~"],
  highlight: ["=="],
} as const;

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The flanked pattern of a delimiter D whose first character is c: start or whitespace, D, a text
 * that does not start with whitespace, holds no c and ends in neither whitespace nor c, then D.
 */
export function flankedPattern(delimiter: string, typed: boolean): RegExp {
  const d = escape(delimiter);
  const c = escape(delimiter[0]!);
  const text = `[^\\s${c}](?:[^${c}]*[^\\s${c}])?`;
  return typed
    ? new RegExp(`(?:^|\\s)${d}(${text})${d}$`)
    : new RegExp(`(?:^|\\s)${d}(${text})${d}(?!\\s+${d})`, "g");
}

function applyMark(type: MarkType) {
  return ({ state, range, match }: { state: EditorState; range: { from: number; to: number }; match: RegExpMatchArray }) => {
    const inner = match[1];
    if (!inner) return null;
    const full = match[0];
    const lead = full.length - full.trimStart().length;
    const delimiterLength = (full.length - lead - inner.length) / 2;
    const { tr } = state;
    const open = range.from + lead;
    const textStart = open + delimiterLength;
    const textEnd = textStart + inner.length;
    // Typed: the last character is not in the document yet, so the closing delimiter may be short.
    if (textEnd < range.to) tr.delete(textEnd, Math.min(textEnd + delimiterLength, range.to));
    tr.delete(open, textStart);
    tr.addMark(open, open + inner.length, type.create());
    tr.removeStoredMark(type);
    return undefined;
  };
}

export function flankedRules(type: MarkType, delimiters: readonly string[]) {
  // Longer delimiters first, so "**" is never read as two "*".
  const sorted = [...delimiters].sort((a, b) => b.length - a.length);
  return {
    input: sorted.map((delimiter) => new InputRule({ find: flankedPattern(delimiter, true), handler: applyMark(type) })),
    paste: sorted.map((delimiter) => new PasteRule({ find: flankedPattern(delimiter, false), handler: applyMark(type) })),
  };
}

/** How to leave the editor and reach a block's menu by keyboard, read out as the editor's description. */
export const EDITOR_EXIT_HINT = "Tab indents. To move on from the editor, press Escape, then Tab. Shift+F10 opens the menu of the block at the caret.";

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex], [contenteditable="true"]';
/** Controls drawn over the page for its blocks: part of the editor, not beyond it. */
const EDITOR_FURNITURE = ".block-handle";

/**
 * The control a Tab (or Shift-Tab) out of the editor lands on: the next (or previous) one in tab
 * order outside the editor, passing over the controls inside the page (task boxes, a callout's
 * button, the block handle), and around to the other end when there is none.
 */
export function controlBeyond(editorElement: HTMLElement, backwards: boolean): HTMLElement | null {
  const candidates = [...editorElement.ownerDocument.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !editorElement.contains(element) &&
      !element.contains(editorElement) &&
      !element.closest(`${EDITOR_FURNITURE}, [inert], [aria-hidden="true"]`) &&
      element.getClientRects().length > 0 &&
      getComputedStyle(element).visibility !== "hidden",
  );
  const following = (element: HTMLElement) => (editorElement.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  if (backwards) return [...candidates].reverse().find((element) => !following(element)) ?? candidates[candidates.length - 1] ?? null;
  return candidates.find(following) ?? candidates[0] ?? null;
}

/**
 * Tab never leaves the editor; list indentation and tables, which run first, still work. The one
 * way out is Escape, then Tab (or Shift-Tab), which moves the focus to the control beyond the editor.
 */
export const KeepTabInEditor = Extension.create({
  name: "keepTabInEditor",
  priority: 1,
  addKeyboardShortcuts() {
    return { Tab: () => true, "Shift-Tab": () => true };
  },
  addProseMirrorPlugins() {
    let leaving = false;
    return [
      new Plugin({
        props: {
          handleDOMEvents: {
            keydown(view, event) {
              // Shift+Tab comes from GTK as the left tab key, which the web view names "Unidentified".
              const tab = event.key === "Tab" || (event.key === "Unidentified" && event.keyCode === 9);
              if (tab && leaving && !event.ctrlKey && !event.altKey && !event.metaKey) {
                leaving = false;
                // The web view would move on from the caret, through the controls inside the page.
                const target = controlBeyond(view.dom, event.shiftKey);
                if (target) {
                  event.preventDefault();
                  target.focus();
                }
                return true;
              }
              if (event.key === "Escape") leaving = true;
              else if (!MODIFIER_KEYS.has(event.key)) leaving = false;
              return false;
            },
            blur() {
              leaving = false;
              return false;
            },
            mousedown() {
              leaving = false;
              return false;
            },
          },
        },
      }),
    ];
  },
});

const OWN_CONTROL = "button, a, input, textarea, select, label, [contenteditable], [role='button'], [role='menu'], [role='dialog']";

/** A click in the page area below the editor's last line, not on a control. */
export function isBelowText(target: EventTarget | null, y: number, scroller: HTMLElement, editorElement: HTMLElement): boolean {
  if (!(target instanceof Element) || !scroller.contains(target) || editorElement.contains(target)) return false;
  if (target.closest(OWN_CONTROL)) return false;
  return y > editorElement.getBoundingClientRect().bottom;
}

/** Puts the caret at the last place that can hold one and focuses the editor. */
export function caretToEnd(editor: Editor | null): void {
  if (!editor || editor.isDestroyed || !editor.isEditable) return;
  const { doc } = editor.state;
  const end = Selection.findFrom(doc.resolve(doc.content.size), -1, true) ?? TextSelection.create(doc, doc.content.size);
  editor.view.dispatch(editor.state.tr.setSelection(end).scrollIntoView());
  editor.view.focus();
}

const EMPTY_SPACE_CONTROL =
  "button, a, input, textarea, select, label, [role='button'], [role='menu'], [role='dialog'], [data-drag-handle], img, .nuvel-image";
/** How far around a character a click still counts as on it, in pixels. */
export const SLACK = 1;

type CaretLookup = Document & {
  caretPositionFromPoint?(x: number, y: number): { offsetNode: Node; offset: number } | null;
  caretRangeFromPoint?(x: number, y: number): Range | null;
};

function caretPointAt(x: number, y: number): { node: Node; offset: number } | null {
  const lookup = document as CaretLookup;
  if (typeof lookup.caretPositionFromPoint === "function") {
    const position = lookup.caretPositionFromPoint(x, y);
    return position ? { node: position.offsetNode, offset: position.offset } : null;
  }
  if (typeof lookup.caretRangeFromPoint === "function") {
    const range = lookup.caretRangeFromPoint(x, y);
    return range ? { node: range.startContainer, offset: range.startOffset } : null;
  }
  return null;
}

/** Whether the point lies on a character: the caret there sits in text next to one whose box holds it. */
export function isPointOnText(x: number, y: number): boolean {
  const caret = caretPointAt(x, y);
  if (!caret || caret.node.nodeType !== Node.TEXT_NODE) return false;
  const length = caret.node.textContent?.length ?? 0;
  for (const [from, to] of [[caret.offset - 1, caret.offset], [caret.offset, caret.offset + 1]] as const) {
    if (from < 0 || to > length) continue;
    const range = document.createRange();
    range.setStart(caret.node, from);
    range.setEnd(caret.node, to);
    for (const box of Array.from(range.getClientRects())) {
      if (x >= box.left - SLACK && x <= box.right + SLACK && y >= box.top - SLACK && y <= box.bottom + SLACK) return true;
    }
  }
  return false;
}

/** A click in the page area on nothing: not on a control, a picture or a character. */
export function isEmptySpaceClick(target: EventTarget | null, x: number, y: number, scroller: HTMLElement): boolean {
  if (!(target instanceof Element) || !scroller.contains(target)) return false;
  if (target.closest(EMPTY_SPACE_CONTROL)) return false;
  return !isPointOnText(x, y);
}

export function isEditKey(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "isComposing">): boolean {
  if (event.metaKey || event.ctrlKey) return event.key.toLowerCase() === "v" || event.key.toLowerCase() === "x";
  if (event.isComposing) return true;
  return event.key.length === 1 || event.key === "Enter" || event.key === "Backspace" || event.key === "Delete";
}

/** Puts the caret on an empty last line, adding one when the page ends in something else. */
export function focusEmptyLastLine(editor: Editor | null): boolean {
  if (!editor || editor.isDestroyed || !editor.isEditable) return false;
  const { state } = editor;
  const last = state.doc.lastChild;
  const paragraph = state.schema.nodes.paragraph;
  if (!paragraph) return false;
  let tr = state.tr;
  // The added line is room to type in, not an edit of its own to undo.
  if (!last || last.type !== paragraph || last.content.size > 0) tr = tr.insert(state.doc.content.size, paragraph.create()).setMeta("addToHistory", false);
  const end = tr.doc.content.size - 1;
  tr.setSelection(TextSelection.create(tr.doc, end)).scrollIntoView();
  editor.view.dispatch(tr);
  editor.view.focus();
  return true;
}
