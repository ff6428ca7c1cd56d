// The page tree of a workspace: built from its flat page list when a workspace opens or the list
// comes again, then changed in place by the user's own changes.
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

/** Writes a page's row onto its node of the tree. */
function takeRow(node: DocTreeNode, doc: DocNode): void {
  node.id = doc.id;
  node.title = doc.title;
  node.icon = doc.icon;
  node.iconSymbol = doc.iconSymbol;
  node.parent_id = doc.parent_id;
  node.order = doc.order;
  node.onlineOnly = doc.onlineOnly;
  node.offlineAvailable = doc.offlineAvailable;
}

// Leaves share one list that nothing may change: a list of its own is made for a page's first child.
const NO_CHILDREN = Object.freeze([]) as unknown as DocTreeNode[];

/** A page of the store as a node of the tree, without children yet; written whole, the fastest way to make many. */
const treeNode = (doc: DocNode): DocTreeNode => ({
  id: doc.id,
  title: doc.title,
  icon: doc.icon,
  iconSymbol: doc.iconSymbol,
  parent_id: doc.parent_id,
  order: doc.order,
  onlineOnly: doc.onlineOnly,
  offlineAvailable: doc.offlineAvailable,
  children: NO_CHILDREN,
});

/** What a change did to the pages: rows rewritten, pages gone, pages added (after all others). */
export interface PageChange {
  changed?: Iterable<DocNode>;
  removed?: ReadonlySet<string>;
  added?: readonly DocNode[];
}

/**
 * The live pages by id, found through their places: a page's node is kept at its place in a list,
 * so the tree needs no map of its own beside the places.
 */
class NodesByPlace {
  constructor(
    private readonly places: Map<string, number>,
    private readonly list: (DocTreeNode | undefined)[],
  ) {}

  get size(): number {
    return this.places.size;
  }

  has(id: string): boolean {
    return this.places.has(id);
  }

  get(id: string): DocTreeNode | undefined {
    const place = this.places.get(id);
    return place === undefined ? undefined : this.list[place];
  }

  /** A new page, placed after every other. */
  add(node: DocTreeNode): void {
    this.places.set(node.id, this.list.length);
    this.list.push(node);
  }

  delete(id: string): void {
    const place = this.places.get(id);
    if (place === undefined) return;
    this.list[place] = undefined;
    this.places.delete(id);
  }
}

interface ForestCore {
  roots: DocTreeNode[];
  nodes: NodesByPlace;
  /** A page's place in the page list, which settles ties of equal orders. */
  places: Map<string, number>;
  /** The members of parent loops drawn at the top level (see buildCore); null when there are none. */
  promoted: ReadonlySet<string> | null;
  /** Some page is drawn away from its stored parent (a parent not live, a loop): changes rebuild. */
  irregular: boolean;
  /** The page list the tree was last made from or changed to. */
  documents: readonly DocNode[];
  /**
   * The rows the tree was built from by place: a page's place there holds its row until a change
   * writes the row into `since`. So a row is found at the cost of the changes, never by a map of every
   * row made again after a page leaves.
   */
  built: readonly DocNode[];
  /** The rows changed or added since the build, and the last row of an id the list gave twice, by id. */
  since: Map<string, DocNode>;
  /**
   * Made from `documents`, no id listed twice, and not changed since: a page's place is then its
   * row's index in the list, and a row is found without a map of its own.
   */
  placesAreRows: boolean;
}

/** The parent a page is drawn under, null at the top level: its stored parent when that is live. */
function parentOf(core: ForestCore, node: DocTreeNode): DocTreeNode | null {
  if (node.parent_id === null || core.promoted?.has(node.id)) return null;
  return core.nodes.get(node.parent_id) ?? null;
}

const byOrder = (places: ReadonlyMap<string, number>) => (a: DocTreeNode, b: DocTreeNode) =>
  a.order - b.order || places.get(a.id)! - places.get(b.id)!;

