// Chromium-family engines join Arabic letters across an inline-code edge; a zero-width non-joiner
// drawn at such an edge keeps them apart. Other engines break the join themselves.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { detectEngine } from "../../../../shell/engineProfile";

export const JOIN_BREAK_CLASS = "nuvel-join-break";

const ARABIC_LETTER = /[\p{Script=Arabic}]/u;
const LETTER = /\p{L}/u;
const MARK = /\p{M}/u;
const isArabicLetter = (char: string | undefined) => char !== undefined && LETTER.test(char) && ARABIC_LETTER.test(char);
const isCode = (node: PMNode) => node.marks.some((mark) => mark.type.name === "code");

/** Positions inside a text block where code and plain text meet between two Arabic letters. */
export function joinBreaks(doc: PMNode): number[] {
  const found: number[] = [];
  doc.descendants((block, pos) => {
    if (!block.isTextblock) return true;
    if (block.type.name === "codeBlock") return false;
    let previous: PMNode | null = null;
    block.forEach((child, offset) => {
      if (previous?.isText && child.isText && isCode(previous) !== isCode(child)) {
        const before = [...previous.text!].reverse().find((char) => !MARK.test(char));
        if (isArabicLetter(before) && isArabicLetter([...child.text!][0])) found.push(pos + 1 + offset);
      }
      previous = child;
    });
    return false;
  });
  return found;
}

function joinBreak(): HTMLElement {
  const element = document.createElement("span");
  element.className = JOIN_BREAK_CLASS;
  element.contentEditable = "false";
  element.textContent = "\u200C";
  return element;
}

const breaksOf = (doc: PMNode) => DecorationSet.create(doc, joinBreaks(doc).map((pos) => Decoration.widget(pos, joinBreak, { side: -1, ignoreSelection: true, key: "join-break" })));

const joinKey = new PluginKey<DecorationSet>("codeJoinBreak");

export const CodeJoinBreak = Extension.create<{ active: boolean }>({
  name: "codeJoinBreak",
  addOptions() {
    return { active: detectEngine() === "blink" };
  },
  addProseMirrorPlugins() {
    if (!this.options.active) return [];
    return [
      new Plugin<DecorationSet>({
        key: joinKey,
        state: { init: (_config, state) => breaksOf(state.doc), apply: (tr, set) => (tr.docChanged ? breaksOf(tr.doc) : set) },
        props: {
          decorations: (state) => joinKey.getState(state),
          handleKeyDown: (view, event) => {
            if ((event.key !== "ArrowLeft" && event.key !== "ArrowRight") || event.altKey || event.metaKey || event.ctrlKey) return false;
            const { selection, doc } = view.state;
            const head = selection.head;
            if (!joinBreaks(doc).includes(head)) return false;
            // Both neighbours are Arabic letters, so the text here runs right to left: left is forward.
            const $head = doc.resolve(head);
            const forward = event.key === "ArrowLeft";
            const target = head + (forward ? 1 : -1);
            if (target < $head.start() || target > $head.end()) return false;
            const anchor = event.shiftKey ? selection.anchor : target;
            view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, anchor, target)));
            return true;
          },
        },
      }),
    ];
  },
});
