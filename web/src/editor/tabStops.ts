// Tab stops only where a block holds a tab. The editor's text is drawn with no tab stops
// (host.css), which lets the browser reuse the widths of words it has measured: a long paragraph
// then lays out several times faster. A block with a tab gets its stops back through this mark.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export const TABS_ATTRIBUTE = "data-tabs";

const tabStopsKey = new PluginKey<DecorationSet>("tabStops");
const TAB_MARK = { tabStops: true };

function holdsTab(block: PMNode): boolean {
  let found = false;
  block.forEach((child) => (found ||= child.isText && child.text!.includes("\t")));
  return found;
}

/** The marks of the text blocks between `from` and `to` that hold a tab. */
function marksBetween(doc: PMNode, from: number, to: number): Decoration[] {
  const marks: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    if (holdsTab(node)) marks.push(Decoration.node(pos, pos + node.nodeSize, { [TABS_ATTRIBUTE]: "" }, TAB_MARK));
    return false;
  });
  return marks;
}

/** The span of the new document that the transaction's steps wrote. */
function changedSpan(tr: Transaction): [number, number] | null {
  let from = Infinity;
  let to = -Infinity;
  tr.mapping.maps.forEach((map, index) => {
    const later = tr.mapping.slice(index + 1);
    map.forEach((_oldStart, _oldEnd, start, end) => {
      from = Math.min(from, later.map(start, -1));
      to = Math.max(to, later.map(end, 1));
    });
  });
  return from <= to ? [from, Math.min(to, tr.doc.content.size)] : null;
}

function apply(tr: Transaction, marks: DecorationSet): DecorationSet {
  if (!tr.docChanged) return marks;
  const span = changedSpan(tr);
  let next = marks.map(tr.mapping, tr.doc);
  if (!span) return next;
  // The blocks the change touched are read again, along with any block whose mark reaches into it.
  let [from, to] = span;
  const stale = next.find(from, to, (tag) => tag.tabStops === true);
  for (const mark of stale) {
    from = Math.min(from, mark.from);
    to = Math.max(to, mark.to);
  }
  next = next.remove(stale);
  return next.add(tr.doc, marksBetween(tr.doc, from, to));
}

export const TabStops = Extension.create({
  name: "tabStops",
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: tabStopsKey,
        state: {
          init: (_config, state) => DecorationSet.create(state.doc, marksBetween(state.doc, 0, state.doc.content.size)),
          apply,
        },
        props: { decorations: (state) => tabStopsKey.getState(state) },
      }),
    ];
  },
});
