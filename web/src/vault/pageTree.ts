// The page tree of a workspace, built from its flat page list on every change.
import type { DocColumns } from "../commands";

/** The store's form of a page row. */
export interface DocNode {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  parent_id: string | null;
  order: number;
  onlineOnly: boolean;
  offlineAvailable: boolean;
}

export interface DocTreeNode extends DocNode {
  children: DocTreeNode[];
}

/** One visible row of the sidebar. */
export interface TreeRow {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  parentId: string | null;
  depth: number;
  hasChildren: boolean;
  expanded: boolean;
  onlineOnly: boolean;
}

/** A page of the store as a node of the tree, without children yet. */
const treeNode = (doc: DocNode): DocTreeNode => ({
  id: doc.id,
  title: doc.title,
  icon: doc.icon,
  iconSymbol: doc.iconSymbol,
  parent_id: doc.parent_id,
  order: doc.order,
  onlineOnly: doc.onlineOnly,
  offlineAvailable: doc.offlineAvailable,
  children: [],
});

/**
 * The forest: a page whose parent is null or not a live page is a root; children and roots are
 * sorted by `order`, equal orders keeping the list order. Pages whose parent chain loops back on
 * itself (concurrent moves on two devices can do that) would never reach a root: one member of
 * each loop, the smallest id, is drawn as a root.
 */
export function buildTree(documents: readonly DocNode[]): DocTreeNode[] {
  // Pages by position, so that the walks below use typed arrays and no map of their own.
  const list: DocTreeNode[] = [];
  const position = new Map<string, number>();
  for (const doc of documents) {
    // A duplicated id keeps its first row only.
    if (position.has(doc.id)) continue;
    position.set(doc.id, list.length);
    list.push(treeNode(doc));
  }
  const count = list.length;
  const parentAt = new Int32Array(count);
  for (let index = 0; index < count; index++) {
    const parentId = list[index]!.parent_id;
    parentAt[index] = parentId === null ? -1 : (position.get(parentId) ?? -1);
  }
  // The walk that reached a page while that walk runs, SETTLED once done.
  const SETTLED = -1;
  const reached = new Int32Array(count);
  const promoted = new Uint8Array(count);
  const path: number[] = [];
  let walk = 0;
  for (let start = 0; start < count; start++) {
    if (reached[start] !== 0) continue;
    walk++;
    path.length = 0;
    for (let at = start; at >= 0; at = parentAt[at]!) {
      const mark = reached[at];
      if (mark === SETTLED) break;
      if (mark === walk) {
        const loop = path.slice(path.indexOf(at));
        promoted[loop.reduce((min, member) => (list[member]!.id < list[min]!.id ? member : min))] = 1;
        break;
      }
      reached[at] = walk;
      path.push(at);
    }
    for (const member of path) reached[member] = SETTLED;
  }
  const roots: DocTreeNode[] = [];
  for (let index = 0; index < count; index++) {
    const node = list[index]!;
    const parent = promoted[index] ? -1 : parentAt[index]!;
    (parent >= 0 ? list[parent]!.children : roots).push(node);
  }
  const byOrder = (a: DocTreeNode, b: DocTreeNode) => a.order - b.order;
  roots.sort(byOrder);
  for (const node of list) if (node.children.length > 1) node.children.sort(byOrder);
  return roots;
}

/** The pages of a listing by column; a listing that does not hold together is refused. */
export function nodesFromColumns(columns: DocColumns): DocNode[] {
  const { ids, titles, orders, parents } = columns;
  const count = ids.length;
  if (titles.length !== count || orders.length !== count || parents.length !== count) {
    throw new Error("the page list came back malformed: its columns differ in length");
  }
  const texts = (pairs: readonly (number | string)[]) => {
    const byIndex = new Map<number, string>();
    for (let at = 0; at + 1 < pairs.length; at += 2) byIndex.set(pairs[at] as number, pairs[at + 1] as string);
    return byIndex;
  };
  const icons = texts(columns.icons);
  const symbols = texts(columns.iconSymbols);
  const onlineOnly = new Set(columns.onlineOnly);
  const offlineAvailable = new Set(columns.offlineAvailable);
  const nodes: DocNode[] = new Array(count);
  for (let index = 0; index < count; index++) {
    const parent = parents[index];
    let parentId: string | null;
    if (typeof parent === "number") {
      parentId = ids[parent] ?? null;
      if (parentId === null) throw new Error(`the page list came back malformed: no page at ${parent}`);
    } else {
      parentId = parent ?? null;
    }
    nodes[index] = {
      id: ids[index]!,
      title: titles[index]!,
      icon: icons.get(index) ?? null,
      iconSymbol: symbols.get(index) ?? null,
      parent_id: parentId,
      order: orders[index]!,
      onlineOnly: onlineOnly.has(index),
      offlineAvailable: offlineAvailable.has(index),
    };
  }
  return nodes;
}

