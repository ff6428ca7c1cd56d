// Placeholder paragraphs: prompts a page author leaves for whoever fills the page in.
import "./placeholderBlock.css";
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { Node as PMNode } from "@tiptap/pm/model";
import { decorateNodes, redecorateNodes } from "./changedRanges";

export const PLACEHOLDER_PROMPT = "Type a placeholder…";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    placeholderBlock: {
      insertPlaceholderBlock: () => ReturnType;
      setPlaceholderFromSelection: () => ReturnType;
    };
  }
}

const placeholderKey = new PluginKey<DecorationSet>("placeholderBlock");

const isPlaceholder = (node: PMNode) => node.type.name === "paragraph" && node.attrs.placeholder === true;

// The page's paragraphs marked as placeholders or being authored as one, as the decorations that
// draw them; kept from one version of the page to the next, redone only where it changed.
function placeholderDecoration(node: PMNode, pos: number): Decoration | null {
  if (node.type.name !== "paragraph") return null;
  const authoring = node.attrs.authoring === true;
  if (!isPlaceholder(node)) return authoring ? Decoration.node(pos, pos + node.nodeSize, {}, { authoring }) : null;
  const empty = node.content.size === 0;
  return Decoration.node(
    pos,
    pos + node.nodeSize,
    { class: empty ? "nuvel-placeholder-block is-empty" : "nuvel-placeholder-block", ...(empty ? { "data-prompt": PLACEHOLDER_PROMPT } : {}) },
    { authoring },
  );
}

export const PlaceholderBlock = Extension.create({
  name: "placeholderBlock",
  priority: 1000,

  addCommands() {
    return {
      insertPlaceholderBlock:
        () =>
        ({ state, tr, dispatch }) => {
          const { $from } = state.selection;
          const paragraph = state.schema.nodes.paragraph!;
          if (!$from.parent.isTextblock) return false;
          if ($from.parent.type === paragraph && $from.parent.content.size === 0) {
            if (dispatch) tr.setNodeMarkup($from.before(), undefined, { ...$from.parent.attrs, placeholder: true, authoring: true });
            return true;
          }
          const after = $from.after();
          const $after = state.doc.resolve(after);
          if (!$after.parent.canReplaceWith($after.index(), $after.index(), paragraph)) return false;
          if (dispatch) {
            tr.insert(after, paragraph.create({ placeholder: true, authoring: true }));
            tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView();
          }
          return true;
        },
      setPlaceholderFromSelection:
        () =>
        ({ state, tr, dispatch }) => {
          const { from, to } = state.selection;
          const touched: number[] = [];
          state.doc.nodesBetween(from, to, (node, pos) => {
            if (node.type.name === "paragraph" && node.content.size > 0) touched.push(pos);
            return !node.isTextblock;
          });
          if (touched.length === 0) return false;
          if (dispatch) {
            for (const pos of touched) {
              const node = tr.doc.nodeAt(pos)!;
              tr.setNodeMarkup(pos, undefined, { ...node.attrs, placeholder: true, authoring: false });
            }
            tr.setSelection(TextSelection.create(tr.doc, to));
          }
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      Enter: ({ editor }) => {
        const { selection, schema } = editor.state;
        const { $from } = selection;
        if (!selection.empty || $from.parent.type.name !== "paragraph" || $from.parent.attrs.authoring !== true) return false;
        const tr = editor.state.tr;
        tr.setNodeMarkup($from.before(), undefined, { ...$from.parent.attrs, authoring: false });
        const after = $from.after();
        tr.insert(after, schema.nodes.paragraph!.create());
        tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView();
        editor.view.dispatch(tr);
        return true;
      },
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: placeholderKey,
        state: {
          init: (_config, state) => decorateNodes(state.doc, placeholderDecoration),
          apply: (tr, set) => redecorateNodes(set, tr, placeholderDecoration),
        },
        appendTransaction: (_trs, old, state) => {
          if (old.doc === state.doc && old.selection.eq(state.selection)) return null;
          const { from, to } = state.selection;
          let tr = null;
          for (const { from: pos, to: end } of placeholderKey.getState(state)!.find(undefined, undefined, (spec) => spec.authoring === true)) {
            const node = state.doc.nodeAt(pos);
            if (!node || node.attrs.authoring !== true) continue;
            const inside = from > pos && to < end;
            if (!inside) {
              tr ??= state.tr;
              tr.setNodeMarkup(pos, undefined, { ...node.attrs, authoring: false });
            }
          }
          return tr;
        },
        props: {
          handleTextInput: (view, from, to, text) => {
            const { $from } = view.state.selection;
            const block = $from.parent;
            if (!isPlaceholder(block) || block.attrs.authoring === true || $from.pos !== from) return false;
            if (view.state.doc.resolve(to).parent !== block) return false;
            const start = $from.start();
            const tr = view.state.tr;
            tr.setNodeMarkup($from.before(), undefined, { ...block.attrs, placeholder: false, authoring: false });
            tr.replaceWith(start, start + block.content.size, view.state.schema.text(text));
            tr.setSelection(TextSelection.create(tr.doc, start + text.length));
            view.dispatch(tr);
            return true;
          },
          decorations: (state) => placeholderKey.getState(state),
        },
      }),
    ];
  },
});
