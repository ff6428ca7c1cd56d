import { Suspense, lazy, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { SmileyIcon } from "@phosphor-icons/react";
import { useSettingsModal } from "../kit/settingsOpener";
import { DocIcon } from "./DocIcon";
import { loadLastIconColour } from "./iconColour";
import { formatDocSymbol, parseDocSymbol, type DocSymbol } from "./symbols";

export const TREE_ICON_SIZE = 15;
export const TITLE_SYMBOL_SCALE = 38 / 36;
const EDGE = 8;
const GAP = 4;

/** Places a floating panel below its anchor (above when it does not fit), inside the window. */
export function placePopover(anchor: DOMRect, size: { width: number; height: number }, view: { width: number; height: number }) {
  let top = anchor.bottom + GAP;
  if (top + size.height > view.height - EDGE) top = Math.max(EDGE, anchor.top - GAP - size.height);
  let left = Math.min(Math.max(EDGE, anchor.left), view.width - size.width - EDGE);
  left = Math.max(EDGE, left);
  return { top, left };
}

export function EmojiPickerPopover({ anchor, onClose, children }: {
  anchor: HTMLElement;
  onClose(): void;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useLayoutEffect(() => {
    const place = () => {
      const element = panel.current;
      if (!element) return;
      setPosition(placePopover(anchor.getBoundingClientRect(), { width: element.offsetWidth, height: element.offsetHeight }, { width: innerWidth, height: innerHeight }));
    };
    place();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    if (panel.current) observer?.observe(panel.current);
    addEventListener("resize", place);
    return () => {
      observer?.disconnect();
      removeEventListener("resize", place);
    };
  }, [anchor]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      event.preventDefault();
      close.current();
    };
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!panel.current?.contains(target) && !anchor.contains(target)) close.current();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onDown, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onDown, true);
    };
  }, [anchor]);

  return createPortal(
    <div
      ref={panel}
      className="nuvel-popover"
      role="dialog"
      aria-label="Choose an icon"
      data-testid="icon-picker"
      style={{ top: position?.top ?? 0, left: position?.left ?? 0, visibility: position ? "visible" : "hidden" }}
      onPointerDown={(event) => event.stopPropagation()}
    >
      {children}
    </div>,
    document.body,
  );
}

const EmojiPicker = lazy(() => import("./EmojiPicker").then((m) => ({ default: m.EmojiPicker })));

export function IconPicker({ icon, iconSymbol, onSelect, onSelectSymbol, onRemove, variant = "title", corner, disabled = false, titleSize = 36 }: {
  icon: string | null;
  iconSymbol: string | null;
  onSelect(emoji: string): void;
  onSelectSymbol(symbol: string): void;
  onRemove(): void;
  variant?: "title" | "sidebar";
  corner?: ReactNode;
  disabled?: boolean;
  titleSize?: number;
}) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const hasIcon = Boolean(icon) || parseDocSymbol(iconSymbol) !== null;
  const close = () => setAnchor(null);
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();

  let face: ReactNode;
  let label: string;
  if (variant === "sidebar") {
    label = "Change icon";
    face = (
      <>
        <DocIcon icon={icon} iconSymbol={iconSymbol} size={TREE_ICON_SIZE} className="nuvel-muted" />
        {corner}
      </>
    );
  } else if (hasIcon) {
    label = "Change icon";
    face = <DocIcon icon={icon} iconSymbol={iconSymbol} size={Math.round(titleSize * TITLE_SYMBOL_SCALE)} className="nuvel-muted" />;
  } else {
    label = "Add icon";
    face = (
      <>
        <SmileyIcon size={16} />
        <span>Add icon</span>
      </>
    );
  }

  return (
    <>
      <button
        type="button"
        title={label}
        aria-label={label}
        disabled={disabled}
        // A tree row is one tab stop; its icon is reached through the row's page.
        tabIndex={variant === "sidebar" ? -1 : undefined}
        className="nuvel-icon-trigger"
        data-variant={variant}
        data-empty={variant === "title" && !hasIcon ? "" : undefined}
        data-testid={variant === "sidebar" ? "tree-row-icon" : "page-icon-button"}
        onPointerDown={stop}
        onClick={(event) => {
          event.stopPropagation();
          if (!anchor) void loadLastIconColour();
          setAnchor(anchor ? null : event.currentTarget);
        }}
      >
        {face}
      </button>
      {anchor ? (
        <EmojiPickerPopover anchor={anchor} onClose={close}>
          <Suspense fallback={<div className="nuvel-icon-picker-loading">Loading…</div>}>
            <EmojiPicker
              onSelect={(emoji) => {
                onSelect(emoji);
                close();
              }}
              onRemove={
                hasIcon
                  ? () => {
                      onRemove();
                      close();
                    }
                  : undefined
              }
              icons={{
                initialTab: icon ? "emojis" : "icons",
                selected: parseDocSymbol(iconSymbol),
                onSelect: (symbol) => {
                  const text = formatDocSymbol(symbol as DocSymbol);
                  if (text !== iconSymbol) onSelectSymbol(text);
                  close();
                },
                onOpenSettings: () => {
                  close();
                  useSettingsModal.getState().openSettings("appearance");
                },
              }}
            />
          </Suspense>
        </EmojiPickerPopover>
      ) : null}
    </>
  );
}
