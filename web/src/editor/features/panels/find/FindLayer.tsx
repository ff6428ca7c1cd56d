// Find in page for the open page: the shortcut, the bar, and the term handed to the editor.
import { useCallback, useEffect, useState } from "react";
import type { Editor } from "@tiptap/core";
import { useVault } from "../../../../vault/vault";
import type { LayerProps } from "../../context";
import { scrollPositionToMiddle, useScrollerBox } from "../scrollerBox";
import { FindBar, type FindInfo } from "./FindBar";
import { searchState } from "./searchHighlight";

/** Ctrl+F, read by its key position too so that any keyboard layout works. */
export function isFindShortcut(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  return event.key === "f" || event.key === "F" || event.code === "KeyF";
}

const infoOf = (editor: Editor): FindInfo => {
  const { matches, active } = searchState(editor.state);
  return { count: matches.length, active };
};

function revealActive(editor: Editor, scroller: HTMLElement | null): void {
  const { matches, active } = searchState(editor.state);
  const match = matches[active];
  if (match) scrollPositionToMiddle(editor.view, match.from, scroller);
}

export function FindLayer({ editor, scroller }: Pick<LayerProps, "editor" | "scroller">) {
  const open = useVault((state) => state.findOpen);
  const query = useVault((state) => state.findQuery);
  const [info, setInfo] = useState<FindInfo>({ count: 0, active: 0 });
  const [focusRequest, setFocusRequest] = useState(0);
  const box = useScrollerBox(scroller);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !isFindShortcut(event)) return;
      // A dialog over the page keeps the keyboard.
      if (document.querySelector('[aria-modal="true"]')) return;
      event.preventDefault();
      const vault = useVault.getState();
      if (vault.findOpen) setFocusRequest((count) => count + 1);
      else vault.openFind();
    };
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, []);

  const report = useCallback(() => {
    if (!editor || editor.isDestroyed) return;
    const next = infoOf(editor);
    setInfo((old) => (old.count === next.count && old.active === next.active ? old : next));
  }, [editor]);

  useEffect(() => {
    if (!editor) return;
    editor.on("transaction", report);
    return () => void editor.off("transaction", report);
  }, [editor, report]);

  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    const term = open ? query : "";
    if (term === searchState(editor.state).term) return;
    editor.commands.setSearchTerm(term);
    revealActive(editor, scroller.current);
  }, [editor, open, query, scroller]);

  if (!open) return null;
  const step = (forward: boolean) => {
    if (!editor || editor.isDestroyed) return;
    if (forward) editor.commands.searchNext();
    else editor.commands.searchPrev();
    revealActive(editor, scroller.current);
  };
  const close = () => {
    useVault.getState().closeFind();
    if (editor && !editor.isDestroyed) editor.view.focus();
  };
  return (
    <div
      className="nuvel-find-layer"
      style={box ? { top: box.top + 12, left: box.left + box.width - 16 } : undefined}
      onClick={(event) => event.stopPropagation()}
      onPointerDown={(event) => event.stopPropagation()}
    >
      <FindBar
        query={query}
        info={info}
        focusRequest={focusRequest}
        onQueryChange={(value) => useVault.getState().setFindQuery(value)}
        onNext={() => step(true)}
        onPrev={() => step(false)}
        onClose={close}
      />
    </div>
  );
}
