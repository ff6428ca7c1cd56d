// What a transaction touched, so that plugins redo their work there instead of over the page.
import type { Node as PMNode } from "@tiptap/pm/model";
import type { Transaction } from "@tiptap/pm/state";
import { AddMarkStep, AddNodeMarkStep, AttrStep, RemoveMarkStep, RemoveNodeMarkStep } from "@tiptap/pm/transform";
import { DecorationSet, type Decoration } from "@tiptap/pm/view";

export interface Range {
  from: number;
  to: number;
}

/**
 * The spans of the final document the transaction's steps wrote, marks and attributes included
 * (their steps leave the position maps empty), sorted and merged. Empty without a change.
 */
export function changedRanges(tr: Transaction): Range[] {
  if (!tr.docChanged) return [];
  const ranges: Range[] = [];
  const count = tr.steps.length;
  tr.steps.forEach((step, index) => {
    const rest = index + 1 === count ? null : tr.mapping.slice(index + 1);
    const add = (from: number, to: number) => ranges.push(rest ? { from: rest.map(from, -1), to: rest.map(to, 1) } : { from, to });
    if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) add(step.from, step.to);
    else if (step instanceof AttrStep || step instanceof AddNodeMarkStep || step instanceof RemoveNodeMarkStep) {
      const after = tr.docs[index + 1] ?? tr.doc;
      add(step.pos, step.pos + (after.nodeAt(step.pos)?.nodeSize ?? 0));
    } else step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => add(newStart, newEnd));
  });
  ranges.sort((a, b) => a.from - b.from);
  const merged: Range[] = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range.from <= last.to) last.to = Math.max(last.to, range.to);
    else merged.push({ ...range });
  }
  return merged;
}

/** Past this share of the page, a change is redone over the whole page in one pass. */
export const WHOLE_PAGE_SHARE = 0.5;

/**
 * Node decorations kept from one version of the page to the next: `set` mapped through the
 * change, and the nodes it touched (with one position of slack on each side) decorated again by
 * `decorate`. `decorate` is given every block and answers the node's own decorations, each
 * spanning exactly that node.
 */
export function redecorateNodes(
  set: DecorationSet,
  tr: Transaction,
  decorate: (node: PMNode, pos: number) => Decoration | null,
): DecorationSet {
  if (!tr.docChanged) return set;
  const doc = tr.doc;
  const ranges = changedRanges(tr);
  const span = ranges.reduce((sum, range) => sum + range.to - range.from, 0);
  if (span > doc.content.size * WHOLE_PAGE_SHARE) return decorateNodes(doc, decorate);
  let next = set.map(tr.mapping, doc);
  for (const range of ranges) {
    const from = Math.max(0, range.from - 1);
    const to = Math.min(doc.content.size, range.to + 1);
    const stale = next.find(from, to, () => true).filter((decoration) => decoration.from < to && decoration.to > from);
    const fresh: Decoration[] = [];
    doc.nodesBetween(from, to, (node, pos) => {
      const decoration = decorate(node, pos);
      if (decoration) fresh.push(decoration);
      return !node.isTextblock;
    });
    if (stale.length > 0) next = next.remove(stale);
    if (fresh.length > 0) next = next.add(doc, fresh);
  }
  return next;
}

/** Every block of the page decorated by `decorate`. */
export function decorateNodes(doc: PMNode, decorate: (node: PMNode, pos: number) => Decoration | null): DecorationSet {
  const decorations: Decoration[] = [];
  doc.descendants((node, pos) => {
    const decoration = decorate(node, pos);
    if (decoration) decorations.push(decoration);
    return !node.isTextblock;
  });
  return DecorationSet.create(doc, decorations);
}
