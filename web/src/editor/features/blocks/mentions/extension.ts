// The behaviour of mentions: the "@" trigger, the pill view and the caret homes beside pills.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { MentionPillView } from "./pill";
import { mentionTriggerPlugin } from "./trigger";
import { pastedLinksPlugin } from "./pastedLinks";
import { docOf, useVault } from "../../../../vault/vault";
import { changedRanges } from "../../../changedRanges";

const liveTitle = (id: string) => docOf(useVault.getState(), id)?.title ?? null;

/** The caret homes of one text block at `pos`: before a pill that starts it, and between two adjacent pills. */
function blockHomes(node: PMNode, pos: number, found: number[]): void {
  let previous: PMNode | null = null;
  node.forEach((child, offset) => {
    if (child.type.name === "mention" && (previous === null || previous.type.name === "mention")) found.push(pos + 1 + offset);
    previous = child;
  });
}

/** Positions that get a caret home: before a pill that starts its text block, and between two adjacent pills. */
export function caretHomePositions(doc: PMNode): number[] {
  const found: number[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    blockHomes(node, pos, found);
    return false;
  });
  return found;
}

function caretHome(): HTMLElement {
  const span = document.createElement("span");
  span.className = "mention-caret-home";
  span.setAttribute("aria-hidden", "true");
  span.textContent = "\u200b";
  return span;
}

const caretHomesKey = new PluginKey<DecorationSet>("mentionCaretHomes");
const home = (pos: number) => Decoration.widget(pos, caretHome, { side: -1, key: "home", ignoreSelection: true });
const homes = (doc: PMNode) => DecorationSet.create(doc, caretHomePositions(doc).map(home));

/** The homes after a change: kept where the page did not change, found again in the text blocks it touched. */
export function nextHomes(set: DecorationSet, tr: Transaction): DecorationSet {
  if (!tr.docChanged) return set;
  const doc = tr.doc;
  const ranges = changedRanges(tr);
  const span = ranges.reduce((sum, range) => sum + range.to - range.from, 0);
  if (span > doc.content.size / 2) return homes(doc);
  let next = set.map(tr.mapping, doc);
  for (const range of ranges) {
    const stale: Decoration[] = [];
    const found: number[] = [];
    doc.nodesBetween(Math.max(0, range.from - 1), Math.min(doc.content.size, range.to + 1), (node, pos) => {
      if (!node.isTextblock) return true;
      const end = pos + node.nodeSize;
      stale.push(...next.find(pos, end).filter((decoration) => decoration.from > pos && decoration.from < end));
      blockHomes(node, pos, found);
      return false;
    });
    if (stale.length > 0) next = next.remove(stale);
    if (found.length > 0) next = next.add(doc, found.map(home));
  }
  return next;
}

export const MentionBehaviour = Extension.create({
  name: "mentionBehaviour",
  addProseMirrorPlugins() {
    return [
      mentionTriggerPlugin(),
      pastedLinksPlugin(liveTitle),
      new Plugin({
        key: new PluginKey("mentionPill"),
        props: { nodeViews: { mention: (node, view, getPos) => new MentionPillView(node, view, getPos) } },
      }),
      new Plugin<DecorationSet>({
        key: caretHomesKey,
        state: {
          init: (_config, state) => homes(state.doc),
          apply: (tr, set) => nextHomes(set, tr),
        },
        props: { decorations: (state) => caretHomesKey.getState(state) },
      }),
    ];
  },
});
