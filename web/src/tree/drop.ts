// Where a dragged page lands, from the row it is over and the part of that row under the pointer.
import type { DocTreeNode } from "./tree";

export type DropZone = "before" | "inside" | "after";

export interface DropPlace {
  parentId: string | null;
  beforeId: string | null;
}

/** The upper quarter drops before the row, the lower quarter after it, the middle inside it. */
export function dropZone(pointerY: number, rowTop: number, rowHeight: number): DropZone {
  const offset = (pointerY - rowTop) / Math.max(1, rowHeight);
  if (offset < 0.25) return "before";
  if (offset > 0.75) return "after";
  return "inside";
}

/**
 * The parent and the sibling to go before, as drawn in the tree. Dropping after an expanded
 * page with children makes the page its first child. Null when the drop changes nothing.
 */
export function dropPlace(
  tree: readonly DocTreeNode[],
  expandedIds: ReadonlySet<string>,
  draggedId: string,
  overId: string,
  zone: DropZone,
): DropPlace | null {
  if (draggedId === overId) return null;
  const parentOf = new Map<string, DocTreeNode | null>();
  const stack: { node: DocTreeNode; parent: DocTreeNode | null }[] = tree.map((node) => ({ node, parent: null }));
  while (stack.length) {
    const { node, parent } = stack.pop()!;
    parentOf.set(node.id, parent);
    for (const child of node.children) stack.push({ node: child, parent: node });
  }
  if (!parentOf.has(overId)) return null;
  const parent = parentOf.get(overId) ?? null;
  const siblings = parent ? parent.children : tree;
  const over = siblings.find((node) => node.id === overId)!;
  if (zone === "inside") return { parentId: overId, beforeId: null };
  if (zone === "before") return { parentId: parent?.id ?? null, beforeId: overId };
  if (over.children.length > 0 && expandedIds.has(overId)) {
    const first = over.children.find((child) => child.id !== draggedId) ?? null;
    return { parentId: overId, beforeId: first?.id ?? null };
  }
  const index = siblings.indexOf(over);
  const next = siblings.slice(index + 1).find((node) => node.id !== draggedId) ?? null;
  return { parentId: parent?.id ?? null, beforeId: next?.id ?? null };
}
