import { useEffect, useReducer, useRef } from "react";
import type { Editor } from "@tiptap/core";

/**
 * Renders again after every transaction of the editor that leaves a selection of some length or
 * ends one: while only the caret moves nothing selection-bound is shown, and typing stays clear
 * of renders.
 */
export function useSelectionTick(editor: Editor): void {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    let wasEmpty = editor.state.selection.empty;
    const onTransaction = () => {
      const empty = editor.state.selection.empty;
      if (!empty || !wasEmpty) tick();
      wasEmpty = empty;
    };
    editor.on("transaction", onTransaction);
    return () => {
      editor.off("transaction", onTransaction);
    };
  }, [editor]);
}

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "AltGraph"]);

/**
 * While `active`, keys reach `handle` before the editor (or anything else). A modifier alone is
 * ignored; a key the handler declines closes the panel through `onOther`.
 */
export function useKeysFirst(active: boolean, handle: (key: string) => boolean, onOther: () => void): void {
  const latest = useRef({ handle, onOther });
  useEffect(() => {
    latest.current = { handle, onOther };
  });
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (MODIFIERS.has(event.key) || event.isComposing) return;
      if (latest.current.handle(event.key)) {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      latest.current.onOther();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active]);
}

export const PANEL_ATTRIBUTE = "data-bubble-panel";
export const isBubblePanel = (target: Element) => target.closest(`[${PANEL_ATTRIBUTE}]`) !== null;