/**
 * The forest: a page whose parent is null or not a live page is a root; children and roots are
 * sorted by `order`, equal orders keeping the list order. Pages whose parent chain loops back on
 * itself (concurrent moves on two devices can do that) would never reach a root: one member of
 * each loop, the smallest id, is drawn as a root.
 */
function buildCore(documents: readonly DocNode[]): ForestCore {
  // Pages by position, so that the walks below use typed arrays and no map of their own.
  let list: DocTreeNode[] = [];
  let position = new Map<string, number>();
  const since = new Map<string, DocNode>();
  // The rows by place, made only once an id comes twice: until then a row's place is its index.
  let byPlace: DocNode[] | null = null;
  let irregular = false;
  // One map write a row where no id comes twice; otherwise the list is read again, telling twins apart.
  for (let index = 0; index < documents.length; index++) {
    const doc = documents[index]!;
    position.set(doc.id, index);
    list.push(treeNode(doc));
  }
  if (position.size !== documents.length) {
    list = [];
    position = new Map();
  }
  for (let index = list.length; index < documents.length; index++) {
    const doc = documents[index]!;
    // A duplicated id is drawn by its first row; the list's row of it is its last.
    if (position.has(doc.id)) {
      irregular = true;
      byPlace ??= documents.slice(0, index);
      since.set(doc.id, doc);
      continue;
    }
    position.set(doc.id, list.length);
    list.push(treeNode(doc));
    byPlace?.push(doc);
  }
  const count = list.length;
  const parentAt = new Int32Array(count);
  // A loop has a page whose parent comes at or after it in the list: walks start only there.
  let starts: number[] | null = null;
  for (let index = 0; index < count; index++) {
    const parentId = list[index]!.parent_id;
    const parent = parentId === null ? -1 : (position.get(parentId) ?? -1);
    parentAt[index] = parent;
    if (parentId !== null && parent === -1) irregular = true;
    if (parent >= index) (starts ??= []).push(index);
  }
  // The walk that reached a page while that walk runs, SETTLED once done.
  const SETTLED = -1;
  const reached = new Int32Array(count);
  const promoted = new Uint8Array(count);
  const path: number[] = [];
  let walk = 0;
  for (const start of starts ?? []) {
    if (reached[start] !== 0) continue;
    walk++;
    path.length = 0;
    for (let at = start; at >= 0; at = parentAt[at]!) {
      const mark = reached[at];
      if (mark === SETTLED) break;
      if (mark === walk) {
        const loop = path.slice(path.indexOf(at));
        promoted[loop.reduce((min, member) => (list[member]!.id < list[min]!.id ? member : min))] = 1;
        irregular = true;
        break;
      }
      reached[at] = walk;
      path.push(at);
    }
    for (const member of path) reached[member] = SETTLED;
  }
  const roots: DocTreeNode[] = [];
  let promotedIds: Set<string> | null = null;
  for (let index = 0; index < count; index++) {
    const node = list[index]!;
    if (promoted[index]) (promotedIds ??= new Set()).add(node.id);
    const parent = promoted[index] ? -1 : parentAt[index]!;
    if (parent < 0) roots.push(node);
    else if (list[parent]!.children === NO_CHILDREN) list[parent]!.children = [node];
    else list[parent]!.children.push(node);
  }
  const sort = (a: DocTreeNode, b: DocTreeNode) => a.order - b.order;
  roots.sort(sort);
  for (const node of list) if (node.children.length > 1) node.children.sort(sort);
  return {
    roots,
    nodes: new NodesByPlace(position, list),
    places: position,
    promoted: promotedIds,
    irregular,
    documents,
    built: byPlace ?? documents,
    since,
    placesAreRows: byPlace === null,
  };
}

export function buildTree(documents: readonly DocNode[]): DocTreeNode[] {
  return buildCore(documents).roots;
}

/**
 * The tree of the open workspace with its indexes. A change made here is applied in place, at
 * the cost of the pages and sibling lists it touches; the answer is a new handle (the store's
 * sign that the tree changed), and the handle before it reads the changed tree too, all but its
 * own `roots`. A change the in-place rules do not cover (a page drawn away from its stored
 * parent) rebuilds from the list.
 */