/** Rows depth first, entering a node only when it has children and is expanded. */
export function flattenTree(tree: readonly DocTreeNode[], expandedIds: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const stack: { node: DocTreeNode; depth: number }[] = [];
  for (let index = tree.length - 1; index >= 0; index--) stack.push({ node: tree[index]!, depth: 0 });
  while (stack.length) {
    const { node, depth } = stack.pop()!;
    const hasChildren = node.children.length > 0;
    const expanded = hasChildren && expandedIds.has(node.id);
    rows.push({
      id: node.id,
      title: node.title,
      icon: node.icon,
      iconSymbol: node.iconSymbol,
      parentId: node.parent_id,
      depth,
      hasChildren,
      expanded,
      onlineOnly: node.onlineOnly,
    });
    if (expanded) {
      for (let index = node.children.length - 1; index >= 0; index--) {
        stack.push({ node: node.children[index]!, depth: depth + 1 });
      }
    }
  }
  return rows;
}

/** Every node of the tree by id. */
export function indexTree(tree: readonly DocTreeNode[]): Map<string, DocTreeNode> {
  const index = new Map<string, DocTreeNode>();
  const stack = [...tree];
  while (stack.length) {
    const node = stack.pop()!;
    index.set(node.id, node);
    stack.push(...node.children);
  }
  return index;
}

/** Ids of every page below `id` in the tree (all depths). */
export function descendantIds(tree: readonly DocTreeNode[], id: string): Set<string> {
  const found = new Set<string>();
  const start = indexTree(tree).get(id);
  if (!start) return found;
  const stack = [...start.children];
  while (stack.length) {
    const node = stack.pop()!;
    if (found.has(node.id)) continue;
    found.add(node.id);
    stack.push(...node.children);
  }
  return found;
}

/** The path from the top-level ancestor down to the page, as drawn in the tree. */
export function pathTo(tree: readonly DocTreeNode[], id: string): DocTreeNode[] {
  const parents = new Map<string, DocTreeNode | null>();
  const stack: { node: DocTreeNode; parent: DocTreeNode | null }[] = tree.map((node) => ({ node, parent: null }));
  while (stack.length) {
    const { node, parent } = stack.pop()!;
    parents.set(node.id, parent);
    for (const child of node.children) stack.push({ node: child, parent: node });
  }
  const index = indexTree(tree);
  const path: DocTreeNode[] = [];
  let at = index.get(id) ?? null;
  while (at) {
    path.unshift(at);
    at = parents.get(at.id) ?? null;
  }
  return path;
}

/** The order of a new last child: the largest sibling order plus 1, or 1 when there is none. */
export function nextOrder(documents: readonly DocNode[], parentId: string | null): number {
  let largest: number | null = null;
  for (const doc of documents) {
    if (doc.parent_id === parentId && (largest === null || doc.order > largest)) largest = doc.order;
  }
  return largest === null ? 1 : largest + 1;
}

export interface PlacedNode {
  id: string;
  parent_id: string | null;
  order: number;
}

/**
 * Where every page lands when `id` moves under `parentId` before `beforeId` (at the end when
 * null or not a sibling): the new sibling list and, when the parent changed, the old one are
 * numbered 1..n. Answers the nodes whose parent or order changed, or null when the move is
 * refused (unknown page, onto itself, into its own subtree, under a page that is not live).
 */
export function planMove(
  documents: readonly DocNode[],
  id: string,
  parentId: string | null,
  beforeId: string | null,
): PlacedNode[] | null {
  const moving = documents.find((doc) => doc.id === id);
  if (!moving) return null;
  if (parentId !== null) {
    if (parentId === id) return null;
    if (!documents.some((doc) => doc.id === parentId)) return null;
    if (descendantIds(buildTree(documents), id).has(parentId)) return null;
  }
  const live = new Set(documents.map((doc) => doc.id));
  const parentKey = (doc: DocNode) => (doc.parent_id !== null && live.has(doc.parent_id) ? doc.parent_id : null);
  const sorted = (list: DocNode[]) => list.map((doc, index) => ({ doc, index })).sort((a, b) => a.doc.order - b.doc.order || a.index - b.index).map((entry) => entry.doc);

  const siblings = sorted(documents.filter((doc) => doc.id !== id && parentKey(doc) === parentId));
  const at = beforeId === null ? -1 : siblings.findIndex((doc) => doc.id === beforeId);
  const sequence = [...siblings];
  sequence.splice(at < 0 ? sequence.length : at, 0, moving);

  const changed = new Map<string, PlacedNode>();
  const place = (doc: DocNode, parent: string | null, order: number) => {
    if (doc.parent_id !== parent || doc.order !== order) changed.set(doc.id, { id: doc.id, parent_id: parent, order });
  };
  sequence.forEach((doc, index) => place(doc, doc.id === id ? parentId : doc.parent_id, index + 1));
  const oldParent = parentKey(moving);
  if (oldParent !== parentId) {
    sorted(documents.filter((doc) => doc.id !== id && parentKey(doc) === oldParent)).forEach((doc, index) =>
      place(doc, doc.parent_id, index + 1),
    );
  }
  return [...changed.values()];
}
