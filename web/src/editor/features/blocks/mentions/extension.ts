// The behaviour of mentions: the "@" trigger, the pill view and the caret homes beside pills.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { MentionPillView } from "./pill";
import { mentionTriggerPlugin } from "./trigger";
import { pastedLinksPlugin } from "./pastedLinks";
import { docOf, useVault } from "../../../../vault/vault";

const liveTitle = (id: string) => docOf(useVault.getState(), id)?.title ?? null;

/** Positions that get a caret home: before a pill that starts its text block, and between two adjacent pills. */
export function caretHomePositions(doc: PMNode): number[] {
  const found: number[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    let previous: PMNode | null = null;
    node.forEach((child, offset) => {
      if (child.type.name === "mention" && (previous === null || previous.type.name === "mention")) found.push(pos + 1 + offset);
      previous = child;
    });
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
const homes = (doc: PMNode) =>
  DecorationSet.create(doc, caretHomePositions(doc).map((pos) => Decoration.widget(pos, caretHome, { side: -1, key: "home", ignoreSelection: true })));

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
          apply: (tr, set) => (tr.docChanged ? homes(tr.doc) : set),
        },
        props: { decorations: (state) => caretHomesKey.getState(state) },
      }),
    ];
  },
});
