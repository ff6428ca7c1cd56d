// The three operations of a top-level block: the handle's menu and the table menus use them.
import type { Editor } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";

export interface TopLevelBlock {
  node: PMNode;
  before: number;
  after: number;
}

/** The top-level node around a position; null at the top level itself or for a position outside the page. */
export function topLevelBlockAt(editor: Editor, position: number): TopLevelBlock | null {
  const { doc } = editor.state;
  if (!Number.isInteger(position) || position < 0 || position > doc.content.size) return null;
  const $pos = doc.resolve(position);
  if ($pos.depth === 0) return null;
  const node = $pos.node(1);
  const before = $pos.before(1);
  return { node, before, after: before + node.nodeSize };
}

/** The block a handle stands at: positions come from the start of a block's element, which is the top level. */
function blockFor(editor: Editor, position: number): TopLevelBlock | null {
  const inside = topLevelBlockAt(editor, position);
  if (inside) return inside;
  const node = editor.state.doc.nodeAt(position);
  if (!node || position < 0 || editor.state.doc.resolve(position).depth !== 0) return null;
  return { node, before: position, after: position + node.nodeSize };
}

/** Inserts a copy of the block right after it; the copy has no block id, so links keep the original. */
export function duplicateBlockAt(editor: Editor, position: number): boolean {
  const block = blockFor(editor, position);
  if (!block) return false;
  const { node } = block;
  const attrs = "blockId" in node.attrs ? { ...node.attrs, blockId: null } : node.attrs;
  const copy = node.type.create(attrs, node.content, node.marks);
  editor.view.dispatch(editor.state.tr.insert(block.after, copy).scrollIntoView());
  return true;
}

/** Deletes the block; the page's only block becomes an empty paragraph instead. */
export function deleteBlockAt(editor: Editor, position: number): boolean {
  const block = blockFor(editor, position);
  if (!block) return false;
  const { doc, schema } = editor.state;
  const tr = editor.state.tr;
  if (doc.childCount === 1) tr.replaceWith(block.before, block.after, schema.nodes.paragraph!.create());
  else tr.delete(block.before, block.after);
  editor.view.dispatch(tr.scrollIntoView());
  return true;
}
