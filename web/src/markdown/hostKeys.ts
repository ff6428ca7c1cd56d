// Keys the editor component takes before the framework sees them, and how it scrolls to the caret.
import type { EditorView } from "@tiptap/pm/view";
import { isPasteAndMatchStyle, noteSelectAllKey, pasteAndMatchStyle } from "./paste";
import { errorText } from "../shell";

const NO_TEXT = "Paste and Match Style: no clipboard text";

// An undo or redo may land anywhere in the page; jumping there would lose the reader's place.
let holdScroll = false;

export function editorKeyDown(view: EditorView, event: KeyboardEvent): boolean {
  noteSelectAllKey(event);
  if ((event.ctrlKey || event.metaKey) && (event.key.toLowerCase() === "z" || event.key.toLowerCase() === "y")) {
    holdScroll = true;
    setTimeout(() => (holdScroll = false), 0);
  }
  if (!isPasteAndMatchStyle(event)) return false;
  event.preventDefault();
  pasteAndMatchStyle(view, true).then(
    (pasted) => {
      if (!pasted) console.warn(NO_TEXT);
    },
    (error) => console.warn(NO_TEXT, errorText(error)),
  );
  return true;
}

/** Brings the selection's head into view by the nearest edge, not the framework's margin. */
export function scrollHeadIntoView(view: EditorView): boolean {
  if (holdScroll) return true;
  const { node } = view.domAtPos(view.state.selection.head);
  const element = node instanceof Element ? node : node.parentElement;
  if (!element || typeof element.scrollIntoView !== "function") return false;
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
  return true;
}