export class PageForest {
  /** The top-level pages; a new array with every handle. */
  readonly roots: DocTreeNode[];

  private constructor(private readonly core: ForestCore) {
    this.roots = core.roots.slice();
  }

  static build(documents: readonly DocNode[]): PageForest {
    return new PageForest(buildCore(documents));
  }

  /** Every page is drawn under its stored parent. */
  get regular(): boolean {
    return !this.core.irregular;
  }

  get size(): number {
    return this.core.nodes.size;
  }

  has(id: string): boolean {
    return this.core.nodes.has(id);
  }

  get(id: string): DocTreeNode | undefined {
    return this.core.nodes.get(id);
  }

  /** The page list's own row of `id`; every handle answers from the list after the latest change. */
  row(id: string): DocNode | undefined {
    const core = this.core;
    const place = core.places.get(id);
    return place === undefined ? undefined : (core.since.get(id) ?? core.built[place]);
  }

  /** The pages drawn directly under `parentId` (the top level for null), in order. */
  childrenOf(parentId: string | null): readonly DocTreeNode[] {
    if (parentId === null) return this.core.roots;
    return this.core.nodes.get(parentId)?.children ?? [];
  }

  /**
   * The largest order among the pages stored under `parentId` (the top level for null), `except`
   * left out; null when there is none. A regular tree's sibling lists are sorted, so the answer
   * is at a list's end; otherwise the page list is read.
   */
  largestOrder(parentId: string | null, except: string | null = null): number | null {
    if (this.core.irregular) {
      let largest: number | null = null;
      for (const doc of this.core.documents) {
        if (doc.parent_id === parentId && doc.id !== except && (largest === null || doc.order > largest)) largest = doc.order;
      }
      return largest;
    }
    const siblings = this.childrenOf(parentId);
    for (let index = siblings.length - 1; index >= 0; index--) if (siblings[index]!.id !== except) return siblings[index]!.order;
    return null;
  }

  /** The order of a new last child of `parentId`: the largest sibling order plus 1, or 1. */
  nextOrder(parentId: string | null): number {
    const largest = this.largestOrder(parentId);
    return largest === null ? 1 : largest + 1;
  }

  /** The path from the top-level ancestor down to the page, as drawn. */
  pathTo(id: string): DocTreeNode[] {
    const path: DocTreeNode[] = [];
    for (let at = this.core.nodes.get(id) ?? null; at; at = parentOf(this.core, at)) path.push(at);
    return path.reverse();
  }

  /** Ids of every page drawn below `id` (all depths). */
  descendantIds(id: string): Set<string> {
    const found = new Set<string>();
    const stack = [...(this.core.nodes.get(id)?.children ?? [])];
    while (stack.length) {
      const node = stack.pop()!;
      found.add(node.id);
      for (const child of node.children) stack.push(child);
    }
    return found;
  }

  /** Whether `id` is drawn somewhere above `below` (or is it). */
  isAncestor(id: string, below: string): boolean {
    for (let at = this.core.nodes.get(below) ?? null; at; at = parentOf(this.core, at)) if (at.id === id) return true;
    return false;
  }

  /**
   * The page list with `changed` rows put in place of the rows of their ids: where each row's
   * index is known, a copy of the list and a write a row, without looking up every row.
   */
  withRows(changed: ReadonlyMap<string, DocNode>): DocNode[] {
    const core = this.core;
    if (!core.placesAreRows) return core.documents.map((doc) => changed.get(doc.id) ?? doc);
    const out = core.documents.slice();
    for (const [id, doc] of changed) {
      const place = core.places.get(id);
      if (place !== undefined) out[place] = doc;
    }
    return out;
  }

