// Shift-Tab on a later paragraph of a list's last item moves just that paragraph out below the list.
import { Extension } from "@tiptap/core";
import { Fragment } from "@tiptap/pm/model";
import { TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";

export function moveOutOfLastItem(state: EditorState, itemType: string): Transaction | null {
  const { selection } = state;
  const { $from } = selection;
  const depth = $from.depth;
  if (!selection.empty || $from.parentOffset !== 0 || !$from.parent.isTextblock || depth < 3) return null;
  const item = $from.node(depth - 1);
  if (item.type.name !== itemType) return null;
  const indexInItem = $from.index(depth - 1);
  if (indexInItem === 0 || indexInItem !== item.childCount - 1) return null;
  const list = $from.node(depth - 2);
  if ($from.index(depth - 2) !== list.childCount - 1) return null;
  const listParent = $from.node(depth - 3);
  const afterIndex = $from.index(depth - 3) + 1;
  const block = $from.parent;
  if (!listParent.canReplace(afterIndex, afterIndex, Fragment.from(block))) return null;

  const tr = state.tr;
  const listEnd = $from.after(depth - 2);
  const next = listParent.maybeChild(afterIndex);
  const replaceEmptyLast =
    depth - 3 === 0 && next && afterIndex === listParent.childCount - 1 && next.type.name === "paragraph" && next.content.size === 0;
  if (replaceEmptyLast) tr.replaceWith(listEnd, listEnd + next.nodeSize, block);
  else tr.insert(listEnd, block);
  tr.delete($from.before(depth), $from.after(depth));
  const target = tr.mapping.map(listEnd, -1) ;
  tr.setSelection(TextSelection.create(tr.doc, target + 1)).scrollIntoView();
  return tr;
}

export const ListItemOutdent = Extension.create({
  name: "listItemOutdent",
  priority: 1001,
  addKeyboardShortcuts() {
    return {
      "Shift-Tab": () => {
        const state = this.editor.state;
        const tr = moveOutOfLastItem(state, "listItem") ?? moveOutOfLastItem(state, "taskItem");
        if (!tr) return false;
        this.editor.view.dispatch(tr);
        return true;
      },
    };
  },
});
