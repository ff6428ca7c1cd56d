// Highlight colours, the selection's highlight state and the marker stroke's per-text variation.
import type { Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";

export const PALETTE_COLORS = ["default", "red", "orange", "yellow", "green", "blue", "purple", "pink"] as const;
export type PaletteColor = (typeof PALETTE_COLORS)[number];
export const PALETTE_LABELS: Record<PaletteColor, string> = {
  default: "Default", red: "Red", orange: "Orange", yellow: "Yellow", green: "Green", blue: "Blue", purple: "Purple", pink: "Pink",
};
export const HIGHLIGHT_STYLES = [
  { value: "flat", label: "Flat" },
  { value: "marker", label: "Marker" },
] as const;
export type HighlightStyle = (typeof HIGHLIGHT_STYLES)[number]["value"];

export type SelectionHighlight =
  | { kind: "none" }
  | { kind: "color"; color: PaletteColor }
  | { kind: "mixed"; whole?: true }
  | null;

/** null removes the highlight; "default" stores the mark with no colour. */
export function applyHighlight(editor: Editor, color: PaletteColor | null): boolean {
  const chain = editor.chain().focus();
  if (color === null) return chain.unsetMark("highlight").run();
  return chain.setMark("highlight", { color: color === "default" ? null : color }).run();
}

export function selectionHighlight(state: EditorState): SelectionHighlight {
  const { from, to, empty } = state.selection;
  if (empty) return null;
  let total = 0;
  let marked = 0;
  const colors = new Set<string>();
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true;
    const length = Math.min(to, pos + node.nodeSize) - Math.max(from, pos);
    if (length <= 0) return false;
    total += length;
    const mark = node.marks.find((m) => m.type.name === "highlight");
    if (mark) {
      marked += length;
      colors.add((mark.attrs.color as string | null) ?? "default");
    }
    return false;
  });
  if (marked === 0) return { kind: "none" };
  if (marked < total) return { kind: "mixed" };
  if (colors.size === 1) return { kind: "color", color: [...colors][0] as PaletteColor };
  return { kind: "mixed", whole: true };
}

function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

const within = (x: number, lo: number, hi: number) => Math.round((lo + ((x % 256) / 255) * (hi - lo)) * 100) / 100;

/** Stable per text, so a stroke looks hand-drawn yet never changes between draws. */
export function markerVariables(text: string): Record<string, string> {
  const h = fnv1a(text.replace(/[\u200B\u200F]/g, ""));
  const h2 = fnv1a(String(h));
  return {
    "--marker-angle": `${Math.round(within(h, 85, 95))}deg`,
    "--marker-top": `${within(h >>> 8, 0.1, 0.2)}em`,
    "--marker-end": `${within(h >>> 16, 0.26, 0.43)}em`,
    "--marker-bottom": `${within(h >>> 24, 0.06, 0.12)}em`,
    "--marker-start": `${within(h2, 0.05, 0.14)}em`,
  };
}
