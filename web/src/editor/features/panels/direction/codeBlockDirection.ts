// Right alignment of code blocks written right to left, and list-item facing in rendered copies.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { readBlockDirection, readDirection } from "./readText";
import { ITEM_RTL_CLASS } from "./emptyLineDirection";
import { decorateNodes, redecorateNodes } from "../../../changedRanges";

export const CODE_RTL_CLASS = "nuvel-code-rtl";

/** Right to left when some line has letters and every such line starts with a right-to-left letter. */
export function codeReadsRightToLeft(text: string): boolean {
  let lettered = 0;
  for (const line of text.split("\n")) {
    const reading = readDirection(line);
    if (reading.kind !== "letters") continue;
    if (reading.direction !== "rtl") return false;
    lettered++;
  }
  return lettered > 0;
}

const codeDecoration = (node: PMNode, pos: number): Decoration | null =>
  node.type.name === "codeBlock" && codeReadsRightToLeft(node.textContent) ? Decoration.node(pos, pos + node.nodeSize, { class: CODE_RTL_CLASS }) : null;

/** The changed span of a transaction in its final document, or null without a change. */
export function changedRange(tr: Transaction): { from: number; to: number } | null {
  let from = Infinity;
  let to = -Infinity;
  tr.mapping.maps.forEach((map, index) => {
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const rest = tr.mapping.slice(index + 1);
      from = Math.min(from, rest.map(newStart, -1));
      to = Math.max(to, rest.map(newEnd, 1));
    });
  });
  return from <= to ? { from, to } : null;
}

/** The one text block a transaction changed, when every step stayed inside one; else null. */
export function onlyBlock(tr: Transaction): { pos: number; node: PMNode } | null {
  let inside = true;
  tr.mapping.maps.forEach((map, index) => {
    const doc = tr.docs[index]!;
    map.forEach((from, to) => {
      const $from = doc.resolve(from);
      if (!$from.parent.isTextblock || !$from.sameParent(doc.resolve(to))) inside = false;
    });
  });
  const range = changedRange(tr);
  if (!inside || !range) return null;
  const $from = tr.doc.resolve(range.from);
  if (!$from.parent.isTextblock || $from.depth === 0 || !$from.sameParent(tr.doc.resolve(range.to))) return null;
  return { pos: $from.before(), node: $from.parent };
}

const codeKey = new PluginKey<DecorationSet>("codeBlockDirection");

export const CodeBlockDirection = Extension.create({
  name: "codeBlockDirection",
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: codeKey,
        state: {
          init: (_config, state) => decorateNodes(state.doc, codeDecoration),
          apply: (tr, set) => {
            if (!tr.docChanged) return set;
            const block = onlyBlock(tr);
            if (!block) return redecorateNodes(set, tr, codeDecoration);
            const mapped = set.map(tr.mapping, tr.doc);
            if (block.node.type.name !== "codeBlock") return mapped;
            const end = block.pos + block.node.nodeSize;
            const stale = mapped.find(block.pos, end).filter((decoration) => decoration.from === block.pos && decoration.to === end);
            const without = mapped.remove(stale);
            return codeReadsRightToLeft(block.node.textContent) ? without.add(tr.doc, [Decoration.node(block.pos, end, { class: CODE_RTL_CLASS })]) : without;
          },
        },
        props: { decorations: (state) => codeKey.getState(state) },
      }),
    ];
  },
});

/**
 * Marks the plain list items of a rendered copy of `node` whose first line reads right to left, when
 * the copy's items and the node's items pair up one to one.
 */
export function classifyItemsInCopy(node: PMNode, element: HTMLElement): void {
  const rtl: boolean[] = [];
  const visit = (child: PMNode) => {
    if (child.type.name === "listItem") {
      const first = child.firstChild;
      const reading = first && first.isTextblock && first.type.name !== "codeBlock" ? readBlockDirection(first) : null;
      rtl.push(reading?.kind !== undefined && reading.kind !== "none" && reading.direction === "rtl");
    }
    child.forEach(visit);
  };
  visit(node);
  const items = [...element.querySelectorAll("li")].filter((item) => !item.hasAttribute("data-type"));
  if (items.length !== rtl.length) return;
  items.forEach((item, index) => {
    if (rtl[index]) item.classList.add(ITEM_RTL_CLASS);
  });
}
