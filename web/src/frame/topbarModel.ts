// The top bar's rules apart from drawing: history keys and breadcrumb fitting.

/** Command or Control with [ goes back and ] forward; not with Alt or Shift. */
export function historyKey(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">): "back" | "forward" | null {
  if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return null;
  if (event.key === "[") return "back";
  if (event.key === "]") return "forward";
  return null;
}

/** The candidates from the fullest to the emptiest; the first that fits is shown. */
export function breadcrumbCandidates<T>(path: readonly T[]): (T | "ellipsis")[][] {
  if (path.length === 0) return [[]];
  if (path.length === 1) return [[path[0]!], []];
  if (path.length === 2) return [[...path], [path[0]!], []];
  return [[...path], [path[0]!, "ellipsis", path[path.length - 1]!], [path[0]!, "ellipsis"], []];
}

interface TreeNode<T> {
  id: string;
  children: readonly T[];
}

/** Each page with its parent, made once per tree: opening a page then walks up from it, not over every page. */
export function treeParents<T extends TreeNode<T>>(tree: readonly T[]): Map<string, { node: T; parent: T | null }> {
  const index = new Map<string, { node: T; parent: T | null }>();
  const stack = tree.map((node) => ({ node, parent: null as T | null }));
  while (stack.length) {
    const entry = stack.pop()!;
    index.set(entry.node.id, entry);
    for (const child of entry.node.children) stack.push({ node: child, parent: entry.node });
  }
  return index;
}

/** The pages from the top of the tree down to `id`; empty when it is not in the tree. */
export function pathIn<T extends TreeNode<T>>(parents: ReadonlyMap<string, { node: T; parent: T | null }>, id: string): T[] {
  const path: T[] = [];
  for (let at = parents.get(id); at; at = at.parent ? parents.get(at.parent.id) : undefined) path.unshift(at.node);
  return path;
}