  /** The page list without the rows of `removed`: where each row's index is known, without looking up every row. */
  withoutRows(removed: ReadonlySet<string>): DocNode[] {
    const core = this.core;
    if (!core.placesAreRows) return core.documents.filter((doc) => !removed.has(doc.id));
    const gone: number[] = [];
    for (const id of removed) {
      const place = core.places.get(id);
      if (place !== undefined) gone.push(place);
    }
    gone.sort((a, b) => a - b);
    const out: DocNode[] = [];
    let from = 0;
    for (const place of gone) {
      for (let index = from; index < place; index++) out.push(core.documents[index]!);
      from = place + 1;
    }
    for (let index = from; index < core.documents.length; index++) out.push(core.documents[index]!);
    return out;
  }

  /**
   * The tree after `change`; `documents` is the page list after it, for a rebuild. A list that
   * keeps every row where it stood, rows rewritten in place and new rows after all others, keeps
   * the rows' indexes known.
   */
  apply(change: PageChange, documents: readonly DocNode[]): PageForest {
    const core = this.core;
    const before = core.documents.length;
    const indexed = core.placesAreRows;
    // A change moves places away from the list's indexes, even one that stops part way.
    core.placesAreRows = false;
    // Read once: the rows changed may come as a one-pass iterator.
    const changed = [...(change.changed ?? [])];
    if (!applyInPlace(core, change, changed)) return PageForest.build(documents);
    const added = change.added ?? [];
    const at = (doc: DocNode) => documents[core.places.get(doc.id) ?? -1] === doc;
    core.placesAreRows =
      indexed && !change.removed?.size && documents.length === before + added.length && changed.every(at) && added.every(at);
    core.documents = documents;
    // The change's rows are the list's own.
    for (const id of change.removed ?? []) core.since.delete(id);
    for (const doc of changed) core.since.set(doc.id, doc);
    for (const doc of added) core.since.set(doc.id, doc);
    return new PageForest(core);
  }
}

/** Applies a change to the tree in place; answers false, having stopped part way, where it can't. */
function applyInPlace(core: ForestCore, change: PageChange, changed: readonly DocNode[]): boolean {
  const { nodes, places } = core;
  // Sibling lists that lost or gained a page, by the parent's id (null for the top level).
  const touched = new Map<string | null, DocTreeNode | null>();
  const gone = new Set<DocTreeNode>();
  const arriving = new Map<string | null, DocTreeNode[]>();
  const keyOf = (parent: DocTreeNode | null) => parent?.id ?? null;
  const leave = (node: DocTreeNode) => {
    const parent = parentOf(core, node);
    touched.set(keyOf(parent), parent);
    gone.add(node);
  };
  const arrive = (node: DocTreeNode, parent: DocTreeNode | null) => {
    const key = keyOf(parent);
    touched.set(key, parent);
    const list = arriving.get(key);
    if (list) list.push(node);
    else arriving.set(key, [node]);
  };
  if (core.irregular) {
    // Without a move of anything, details can still be written in place.
    for (const doc of changed) {
      const node = nodes.get(doc.id);
      if (!node || node.parent_id !== doc.parent_id || node.order !== doc.order) return false;
    }
    if (change.removed?.size || change.added?.length) return false;
  }

  const moved: DocTreeNode[] = [];
  for (const doc of changed) {
    const node = nodes.get(doc.id);
    if (!node) return false;
    if (node.parent_id !== doc.parent_id || node.order !== doc.order) {
      if (doc.parent_id !== null && !nodes.has(doc.parent_id)) return false;
      leave(node);
      moved.push(node);
    }
    takeRow(node, doc);
  }
  for (const node of moved) {
    // A move that closes a loop is drawn by the rebuild's rule.
    let steps = 0;
    for (let at = node.parent_id; at !== null; at = nodes.get(at)?.parent_id ?? null) {
      if (at === node.id || ++steps > nodes.size) return false;
    }
    arrive(node, node.parent_id === null ? null : nodes.get(node.parent_id)!);
  }

  if (change.removed?.size) {
    for (const id of change.removed) {
      const node = nodes.get(id);
      if (!node) continue;
      // A page left behind without its parent is drawn at the top level by the rebuild's rule.
      const stays = (child: DocTreeNode) => !change.removed!.has(child.id);
      if (node.children.some((child) => stays(child) && !gone.has(child)) || arriving.get(id)?.some(stays)) return false;
      leave(node);
    }
    for (const id of change.removed) {
      nodes.delete(id);
      touched.delete(id);
      arriving.delete(id);
    }
  }

  for (const doc of change.added ?? []) {
    if (nodes.has(doc.id)) return false;
    const parent = doc.parent_id === null ? null : nodes.get(doc.parent_id);
    if (parent === undefined) return false;
    const node = treeNode(doc);
    nodes.add(node);
    arrive(node, parent);
  }

  const sort = byOrder(places);
  for (const [key, parent] of touched) {
    const before = parent ? parent.children : core.roots;
    // The siblings that stay are still in order: only the arrivals are sorted, then merged in.
    const staying = gone.size ? before.filter((node) => !gone.has(node)) : before;
    const arrivals = (arriving.get(key) ?? []).filter((node) => nodes.has(node.id)).sort(sort);
    const list = mergeSorted(staying, arrivals, sort);
    if (parent) parent.children = list;
    else core.roots = list;
  }
  return true;
}

