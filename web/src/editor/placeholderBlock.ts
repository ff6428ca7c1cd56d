// Placeholder paragraphs: prompts a page author leaves for whoever fills the page in.
import "./placeholderBlock.css";
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { Node as PMNode } from "@tiptap/pm/model";

export const PLACEHOLDER_PROMPT = "Type a placeholder…";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    placeholderBlock: {
      insertPlaceholderBlock: () => ReturnType;
      setPlaceholderFromSelection: () => ReturnType;
    };
  }
}

const placeholderKey = new PluginKey("placeholderBlock");

const isPlaceholder = (node: PMNode) => node.type.name === "paragraph" && node.attrs.placeholder === true;

// Both the decorations and the authoring check ask for every version of the page, selection moves
// included: each version is walked once.
const found = new WeakMap<PMNode, { node: PMNode; pos: number }[]>();
const drawn = new WeakMap<PMNode, DecorationSet>();

/** The page's paragraphs marked as placeholders or being authored as one. */
function placeholdersOf(doc: PMNode): { node: PMNode; pos: number }[] {
  let list = found.get(doc);
  if (!list) {
    const paragraphs: { node: PMNode; pos: number }[] = [];
    doc.descendants((node, pos) => {
      if (node.type.name === "paragraph" && (node.attrs.placeholder === true || node.attrs.authoring === true)) paragraphs.push({ node, pos });
      return !node.isTextblock;
    });
    found.set(doc, (list = paragraphs));
  }
  return list;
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
        appendTransaction: (_trs, old, state) => {
          if (old.doc === state.doc && old.selection.eq(state.selection)) return null;
          const { from, to } = state.selection;
          let tr = null;
          for (const { node, pos } of placeholdersOf(state.doc)) {
            if (node.attrs.authoring !== true) continue;
            const inside = from > pos && to < pos + node.nodeSize;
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
          decorations: (state) => {
            let set = drawn.get(state.doc);
            if (!set) {
              const decorations = placeholdersOf(state.doc)
                .filter(({ node }) => isPlaceholder(node))
                .map(({ node, pos }) => {
                  const empty = node.content.size === 0;
                  return Decoration.node(pos, pos + node.nodeSize, {
                    class: empty ? "nuvel-placeholder-block is-empty" : "nuvel-placeholder-block",
                    ...(empty ? { "data-prompt": PLACEHOLDER_PROMPT } : {}),
                  });
                });
              set = DecorationSet.create(state.doc, decorations);
              drawn.set(state.doc, set);
            }
            return set;
          },
        },
      }),
    ];
  },
});
