// The bubble's highlight button and its colour panel.
import { useState } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { GearSixIcon, HighlighterIcon, PaintRollerIcon, ProhibitIcon } from "@phosphor-icons/react";
import { useWorkspaces } from "../../../vault/workspaces";
import { useSettingsModal } from "../../../kit/settingsOpener";
import { applyHighlight, PALETTE_COLORS, PALETTE_LABELS, selectionHighlight, type PaletteColor } from "../../highlight";
import { useCaretMenu } from "./useCaretMenu";
import { PANEL_ATTRIBUTE, useKeysFirst } from "./hooks";

type Cell = "none" | PaletteColor | "settings";
export const HIGHLIGHT_CELLS: readonly Cell[] = ["none", ...PALETTE_COLORS, "settings"];
const CELL_LABEL = (cell: Cell) => (cell === "none" ? "No highlight" : cell === "settings" ? "Highlight style" : PALETTE_LABELS[cell]);
const swatch = (color: PaletteColor) => `var(--palette-${color === "default" ? "yellow" : color})`;

/** The keyboard cell after ArrowLeft or ArrowRight, cycling over the cells. */
export function nextHighlightCell(current: Cell | null, key: "ArrowLeft" | "ArrowRight"): Cell {
  const last = HIGHLIGHT_CELLS.length - 1;
  if (current === null) return key === "ArrowRight" ? HIGHLIGHT_CELLS[0]! : HIGHLIGHT_CELLS[last]!;
  const at = HIGHLIGHT_CELLS.indexOf(current);
  return HIGHLIGHT_CELLS[(at + (key === "ArrowRight" ? 1 : -1) + HIGHLIGHT_CELLS.length) % HIGHLIGHT_CELLS.length]!;
}

export function HighlightMenu({ editor, bar }: { editor: Editor; bar: HTMLElement | null }) {
  const [open, setOpen] = useState(false);
  const style = useWorkspaces((state) => state.prefs.highlightStyle);
  const state = selectionHighlight(editor.state);
  const current: Cell | null = state?.kind === "none" ? "none" : state?.kind === "color" ? state.color : null;
  const Icon = style === "marker" ? HighlighterIcon : PaintRollerIcon;
  if (open && editor.state.selection.empty) setOpen(false);
  return (
    <>
      <button
        type="button"
        className="nuvel-bubble-button"
        aria-label="Highlight"
        title="Highlight"
        aria-pressed={state?.kind === "color" || (state?.kind === "mixed" && state.whole === true)}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="bubble-highlight"
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => setOpen(!open)}
      >
        <Icon size={16} style={state?.kind === "color" ? { color: swatch(state.color) } : undefined} />
      </button>
      {open && bar ? <HighlightPanel editor={editor} bar={bar} current={current} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function HighlightPanel({ editor, bar, current, onClose }: { editor: Editor; bar: HTMLElement; current: Cell | null; onClose(): void }) {
  const [keyboard, setKeyboard] = useState<Cell | null>(null);
  const pick = (cell: Cell) => {
    if (cell === "settings") {
      onClose();
      useSettingsModal.getState().openSettings("appearance", "highlights");
      return;
    }
    if (cell === current) return;
    applyHighlight(editor, cell === "none" ? null : cell);
  };
  useKeysFirst(
    true,
    (key) => {
      if (key === "Escape") onClose();
      else if (key === "Enter") {
        if (keyboard) pick(keyboard);
      } else if (key === "ArrowLeft" || key === "ArrowRight") setKeyboard(nextHighlightCell(keyboard ?? current, key));
      else if (key !== "ArrowUp" && key !== "ArrowDown") return false;
      return true;
    },
    onClose,
  );
  const element = useCaretMenu(editor.view, () => bar.getBoundingClientRect(), onClose, {
    isOwnPress: (target) => bar.contains(target),
    anchorElement: bar,
  });
  return createPortal(
    <div className="nuvel-menu nuvel-highlight-panel" role="menu" aria-label="Highlight colour" dir="ltr" data-testid="highlight-menu" {...{ [PANEL_ATTRIBUTE]: "" }}>
      {HIGHLIGHT_CELLS.map((cell) => (
        <span key={cell} className="nuvel-highlight-cell-wrap">
          {cell === "settings" ? <span className="nuvel-menu-separator-vertical" role="separator" /> : null}
          <button
            type="button"
            role="menuitemradio"
            aria-checked={cell === current}
            aria-label={CELL_LABEL(cell)}
            title={CELL_LABEL(cell)}
            data-keyboard={keyboard === cell ? "" : undefined}
            data-testid={`highlight-${cell}`}
            className="nuvel-highlight-cell"
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => pick(cell)}
          >
            {cell === "none" ? <ProhibitIcon size={16} /> : cell === "settings" ? <GearSixIcon size={16} /> : (
              <span className="nuvel-highlight-swatch" style={{ background: swatch(cell) }} />
            )}
          </button>
        </span>
      ))}
    </div>,
    element,
  );
}
