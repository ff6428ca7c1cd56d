// What the link form does to the page when applied or when the link is removed.
import type { Editor } from "@tiptap/core";
import { getMarkRange } from "@tiptap/core";
import { normalizeHref } from "./links";

/**
 * The range widened to the whole link it holds, if any; a caret, to the link it touches. A range
 * that only borders a link leaves it alone: widening would give that link the new address.
 */
export function linkRange(editor: Editor, from: number, to: number): { from: number; to: number } {
  const type = editor.schema.marks.link!;
  const { doc } = editor.state;
  let at = from < to ? -1 : from;
  if (from < to) {
    doc.nodesBetween(from, to, (node, pos) => {
      if (at < 0 && node.isText && type.isInSet(node.marks)) at = Math.max(pos, from);
      return at < 0;
    });
  }
  const range = at < 0 ? undefined : getMarkRange(doc.resolve(at), type);
  return range ? { from: Math.min(range.from, from), to: Math.max(range.to, to) } : { from, to };
}

export interface LinkForm {
  from: number;
  to: number;
  initialText: string;
  initialHref: string | null;
  text: string;
  href: string;
}

/** Applies the form; false when nothing was written (an empty address with no link before). */
export function applyLinkForm(editor: Editor, form: LinkForm): boolean {
  const href = normalizeHref(form.href);
  if (!href) {
    if (!form.initialHref) return false;
    return removeLink(editor, form.from, form.to);
  }
  const text = form.text.trim() || href;
  // Only an edit of the text replaces it: a selection that took a space along is not one, and
  // rewriting it would drop that space and the text's own marks.
  const changed = form.from === form.to || text !== form.initialText.trim();
  if (changed) {
    return editor
      .chain()
      .focus()
      .insertContentAt({ from: form.from, to: form.to }, { type: "text", text, marks: [{ type: "link", attrs: { href } }] })
      .run();
  }
  const range = linkRange(editor, form.from, form.to);
  return editor.chain().focus().setTextSelection(range).setMark("link", { href }).setTextSelection(range.to).run();
}

export function removeLink(editor: Editor, from: number, to: number): boolean {
  const range = linkRange(editor, from, to);
  return editor.chain().focus().setTextSelection(range).unsetMark("link").setTextSelection(range.to).run();
}
