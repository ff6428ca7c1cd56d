// A later change to a node folded into the undo step that inserted the node: undoing the paste of
// a web picture then removes the picture as it ended up, and filling it in is no step of its own.
import type { Transaction } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { ySyncPluginKey, yUndoPluginKey } from "@tiptap/y-tiptap";
import * as Y from "yjs";

interface DeleteItemLike {
  clock: number;
  len: number;
}

/** The collaborative element of the block node at `pos`, walking the fragment down its path. */
export function yElementAt(fragment: Y.XmlFragment, view: EditorView, pos: number): Y.XmlElement | null {
  const $pos = view.state.doc.resolve(pos);
  let parent: Y.XmlFragment | Y.XmlElement = fragment;
  for (let depth = 0; depth <= $pos.depth; depth += 1) {
    const child: unknown = parent.get($pos.index(depth));
    if (!(child instanceof Y.XmlElement)) return null;
    parent = child;
  }
  return parent === fragment ? null : (parent as Y.XmlElement);
}

type DeleteSet = ReturnType<typeof Y.createDeleteSet>;
type Step = { insertions: DeleteSet; deletions: DeleteSet };

function stepThatInserted(stack: readonly Step[], element: Y.XmlElement): Step | null {
  const id = element._item?.id;
  if (!id) return null;
  for (let at = stack.length - 1; at >= 0; at -= 1) if (Y.isDeleted(stack[at]!.insertions, id)) return stack[at]!;
  return null;
}

/** What a Yjs transaction inserted, as a delete set (the form undo steps keep their insertions in). */
function insertionsOf(transaction: Y.Transaction): DeleteSet {
  const set = Y.createDeleteSet();
  transaction.afterState.forEach((after, client) => {
    const before = transaction.beforeState.get(client) ?? 0;
    if (after > before) (set.clients as Map<number, DeleteItemLike[]>).set(client, [{ clock: before, len: after - before }]);
  });
  return set;
}

/**
 * Dispatches `tr` (a change to the node at `pos`) outside the undo history and adds what it did to
 * the undo step that inserted that node. Without such a step, or without a collaborative binding,
 * the change is just dispatched.
 */
export function dispatchIntoStepOf(view: EditorView, pos: number, tr: Transaction): void {
  tr.setMeta("addToHistory", false);
  const binding = ySyncPluginKey.getState(view.state)?.binding as { type?: Y.XmlFragment; doc?: Y.Doc } | undefined;
  const undoManager = yUndoPluginKey.getState(view.state)?.undoManager as { undoStack: Step[] } | undefined;
  const fragment = binding?.type;
  const doc = binding?.doc ?? fragment?.doc ?? null;
  const element = fragment && undoManager ? yElementAt(fragment, view, pos) : null;
  const step = element && undoManager ? stepThatInserted(undoManager.undoStack, element) : null;
  if (!doc || !step) {
    view.dispatch(tr);
    return;
  }
  let made: Y.Transaction | null = null;
  const capture = (transaction: Y.Transaction) => {
    if (transaction.origin === ySyncPluginKey) made = transaction;
  };
  doc.on("afterTransaction", capture);
  try {
    view.dispatch(tr);
  } finally {
    doc.off("afterTransaction", capture);
  }
  const found = made as Y.Transaction | null;
  if (!found) return;
  step.insertions = Y.mergeDeleteSets([step.insertions, insertionsOf(found)]);
  step.deletions = Y.mergeDeleteSets([step.deletions, found.deleteSet]);
}
