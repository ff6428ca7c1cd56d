// Where a dragged page lands: the pointer projected onto the visible rows of the tree.
import { idsBelow, type DocNode, type TreeRow } from "../vault/pageTree";

export const INDENT = 26;
export const ROW_START = 8;
export const SPRING_LOAD_MS = 700;
export const DRAG_ACTIVATION_PX = 4;
export const COPY_RIGHT = 28;
export const COPY_BELOW = 4;
export const TREE_DRAGGABLE_ID = "sidebar-tree";

export type DropTarget =
  | { kind: "inside"; parentId: string; row: number }
  | { kind: "between"; gap: number; depth: number; parentId: string | null; beforeId: string | null };

export interface ProjectInput {
  items: readonly Pick<TreeRow, "id" | "depth" | "parentId" | "expanded">[];
  refused: ReadonlySet<string> | null;
  /** Rows that take no page inside or under them (rows the user may not write, or of another space). */
  closed?: ReadonlySet<string>;
  /** Whether a page may land at the top level; false where only pages under a shared root are reachable. */
  topLevel?: boolean;
  x: number;
  y: number;
  rowHeight: number;
}

/** The page and every page below it, from the flat page list (loops are walked once). */
export function subtreeIds(documents: readonly Pick<DocNode, "id" | "parent_id">[], id: string): Set<string> {
  return new Set([id, ...idsBelow(documents, (doc) => doc.id, (doc) => doc.parent_id, id)]);
}

/** Whether two targets draw the same line or ring. */
export function sameTarget(a: DropTarget | null, b: DropTarget | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.kind === "inside" && b.kind === "inside") return a.parentId === b.parentId;
  if (a.kind === "between" && b.kind === "between") return a.gap === b.gap && a.depth === b.depth && a.parentId === b.parentId;
  return false;
}

type Item = ProjectInput["items"][number];
/** Rows by id for each row list: a drag projects onto the same list every frame. */
const rowIndexes = new WeakMap<readonly Item[], Map<string, Item>>();
function rowsById(items: readonly Item[]): Map<string, Item> {
  let index = rowIndexes.get(items);
  if (!index) {
    index = new Map(items.map((row) => [row.id, row]));
    rowIndexes.set(items, index);
  }
  return index;
}

function between(input: ProjectInput, gap: number, atEnd: boolean): DropTarget | null {
  const { items, x } = input;
  const refused = input.refused ?? new Set<string>();
  const closed = input.closed ?? new Set<string>();
  const previous = gap > 0 ? items[gap - 1] : undefined;
  const next = items[gap];
  const deepest = atEnd || !previous ? 0 : previous.depth + (previous.expanded ? 1 : 0);
  const shallowest = atEnd || !next ? 0 : Math.min(next.depth, deepest);
  const wanted = Math.floor((x - ROW_START) / INDENT);
  const depths: number[] = [];
  for (let depth = shallowest; depth <= deepest; depth++) depths.push(depth);
  depths.sort((a, b) => Math.abs(a - wanted) - Math.abs(b - wanted) || b - a);

  for (const depth of depths) {
    let parentId: string | null = null;
    if (depth === 0 && input.topLevel === false) continue;
    if (depth > 0) {
      let at = previous;
      const seen = new Set<string>();
      while (at && at.depth > depth - 1 && !seen.has(at.id)) {
        seen.add(at.id);
        at = at.parentId === null ? undefined : rowsById(items).get(at.parentId);
      }
      if (!at || at.depth !== depth - 1 || refused.has(at.id) || closed.has(at.id)) continue;
      parentId = at.id;
    }
    let beforeId: string | null = null;
    for (let index = gap; index < items.length; index++) {
      const row = items[index]!;
      if (row.depth < depth) break;
      if (row.depth === depth && !refused.has(row.id)) {
        beforeId = row.id;
        break;
      }
    }
    return { kind: "between", gap, depth, parentId, beforeId };
  }
  return null;
}

/** The target under the pointer; x and y are relative to the rows' box. */
export function projectDrop(input: ProjectInput): DropTarget | null {
  const { items, y, rowHeight } = input;
  if (items.length === 0 || !(rowHeight > 0)) return null;
  if (y < 0) return between(input, 0, false);
  const row = Math.floor(y / rowHeight);
  if (row >= items.length) return between(input, items.length, true);
  const fraction = y / rowHeight - row;
  if (fraction < 0.25) return between(input, row, false);
  if (fraction >= 0.75) return between(input, row + 1, false);
  const over = items[row]!;
  if (input.refused?.has(over.id) || input.closed?.has(over.id)) return null;
  return { kind: "inside", parentId: over.id, row };
}

/** Opens a collapsed page with children once the pointer has rested on it long enough. */
export class SpringLoader {
  private candidate: string | null = null;
  private since = 0;
  private fired = false;

  update(target: DropTarget | null, rows: readonly Pick<TreeRow, "id" | "hasChildren" | "expanded">[], time: number): string | null {
    const row = target?.kind === "inside" ? rows[target.row] : undefined;
    const candidate = row && row.id === (target as { parentId: string }).parentId && row.hasChildren && !row.expanded ? row.id : null;
    if (candidate !== this.candidate) {
      this.candidate = candidate;
      this.since = time;
      this.fired = false;
      return null;
    }
    if (candidate === null || this.fired || time - this.since < SPRING_LOAD_MS) return null;
    this.fired = true;
    return candidate;
  }
}
