// The handle beside the top-level block under the pointer, and its menu of block operations.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { CopySimpleIcon, DotsSixVerticalIcon, LinkSimpleIcon, TrashIcon } from "@phosphor-icons/react";
import { ANCHOR_HANDLE_LEFT, copyBlockAnchorLink } from "../../blockIds";
import { useVault } from "../../../vault/vault";
import { deleteBlockAt, duplicateBlockAt } from "./blockOps";
import { blockElementAt, blockMenuTop, EDGE_SLACK, handleTop, HANDLE, HIDE_DELAY_MS, isTableElement, lineHeightOf } from "./handlePlacement";

interface Props {
  editor: Editor;
  docId: string;
  containerRef: RefObject<HTMLDivElement | null>;
  flushSave(): void;
}

interface Spot {
  top: number;
  left: number;
  element: HTMLElement;
  position: number;
}

export function BlockHandle({ editor, docId, containerRef, flushSave }: Props) {
  const [spot, setSpot] = useState<Spot | null>(null);
  const [visible, setVisible] = useState(false);
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  // Opened from the keyboard, the menu takes the focus and gives it back to the text.
  const [byKeyboard, setByKeyboard] = useState(false);
  const menuOpen = menuAnchor !== null;
  const handle = useRef<HTMLButtonElement>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const menuOpenRef = useRef(false);
  useEffect(() => {
    menuOpenRef.current = menuOpen;
  }, [menuOpen]);

  const cancelHide = useCallback(() => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
  }, []);
  const hideLater = useCallback(() => {
    if (hideTimer.current) return;
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setVisible(false);
    }, HIDE_DELAY_MS);
  }, []);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const follow = (event: PointerEvent) => {
      if (menuOpenRef.current || editor.isDestroyed) return;
      if (handle.current?.contains(event.target as Node)) return;
      const surface = editor.view.dom as HTMLElement;
      const box = surface.getBoundingClientRect();
      if (event.clientY < box.top - EDGE_SLACK || event.clientY > box.bottom + EDGE_SLACK) return hideLater();
      const element = blockElementAt([...surface.children] as HTMLElement[], event.clientY, (child) => child.getBoundingClientRect());
      if (!element) return;
      if (isTableElement(element)) return hideLater();
      cancelHide();
      let position: number;
      try {
        position = editor.view.posAtDOM(element, 0);
      } catch {
        return;
      }
      const rect = element.getBoundingClientRect();
      const frame = container.getBoundingClientRect();
      const top = handleTop(rect.top - frame.top + container.scrollTop, rect.height, lineHeightOf(element));
      const left = box.left - frame.left + container.scrollLeft + ANCHOR_HANDLE_LEFT;
      setSpot((old) => (old && old.element === element && old.top === top && old.left === left ? old : { top, left, element, position }));
      setVisible(true);
    };
    const leave = () => {
      if (!menuOpenRef.current) hideLater();
    };
    container.addEventListener("pointermove", follow);
    container.addEventListener("pointerleave", leave);
    return () => {
      container.removeEventListener("pointermove", follow);
      container.removeEventListener("pointerleave", leave);
    };
  }, [editor, containerRef, hideLater, cancelHide]);

  useEffect(() => cancelHide, [cancelHide]);

  // Shift+F10 or the menu key in the text opens the menu of the caret's block.
  useEffect(() => {
    const surface = editor.view.dom as HTMLElement;
    const container = containerRef.current;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) || event.ctrlKey || event.altKey || event.metaKey) return;
      if (editor.isDestroyed || !editor.isEditable || !container || !handle.current) return;
      const { $from } = editor.state.selection;
      if ($from.depth < 1) return;
      const element = editor.view.nodeDOM($from.before(1));
      if (!(element instanceof HTMLElement) || isTableElement(element)) return;
      event.preventDefault();
      const rect = element.getBoundingClientRect();
      const box = surface.getBoundingClientRect();
      const frame = container.getBoundingClientRect();
      const top = handleTop(rect.top - frame.top + container.scrollTop, rect.height, lineHeightOf(element));
      const left = box.left - frame.left + container.scrollLeft + ANCHOR_HANDLE_LEFT;
      cancelHide();
      setSpot({ top, left, element, position: $from.before(1) });
      setVisible(true);
      setByKeyboard(true);
      setMenuAnchor(handle.current);
    };
    surface.addEventListener("keydown", onKey);
    return () => surface.removeEventListener("keydown", onKey);
  }, [editor, containerRef, cancelHide]);

  const closeMenu = (backToText: boolean) => {
    setMenuAnchor(null);
    if (byKeyboard && backToText && !editor.isDestroyed) editor.view.focus();
    setByKeyboard(false);
  };

  /** The block's position now: the document may have changed since the pointer found it. */
  const blockPosition = (): number | null => {
    if (!spot) return null;
    if (spot.element.isConnected) {
      try {
        return editor.view.posAtDOM(spot.element, 0);
      } catch {
        return null;
      }
    }
    return null;
  };

  const toast = (title: string) => useVault.getState().showToast({ title, status: "error" });
  const run = (action: "link" | "duplicate" | "delete") => {
    const position = blockPosition();
    closeMenu(true);
    if (position === null) return;
    if (action === "link") {
      copyBlockAnchorLink(editor, docId, position, { toast: (message) => useVault.getState().showToast(message), flush: flushSave });
    } else if (action === "duplicate") {
      if (!safely(() => duplicateBlockAt(editor, position))) toast("Couldn’t duplicate the block.");
    } else {
      if (!safely(() => deleteBlockAt(editor, position))) toast("Couldn’t delete the block.");
      setVisible(false);
    }
  };

  return (
    <>
      <button
        ref={handle}
        type="button"
        className="block-handle"
        data-testid="block-handle"
        data-visible={visible ? "" : undefined}
        aria-label="Block actions"
        title="Block actions"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        style={{ top: spot?.top ?? 0, left: spot?.left ?? 0, width: HANDLE, height: HANDLE }}
        onMouseDown={(event) => event.preventDefault()}
        onPointerEnter={cancelHide}
        onClick={(event) => {
          setByKeyboard(false);
          setMenuAnchor(menuAnchor ? null : event.currentTarget);
        }}
      >
        <DotsSixVerticalIcon size={18} weight="bold" />
      </button>
      {menuAnchor ? <BlockMenu anchor={menuAnchor} takeFocus={byKeyboard} onClose={closeMenu} onRun={run} /> : null}
    </>
  );
}

