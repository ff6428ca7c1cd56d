// Whether a selection holds anything worth a bubble menu: visible text or a pill, not just breaks or spaces.
import type { EditorState } from "@tiptap/pm/state";

const INVISIBLE_CHARS = new Set(["\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF"]);
const isInvisible = (text: string) => [...text].every((c) => /\s/.test(c) || INVISIBLE_CHARS.has(c));

export function hasVisibleContent(state: EditorState): boolean {
  const { selection } = state;
  if (selection.empty) return false;
  let visible = false;
  for (const range of selection.ranges) {
    const from = range.$from.pos;
    const to = range.$to.pos;
    state.doc.nodesBetween(from, to, (node, pos, parent) => {
      if (visible) return false;
      if (node.isText) {
        const inCode = parent?.type.spec.code || node.marks.some((m) => m.type.spec.code);
        const text = node.text!.slice(Math.max(0, from - pos), to - pos);
        if (!inCode && !isInvisible(text)) visible = true;
        return false;
      }
      if (node.isInline && node.isLeaf && node.type.name !== "hardBreak") visible = true;
      return !visible;
    });
    if (visible) break;
  }
  return visible;
}
