import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { EditorView } from "@tiptap/pm/view";
import type { Rect } from "../../caretMenuPlacement";
import { attachCaretMenu, type CaretMenu, type CaretMenuOptions } from "./caretMenu";

/**
 * A body-level element for a caret menu's portal, attached while mounted and placed against
 * `anchor` after every render.
 */
export function useCaretMenu(view: EditorView, anchor: () => Rect | null, onClose: () => void, options: CaretMenuOptions = {}): HTMLElement {
  const [element] = useState(() => document.createElement("div"));
  const menu = useRef<CaretMenu | null>(null);
  const latest = useRef({ anchor, onClose, options });
  useLayoutEffect(() => {
    latest.current = { anchor, onClose, options };
  });
  useLayoutEffect(() => {
    const attached = attachCaretMenu(element, view, () => latest.current.onClose(), {
      rtl: () => latest.current.options.rtl?.() ?? false,
      isOwnPress: (target) => latest.current.options.isOwnPress?.(target) ?? false,
      anchorElement: options.anchorElement ?? null,
    });
    menu.current = attached;
    return () => {
      attached.detach();
      menu.current = null;
    };
    // The anchor element is fixed for a menu's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [element, view]);
  useEffect(() => {
    menu.current?.follow(() => latest.current.anchor());
  });
  return element;
}
