// The places a page can be moved to, for the "Move to…" dialog.
import { DEFAULT_TITLE } from "../vault/vault";
import type { DocTreeNode } from "../vault/pageTree";

export const TOP_LEVEL_LABEL = "Workspace top level";

export interface MoveTarget {
  id: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  path: string;
  current: boolean;
}

/**
 * Every page outside the moved page's subtree, level by level in tree order, led by where the
 * page is now (its parent, then the top level; or the top level alone).
 */
export function moveTargets(tree: readonly DocTreeNode[], id: string): MoveTarget[] {
  const rows: MoveTarget[] = [];
  let currentParent: string | null = null;
  let level: { node: DocTreeNode; path: string[] }[] = tree.map((node) => ({ node, path: [] }));
  const seen = new Set<string>();
  while (level.length) {
    const next: typeof level = [];
    for (const { node, path } of level) {
      if (seen.has(node.id)) continue;
      seen.add(node.id);
      const title = node.title || DEFAULT_TITLE;
      for (const child of node.children) if (child.id === id) currentParent = node.id;
      if (node.id === id) continue;
      const row = { id: node.id, title, icon: node.icon, iconSymbol: node.iconSymbol, path: path.join(" / "), current: false };
      rows.push(row);
      for (const child of node.children) next.push({ node: child, path: [...path, title] });
    }
    level = next;
  }
  const top: MoveTarget = { id: null, title: TOP_LEVEL_LABEL, icon: null, iconSymbol: null, path: "", current: false };
  const at = currentParent === null ? -1 : rows.findIndex((row) => row.id === currentParent);
  if (at < 0) return [{ ...top, current: true }, ...rows];
  const current = { ...rows[at]!, current: true };
  rows.splice(at, 1);
  return [current, top, ...rows];
}

/** Keeps the rows a title search matched, and the top level when its label matched. */
export function filterMoveTargets(rows: readonly MoveTarget[], matched: { ids: ReadonlySet<string>; root: boolean }): MoveTarget[] {
  return rows.filter((row) => (row.id === null ? matched.root : matched.ids.has(row.id)));
}

export const movedToast = (title: string | null) =>
  title === null ? "Moved to the workspace top level." : `Moved to “${title || DEFAULT_TITLE}”.`;
export const purgeTitle = (title: string) => `Delete “${title || DEFAULT_TITLE}” permanently?`;
export const subpagesLabel = (count: number) => `Also delete its ${count} ${count === 1 ? "subpage" : "subpages"}`;
export const emptyTrashQuestion = (count: number) => `Permanently delete all ${count} ${count === 1 ? "item" : "items"}?`;