/** Two sorted lists as one new sorted list; on a tie the first list's node comes first. */
function mergeSorted<T>(first: readonly T[], second: readonly T[], compare: (a: T, b: T) => number): T[] {
  const out: T[] = new Array(first.length + second.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < first.length && j < second.length) out[k++] = compare(second[j]!, first[i]!) < 0 ? second[j++]! : first[i++]!;
  while (i < first.length) out[k++] = first[i++]!;
  while (j < second.length) out[k++] = second[j++]!;
  return out;
}

/** The pages of a listing by column; a listing that does not hold together is refused. */
export function nodesFromColumns(columns: DocColumns): DocNode[] {
  const { ids, titles, orders, parents } = columns;
  const count = ids.length;
  if (titles.length !== count || orders.length !== count || parents.length !== count) {
    throw new Error("the page list came back malformed: its columns differ in length");
  }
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
      icon: null,
      iconSymbol: null,
      parent_id: parentId,
      order: orders[index]!,
      onlineOnly: false,
      offlineAvailable: false,
    };
  }
  // The sparse columns are written onto their rows, where a lookup a row would cost every row.
  const rowAt = (index: number | string) => (typeof index === "number" ? nodes[index] : undefined);
  for (let at = 0; at + 1 < columns.icons.length; at += 2) {
    const node = rowAt(columns.icons[at]!);
    if (node) node.icon = columns.icons[at + 1] as string;
  }
  for (let at = 0; at + 1 < columns.iconSymbols.length; at += 2) {
    const node = rowAt(columns.iconSymbols[at]!);
    if (node) node.iconSymbol = columns.iconSymbols[at + 1] as string;
  }
  for (const index of columns.onlineOnly) {
    const node = rowAt(index);
    if (node) node.onlineOnly = true;
  }
  for (const index of columns.offlineAvailable) {
    const node = rowAt(index);
    if (node) node.offlineAvailable = true;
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

/**
 * `flattenTree` that answers the row object of the last call again for every row drawn as before,
 * so that a change redraws only the rows it touched. Rows are kept by tree node: a tree changed
 * in place keeps its nodes.
 */
export function rowKeeper(): (tree: readonly DocTreeNode[], expandedIds: ReadonlySet<string>) => TreeRow[] {
  const kept = new WeakMap<DocTreeNode, TreeRow>();
  return (tree, expandedIds) => {
    const rows: TreeRow[] = [];
    const nodes: DocTreeNode[] = [];
    const depths: number[] = [];
    for (let index = tree.length - 1; index >= 0; index--) {
      nodes.push(tree[index]!);
      depths.push(0);
    }
    while (nodes.length) {
      const node = nodes.pop()!;
      const depth = depths.pop()!;
      const hasChildren = node.children.length > 0;
      const expanded = hasChildren && expandedIds.has(node.id);
      let row = kept.get(node);
      if (
        !row ||
        row.title !== node.title ||
        row.icon !== node.icon ||
        row.iconSymbol !== node.iconSymbol ||
        row.parentId !== node.parent_id ||
        row.depth !== depth ||
        row.hasChildren !== hasChildren ||
        row.expanded !== expanded ||
        row.onlineOnly !== node.onlineOnly
      ) {
        row = { id: node.id, title: node.title, icon: node.icon, iconSymbol: node.iconSymbol, parentId: node.parent_id, depth, hasChildren, expanded, onlineOnly: node.onlineOnly };
        kept.set(node, row);
      }
      rows.push(row);
      if (expanded) {
        for (let index = node.children.length - 1; index >= 0; index--) {
          nodes.push(node.children[index]!);
          depths.push(depth + 1);
        }
      }
    }
    return rows;
  };
}

/** The ids below `id` at every depth in a flat list of items with parent ids, in walk order; a loop is walked once. */
export function idsBelow<T>(items: readonly T[], idOf: (item: T) => string, parentOf: (item: T) => string | null, id: string): string[] {
  const children = new Map<string, string[]>();
  for (const item of items) {
    const parent = parentOf(item);
    if (parent === null) continue;
    const list = children.get(parent);
    if (list) list.push(idOf(item));
    else children.set(parent, [idOf(item)]);
  }
  const found: string[] = [];
  const seen = new Set([id]);
  const stack = [id];
  while (stack.length) {
    for (const child of children.get(stack.pop()!) ?? []) {
      if (seen.has(child)) continue;
      seen.add(child);
      found.push(child);
      stack.push(child);
    }
  }
  return found;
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
  pages: PageForest = PageForest.build(documents),
): PlacedNode[] | null {
  const moving = pages.get(id);
  if (!moving) return null;
  if (parentId !== null && (parentId === id || !pages.has(parentId) || pages.isAncestor(id, parentId))) return null;
  if (pages.regular) {
    // Every page is drawn under its stored parent: the sibling lists are the tree's own.
    const others = (parent: string | null) => pages.childrenOf(parent).filter((doc) => doc.id !== id);
    return renumber(moving, parentId, beforeId, others(parentId), moving.parent_id === parentId ? null : others(moving.parent_id));
  }
  const live = new Set(documents.map((doc) => doc.id));
  const parentKey = (doc: DocNode) => (doc.parent_id !== null && live.has(doc.parent_id) ? doc.parent_id : null);
  const sorted = (list: DocNode[]) => list.map((doc, index) => ({ doc, index })).sort((a, b) => a.doc.order - b.doc.order || a.index - b.index).map((entry) => entry.doc);
  const others = (parent: string | null) => sorted(documents.filter((doc) => doc.id !== id && parentKey(doc) === parent));
  const oldParent = parentKey(moving);
  return renumber(moving, parentId, beforeId, others(parentId), oldParent === parentId ? null : others(oldParent));
}

/** The new sibling list and the old one (when the parent changed) numbered 1..n, as changed rows. */
function renumber(
  moving: DocNode,
  parentId: string | null,
  beforeId: string | null,
  siblings: readonly DocNode[],
  leftBehind: readonly DocNode[] | null,
): PlacedNode[] {
  const at = beforeId === null ? -1 : siblings.findIndex((doc) => doc.id === beforeId);
  const sequence = [...siblings];
  sequence.splice(at < 0 ? sequence.length : at, 0, moving);
  const changed = new Map<string, PlacedNode>();
  const place = (doc: DocNode, parent: string | null, order: number) => {
    if (doc.parent_id !== parent || doc.order !== order) changed.set(doc.id, { id: doc.id, parent_id: parent, order });
  };
  sequence.forEach((doc, index) => place(doc, doc.id === moving.id ? parentId : doc.parent_id, index + 1));
  leftBehind?.forEach((doc, index) => place(doc, doc.parent_id, index + 1));
  return [...changed.values()];
}