function safely(action: () => boolean): boolean {
  try {
    return action();
  } catch (error) {
    console.error("[blocks] block operation failed:", error);
    return false;
  }
}

const ITEMS = [
  { action: "link", label: "Copy anchor link", icon: LinkSimpleIcon },
  { action: "duplicate", label: "Duplicate", icon: CopySimpleIcon },
  { action: "delete", label: "Delete", icon: TrashIcon, danger: true },
] as const;

function BlockMenu({ anchor, takeFocus, onClose, onRun }: {
  anchor: HTMLElement;
  takeFocus: boolean;
  onClose(backToText: boolean): void;
  onRun(action: (typeof ITEMS)[number]["action"]): void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useLayoutEffect(() => {
    const rect = anchor.getBoundingClientRect();
    const height = menu.current?.offsetHeight ?? 0;
    setPlace({ top: blockMenuTop(rect, height, window.innerHeight), left: rect.left });
  }, [anchor]);

  // Once placed: a hidden menu cannot take the focus.
  const placed = place !== null;
  useEffect(() => {
    if (takeFocus && placed) menu.current?.querySelector<HTMLButtonElement>("button")?.focus({ preventScroll: true });
  }, [takeFocus, placed]);

  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !anchor.contains(target)) close.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        const buttons = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        if (at < 0) return;
        event.preventDefault();
        buttons[(at + (event.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length]?.focus();
        return;
      }
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close.current(true);
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [anchor]);

  return createPortal(
    <div
      ref={menu}
      role="menu"
      className="block-menu"
      data-testid="block-menu"
      style={{ top: place?.top ?? 0, left: place?.left ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      {ITEMS.map((item) => {
        const ItemIcon = item.icon;
        return (
          <button
            key={item.action}
            type="button"
            role="menuitem"
            className="block-menu-item"
            data-danger={"danger" in item ? "" : undefined}
            data-testid={`block-menu-${item.action}`}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => onRun(item.action)}
          >
            <ItemIcon size={16} />
            {item.label}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}
