// Pasted plain text that looks like Markdown comes in as formatted blocks. What tells Markdown
// apart and how a paste lands are here; the conversion itself, with its Markdown and YAML
// libraries, is in pasteConvert, which no first page needs.
import { AllSelection, type EditorState } from "@tiptap/pm/state";
import { closeHistory } from "@tiptap/pm/history";
import { yUndoPluginKey } from "@tiptap/y-tiptap";
import { CellSelection } from "@tiptap/pm/tables";
import { Fragment, Slice, type Node as PMNode } from "@tiptap/pm/model";
import type { JSONContent } from "@tiptap/core";
import { managedPathOf } from "../pictures/attrs";
import type { EditorView } from "@tiptap/pm/view";
import { clipboardText } from "../commands/shell";
import { stepFence, type Fence } from "./fence";

export type PasteMode = "blocks" | "inline";
export type PasteSpot = "code" | "cell" | "text";
export const NUVEL_DOCUMENT_FLAVOUR = "application/x-nuvel-document";

export type MarkdownSignal = "fence" | "taskList" | "list" | "heading" | "quote" | "table" | "link" | "image";

const TASK = /^\s*[-*+]\s+\[[ xX]\](\s|$)/;
const BULLET = /^\s*([-*+])\s+\S/;
const ORDERED = /^\s*\d{1,3}([.)])\s+\S/;
const INDENTED = /^( {2,}|\t)\S/;
const HEADING = /^ {0,3}#{1,6}\s+\S/;
const QUOTE = /^ {0,3}>\s+\S/;
const DIVIDER = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;
const LINK = /(!?)\[([^\]\n]*)\]\((<[^>\n]*>|(?:[^\s()]|\([^\s()]*\))+)(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\s*\)/g;
const ADDRESS_LIKE = /^(<|[A-Za-z][A-Za-z0-9+.-]*:|\/|\.\/|\.\.\/|#|www\.)/i;

export function cellCount(line: string): number {
  let text = line.trim().replace(/\\\|/g, "");
  if (text.startsWith("|")) text = text.slice(1);
  if (text.endsWith("|")) text = text.slice(0, -1);
  return text.split("|").length;
}

const listFamily = (line: string): string | null => BULLET.exec(line)?.[1] ?? ORDERED.exec(line)?.[1] ?? null;

/** The kind of Markdown the text shows, or null when it reads as plain text. */
export function markdownSignal(text: string): MarkdownSignal | null {
  const lines = text.split(/\r\n|\r|\n/);
  let fence: Fence | null = null;
  let family: string | null = null;
  for (let index = 0; index < lines.length; index++) {
    const line = lines[index]!;
    if (fence) {
      const step = stepFence(fence, line);
      fence = step.fence;
      if (!fence) return "fence";
      continue;
    }
    const opened = stepFence(null, line);
    if (opened.fence) {
      fence = opened.fence;
      family = null;
      continue;
    }
    if (line.trim() === "") continue;
    if (TASK.test(line)) return "taskList";
    const lineFamily = listFamily(line);
    if (lineFamily !== null) {
      if (lineFamily === family) return "list";
      family = lineFamily;
    } else if (!INDENTED.test(line)) family = null;
    const next = lines[index + 1];
    if (HEADING.test(line)) {
      const startsTable = next !== undefined && lines[index + 2] !== undefined && isTableStart(next, lines[index + 2]!);
      if (next === undefined || next.trim() === "" || listFamily(next) !== null || QUOTE.test(next) || stepFence(null, next).fence || startsTable) return "heading";
    }
    if (QUOTE.test(line)) return "quote";
    if (next !== undefined && isTableStart(line, next)) return "table";
    if (line.includes("](")) {
      for (const match of line.matchAll(LINK)) {
        const target = match[3]!;
        const addressLike = ADDRESS_LIKE.test(target) || target.includes(".");
        if (!addressLike) continue;
        if (match[1] === "!") return "image";
        if (match[2]!.trim() !== "") return "link";
      }
    }
  }
  return null;
}

function isTableStart(line: string, divider: string): boolean {
  if (!line.includes("|") || !DIVIDER.test(divider) || !divider.includes("-")) return false;
  if (!divider.includes("|") && !line.trimStart().startsWith("|")) return false;
  return cellCount(line) === cellCount(divider);
}

export const looksLikeMarkdown = (text: string) => markdownSignal(text) !== null;

export function pasteSpot(state: EditorState): PasteSpot {
  const { $from } = state.selection;
  const marks = state.storedMarks ?? $from.marks();
  if ($from.parent.type.spec.code || marks.some((mark) => mark.type.name === "code")) return "code";
  for (let depth = $from.depth; depth > 0; depth--) {
    const name = $from.node(depth).type.name;
    if (name === "tableCell" || name === "tableHeader") return "cell";
  }
  return "text";
}

export function markdownToConvert(data: DataTransfer | null, state: EditorState): { text: string; mode: PasteMode } | null {
  if (!data) return null;
  const types = [...data.types];
  if (!types.includes("text/plain") || types.includes("text/html") || types.includes(NUVEL_DOCUMENT_FLAVOUR) || types.includes("Files")) return null;
  if (state.selection instanceof CellSelection) return null;
  const spot = pasteSpot(state);
  if (spot === "code") return null;
  const text = data.getData("text/plain");
  if (!text || !looksLikeMarkdown(text)) return null;
  return { text, mode: spot === "cell" ? "inline" : "blocks" };
}

export const isWebAddress = (address: string) => /^https?:\/\//i.test(address);

// ---------------------------------------------------------------------------------------------
// Inserting through the editor's own paste, as one undo step.

let own: { plain: boolean } | null = null;

/** Closes the current undo step so the next change starts a new one. */
export function startNewUndoStep(view: EditorView): void {
  // A bound page keeps its steps in the shared document's undo manager, which joins changes that
  // come close together unless told to stop.
  (yUndoPluginKey.getState(view.state)?.undoManager as { stopCapturing?(): void } | undefined)?.stopCapturing?.();
  view.dispatch(closeHistory(view.state.tr));
}

/** Inserts converted Markdown's HTML through the editor's paste, as one undo step of its own. */
export function pasteOwnHtml(view: EditorView, html: string): void {
  own = { plain: false };
  try {
    view.pasteHTML(html);
  } finally {
    own = null;
  }
}

/**
 * Converted Markdown as its blocks stand: only a paragraph at either end runs on into the text
 * around the cursor; a heading, list, quote or code block there stays a block of its own.
 */
function asBlocks(slice: Slice): Slice {
  const { firstChild, lastChild } = slice.content;
  const openStart = firstChild?.type.name === "paragraph" ? slice.openStart : 0;
  const openEnd = lastChild?.type.name === "paragraph" && (slice.content.childCount > 1 || openStart > 0) ? slice.openEnd : 0;
  return openStart === slice.openStart && openEnd === slice.openEnd ? slice : new Slice(slice.content, openStart, openEnd);
}

export function takeOwnPaste(view: EditorView, given: Slice): boolean {
  const pending = own;
  if (!pending) return false;
  own = null;
  landOwn(view, pending.plain ? given : asBlocks(given), pending);
  return true;
}

/**
 * Whether blocks given as the editor's JSON land as the editor's paste of their HTML would: the
 * paste's reading places blocks by the text block they come into, and one on the page's top level
 * takes every block as it is.
 */
export function landsAsBlocks(state: EditorState): boolean {
  const { selection } = state;
  return selection.$from.depth === 1 && selection.$from.parent.isTextblock && !(selection instanceof CellSelection);
}

/** Lands converted Markdown given as the editor's JSON (see `landsAsBlocks`), as `pasteOwnHtml` lands its HTML. */
export function pasteOwnBlocks(view: EditorView, content: JSONContent[]): void {
  // The paste's reading opens the slice as far as it goes; `asBlocks` keeps what a paragraph opens.
  landOwn(view, asBlocks(Slice.maxOpen(Fragment.fromJSON(view.state.schema, content), true)), { plain: false });
}

function landOwn(view: EditorView, slice: Slice, pending: { plain: boolean }): void {
  startNewUndoStep(view);
  let tr = view.state.tr;
  const only = slice.content.childCount === 1 && slice.openStart === 0 && slice.openEnd === 0 ? slice.content.firstChild : null;
  if (only) {
    const node = pending.plain ? only.mark(view.state.storedMarks ?? view.state.selection.$from.marks()) : only;
    tr = tr.replaceSelectionWith(node, pending.plain);
  } else tr = tr.replaceSelection(slice);
  view.dispatch(tr.scrollIntoView().setMeta("paste", true));
  startNewUndoStep(view);
}

export function isPasteAndMatchStyle(event: KeyboardEvent): boolean {
  // Ctrl takes the place of the Command key here; Alt is allowed.
  return event.ctrlKey && event.shiftKey && !event.metaKey && (event.code === "KeyV" || event.key.toLowerCase() === "v");
}

// ---------------------------------------------------------------------------------------------
// Paste and Match Style and Select All: one press may reach the page twice, as its key and as the
// menu's event; the menu's event is dropped when the key already did the work.

export const SAME_PRESS_MS = 500;
let lastKeyPaste = Number.NEGATIVE_INFINITY;
let lastSelectAllKey = Number.NEGATIVE_INFINITY;
/** Key events the menu handler made up itself: they are no key press of the user. */
const menuPresses = new WeakSet<Event>();
const now = () => performance.now();

/** Forgets the noted presses (tests). */
export function resetPressNotes(): void {
  lastKeyPaste = Number.NEGATIVE_INFINITY;
  lastSelectAllKey = Number.NEGATIVE_INFINITY;
}

export function isSelectAllKey(event: KeyboardEvent): boolean {
  return event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey && (event.code === "KeyA" || event.key.toLowerCase() === "a");
}

export function noteSelectAllKey(event: KeyboardEvent): void {
  if (isSelectAllKey(event) && !menuPresses.has(event)) lastSelectAllKey = now();
}

const liveView = (view: EditorView) => !view.isDestroyed && view.editable;

/**
 * Pastes the clipboard's plain text without its formatting; answers whether there was text to
 * paste. The back end hands the text out only right after the key or the menu item was seen.
 */
export async function pasteAndMatchStyle(view: EditorView, fromKey: boolean): Promise<boolean> {
  if (fromKey) lastKeyPaste = now();
  const text = await clipboardText();
  if (!text) return false;
  if (!liveView(view)) return true;
  own = { plain: true };
  try {
    view.pasteText(text);
  } finally {
    own = null;
  }
  return true;
}

/** The editor view whose element holds the focus, if any. */
export function focusedEditorView(): EditorView | null {
  const active = document.activeElement;
  const root = active instanceof HTMLElement ? active.closest(".ProseMirror") : null;
  const editor = (root as (Element & { editor?: { isDestroyed: boolean; view: EditorView } }) | null)?.editor;
  return editor && !editor.isDestroyed ? editor.view : null;
}

const writableField = (element: Element | null): element is HTMLInputElement | HTMLTextAreaElement =>
  (element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement) && !element.readOnly && !element.disabled;

/** Types text into a field the way typing would, so the field's owner hears of it. */
function typeInto(field: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  if (typeof document.execCommand === "function" && document.execCommand("insertText", false, text)) return;
  const start = field.selectionStart ?? field.value.length;
  field.setRangeText(text, start, field.selectionEnd ?? start, "end");
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
}

/** The menu's "Paste and Match Style": into the focused editor or text field. */
export async function pasteAndMatchStyleFromMenu(): Promise<void> {
  if (now() - lastKeyPaste < SAME_PRESS_MS) return;
  const view = focusedEditorView();
  if (view) {
    if (!(await pasteAndMatchStyle(view, false))) console.warn("Paste and Match Style: no clipboard text");
    return;
  }
  const field = document.activeElement;
  if (!writableField(field)) return;
  const text = await clipboardText();
  if (text && document.activeElement === field) typeInto(field, text);
}

/**
 * The menu's "Select All". The editor's own select-all keys (a table selects its cell first) are
 * offered a made-up press before the whole page is selected. Answers whether it did something.
 */
export function selectAllFromMenu(view: EditorView | null = focusedEditorView()): boolean {
  if (now() - lastSelectAllKey < SAME_PRESS_MS) return false;
  if (view) {
    const event = new KeyboardEvent("keydown", { key: "a", code: "KeyA", keyCode: 65, ctrlKey: true, bubbles: true, cancelable: true });
    menuPresses.add(event);
    const taken = view.someProp("handleKeyDown", (handle) => handle(view, event));
    if (!taken) view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
    return true;
  }
  const field = document.activeElement;
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    field.select();
    return true;
  }
  return false;
}

/** Pasted pictures with web addresses wait for their download: `downloadFrom` holds the address. */
export function markWebPictures(slice: Slice): { slice: Slice; urls: string[] } {
  const urls: string[] = [];
  const mark = (fragment: Fragment): Fragment => {
    const nodes: PMNode[] = [];
    fragment.forEach((node) => {
      if (node.type.name === "image") {
        const src = typeof node.attrs.src === "string" ? node.attrs.src.trim() : "";
        if (isWebAddress(src) && !node.attrs.downloadFrom && !managedPathOf(node.attrs)) {
          urls.push(src);
          nodes.push(node.type.create({ ...node.attrs, src, downloadFrom: src }, node.content, node.marks));
          return;
        }
      }
      nodes.push(node.isLeaf ? node : node.copy(mark(node.content)));
    });
    return Fragment.fromArray(nodes);
  };
  const content = mark(slice.content);
  return urls.length === 0 ? { slice, urls } : { slice: new Slice(content, slice.openStart, slice.openEnd), urls };
}
