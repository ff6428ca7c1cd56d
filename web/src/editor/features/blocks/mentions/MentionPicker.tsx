// The "@" menu: pages to mention, recently used first.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { DocIcon } from "../../../../icons/DocIcon";
import { useVault } from "../../../../vault/vault";
import { CARET_MENU_Z_INDEX, placeCaretMenu, type Side, type Way } from "../../../caretMenuPlacement";
import { buildMentionItems, type MentionItem } from "./items";
import { useActiveOption } from "../../menus/activeOption";
import { dismissMentionMenu, mentionTriggerKey, setMentionMenuKeys, type MentionQuery } from "./trigger";

/** Replaces "@" and the query with a pill followed by a space. */
export function insertMention(editor: Editor, range: MentionQuery, item: MentionItem): boolean {
  return editor
    .chain()
    .focus()
    .insertContentAt({ from: range.from, to: range.to }, [
      { type: "mention", attrs: { docId: item.id, label: item.title } },
      { type: "text", text: " " },
    ])
    .run();
}

function useTrigger(editor: Editor): MentionQuery | null {
  const [active, setActive] = useState<MentionQuery | null>(() => mentionTriggerKey.getState(editor.state)?.active ?? null);
  useEffect(() => {
    const update = () => {
      const next = editor.isEditable ? (mentionTriggerKey.getState(editor.state)?.active ?? null) : null;
      setActive((old) => (old?.from === next?.from && old?.to === next?.to && old?.query === next?.query ? old : next));
    };
    editor.on("transaction", update);
    return () => {
      editor.off("transaction", update);
    };
  }, [editor]);
  return active;
}

export function MentionPicker({ editor, docId }: { editor: Editor; docId: string }) {
  const active = useTrigger(editor);
  if (!active) return null;
  return <MentionList editor={editor} docId={docId} range={active} />;
}

function MentionList({ editor, docId, range }: { editor: Editor; docId: string; range: MentionQuery }) {
  const documents = useVault((state) => state.documents);
  const mruIds = useVault((state) => state.mruIds);
  const items = useMemo(() => buildMentionItems(documents, mruIds, docId, range.query), [documents, mruIds, docId, range.query]);
  const [chosen, setChosen] = useState(0);
  const [lastQuery, setLastQuery] = useState(range.query);
  if (lastQuery !== range.query) {
    setLastQuery(range.query);
    setChosen(0);
  }
  const index = items.length ? Math.min(chosen, items.length - 1) : -1;
  const menu = useRef<HTMLDivElement>(null);
  const { listId, optionId } = useActiveOption(editor.view.dom, index);
  const lastPlace = useRef<{ side?: Side; way?: Way }>({});
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);

  const latest = useRef({ items, index, range });
  useEffect(() => {
    latest.current = { items, index, range };
  });

  useEffect(() => {
    setMentionMenuKeys(editor.view, (event) => {
      const { items: rows, index: at, range: where } = latest.current;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        if (rows.length) setChosen((at + (event.key === "ArrowDown" ? 1 : rows.length - 1)) % rows.length);
        return true;
      }
      if (event.key === "Enter") {
        if (at >= 0) insertMention(editor, where, rows[at]!);
        return true;
      }
      if (event.key === "Escape") {
        editor.view.dispatch(dismissMentionMenu(editor.state));
        return true;
      }
      return false;
    });
    return () => setMentionMenuKeys(editor.view, null);
  }, [editor]);

  // A window made smaller or larger changes the room on either side of the line.
  const [windowSize, setWindowSize] = useState(0);
  useEffect(() => {
    const resized = () => setWindowSize((n) => n + 1);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);

  useLayoutEffect(() => {
    const element = menu.current;
    if (!element) return;
    let anchor: { left: number; right: number; top: number; bottom: number };
    try {
      anchor = editor.view.coordsAtPos(range.from);
    } catch {
      return;
    }
    const surface = editor.view.dom as HTMLElement;
    const box = surface.getBoundingClientRect();
    const style = getComputedStyle(surface);
    const column = { left: box.left + (parseFloat(style.paddingLeft) || 0), right: box.right - (parseFloat(style.paddingRight) || 0) };
    const block = editor.view.domAtPos(range.from).node;
    const blockElement = block instanceof Element ? block : block.parentElement;
    const rtl = getComputedStyle(blockElement ?? surface).direction === "rtl";
    // Measured at its full height, then cut to the room left so that the line it hangs from stays in sight.
    element.style.maxHeight = "";
    const placed = placeCaretMenu(anchor, { width: element.offsetWidth, height: element.offsetHeight }, { width: innerWidth, height: innerHeight }, column, rtl, lastPlace.current);
    element.style.maxHeight = placed.maxHeight === null ? "" : `${placed.maxHeight}px`;
    lastPlace.current = { side: placed.side, way: placed.way };
    setPlace((old) => (old && old.left === placed.left && old.top === placed.top ? old : { left: placed.left, top: placed.top }));
  }, [editor, range, items.length, windowSize]);

  useEffect(() => {
    menu.current?.querySelector("[aria-selected='true']")?.scrollIntoView?.({ block: "nearest" });
  }, [index]);

  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node) && !editor.view.dom.contains(event.target as Node)) editor.view.dispatch(dismissMentionMenu(editor.state));
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [editor]);

  return createPortal(
    <div
      ref={menu}
      className="mention-menu"
      role="listbox"
      id={listId}
      aria-label="Mention a document"
      data-testid="mention-suggest"
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, zIndex: CARET_MENU_Z_INDEX, visibility: place ? "visible" : "hidden" }}
    >
      {items.length === 0 ? <div className="mention-menu-empty">No documents found</div> : null}
      {items.map((item, at) => (
        <button
          key={item.id}
          id={optionId(at)}
          type="button"
          role="option"
          aria-selected={at === index}
          className="mention-menu-row"
          data-testid="mention-option"
          onMouseDown={(event) => event.preventDefault()}
          onPointerMove={(event) => {
            const moved = pointer.current && (pointer.current.x !== event.clientX || pointer.current.y !== event.clientY);
            pointer.current = { x: event.clientX, y: event.clientY };
            if (moved && at !== index) setChosen(at);
          }}
          onClick={() => insertMention(editor, range, item)}
        >
          <DocIcon icon={item.icon} iconSymbol={item.iconSymbol} size={15} className="nuvel-muted" />
          <span className="mention-menu-title" dir="auto">
            {item.title || "Untitled"}
          </span>
          {item.path ? (
            <span className="mention-menu-path" dir="auto">
              {item.path}
            </span>
          ) : null}
        </button>
      ))}
    </div>,
    document.body,
  );
}
