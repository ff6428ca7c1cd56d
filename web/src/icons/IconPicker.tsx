import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { SmileyIcon, TrashIcon, MagnifyingGlassIcon } from "@phosphor-icons/react";
import { useDocIconWeight } from "../frame/docIconWeight";
import { DocIcon, DocSymbolGlyph } from "./DocIcon";
import { Emoji } from "./Emoji";
import { PICKER_EMOJI } from "./pickerEmoji";
import { loadLastIconColour, peekLastIconColour, saveLastIconColour } from "./iconColour";
import {
  docIconLabel,
  formatDocSymbol,
  paletteCss,
  parseDocSymbol,
  PALETTE_COLORS,
  PALETTE_LABELS,
  searchDocIcons,
  type PaletteColor,
} from "./symbols";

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

function PickerPanel({ icon, iconSymbol, onEmoji, onSymbol, onRemove }: {
  icon: string | null;
  iconSymbol: string | null;
  onEmoji(emoji: string): void;
  onSymbol(symbol: string): void;
  onRemove: (() => void) | null;
}) {
  const weight = useDocIconWeight();
  const current = parseDocSymbol(iconSymbol);
  const [tab, setTab] = useState<"emoji" | "symbols">(icon ? "emoji" : "symbols");
  const [query, setQuery] = useState("");
  const [colour, setColour] = useState<PaletteColor>(current?.color ?? peekLastIconColour() ?? "default");
  useEffect(() => {
    if (current || peekLastIconColour()) return;
    let live = true;
    void loadLastIconColour().then((loaded) => live && setColour(loaded));
    return () => {
      live = false;
    };
  }, [current]);
  const names = searchDocIcons(query);

  return (
    <div className="nuvel-icon-picker">
      <div className="nuvel-icon-picker-head">
        <div className="nuvel-icon-picker-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "emoji"} data-testid="icon-picker-tab-emoji" onClick={() => setTab("emoji")}>
            Emoji
          </button>
          <button type="button" role="tab" aria-selected={tab === "symbols"} data-testid="icon-picker-tab-symbols" onClick={() => setTab("symbols")}>
            Icons
          </button>
        </div>
        {onRemove ? (
          <button type="button" className="nuvel-icon-picker-remove" data-testid="icon-picker-remove" onClick={onRemove}>
            <TrashIcon size={14} />
            Remove
          </button>
        ) : null}
      </div>
      {tab === "emoji" ? (
        <div className="nuvel-icon-grid" data-kind="emoji">
          {PICKER_EMOJI.map((emoji) => (
            <button
              key={emoji}
              type="button"
              className="nuvel-icon-cell"
              aria-label={emoji}
              aria-pressed={emoji === icon}
              data-testid="emoji-option"
              onClick={() => onEmoji(emoji)}
            >
              <Emoji code={emoji} size={22} />
            </button>
          ))}
        </div>
      ) : (
        <>
          <label className="nuvel-icon-search">
            <MagnifyingGlassIcon size={14} />
            <input autoFocus placeholder="Search icons" value={query} onChange={(event) => setQuery(event.target.value)} />
          </label>
          <div className="nuvel-icon-colours" role="radiogroup" aria-label="Icon colour">
            {PALETTE_COLORS.map((name) => (
              <button
                key={name}
                type="button"
                role="radio"
                aria-checked={colour === name}
                title={PALETTE_LABELS[name]}
                aria-label={PALETTE_LABELS[name]}
                className="nuvel-icon-colour"
                style={{ color: paletteCss(name) ?? "var(--foreground)" }}
                onClick={() => {
                  setColour(name);
                  saveLastIconColour(name);
                }}
              />
            ))}
          </div>
          <div className="nuvel-icon-grid" data-kind="symbols">
            {names.map((name) => (
              <button
                key={name}
                type="button"
                className="nuvel-icon-cell"
                title={docIconLabel(name)}
                aria-label={docIconLabel(name)}
                aria-pressed={current?.name === name && current.color === colour}
                data-testid={`symbol-option-${name}`}
                onClick={() => onSymbol(formatDocSymbol({ name, color: colour }))}
              >
                <DocSymbolGlyph name={name} weight={weight} color={colour} size={20} className="nuvel-muted" />
              </button>
            ))}
            {names.length === 0 ? <div className="nuvel-icon-none">No icons match.</div> : null}
          </div>
        </>
      )}
    </div>
  );
}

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
          <PickerPanel
            icon={icon}
            iconSymbol={iconSymbol}
            onEmoji={(emoji) => {
              onSelect(emoji);
              close();
            }}
            onSymbol={(symbol) => {
              if (symbol !== iconSymbol) onSelectSymbol(symbol);
              close();
            }}
            onRemove={
              hasIcon
                ? () => {
                    onRemove();
                    close();
                  }
                : null
            }
          />
        </EmojiPickerPopover>
      ) : null}
    </>
  );
}
