// Keys on a focused tree row, after the usual tree widget of desktop toolkits: one tab stop, arrows
// move and fold, Enter opens, F2 renames, the menu key opens the row's menu.
import type { TreeRow } from "../vault/pageTree";

export type TreeKeyAction =
  | { kind: "focus"; id: string }
  | { kind: "expand"; id: string }
  | { kind: "collapse"; id: string }
  | { kind: "open"; id: string }
  | { kind: "rename"; id: string }
  | { kind: "menu"; id: string };

interface KeyLike {
  key: string;
  shiftKey?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

/** What a key does on the row `id` among the visible rows; null leaves the key to others. */
export function treeKeyAction(rows: readonly TreeRow[], id: string, event: KeyLike): TreeKeyAction | null {
  const index = rows.findIndex((row) => row.id === id);
  if (index < 0) return null;
  const row = rows[index]!;
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  const focus = (at: number) => {
    const target = rows[at];
    return target && target.id !== id ? ({ kind: "focus", id: target.id } as const) : null;
  };
  if (event.key === "F10" && event.shiftKey) return { kind: "menu", id };
  if (event.shiftKey) return null;
  switch (event.key) {
    case "ArrowDown":
      return focus(index + 1);
    case "ArrowUp":
      return focus(index - 1);
    case "Home":
      return focus(0);
    case "End":
      return focus(rows.length - 1);
    case "ArrowRight":
      if (row.hasChildren && !row.expanded) return { kind: "expand", id };
      return row.expanded ? focus(index + 1) : null;
    case "ArrowLeft": {
      if (row.expanded) return { kind: "collapse", id };
      const parent = row.parentId === null ? -1 : rows.findIndex((candidate) => candidate.id === row.parentId);
      return parent >= 0 ? focus(parent) : null;
    }
    case "Enter":
      return { kind: "open", id };
    case "F2":
      return { kind: "rename", id };
    case "ContextMenu":
      return { kind: "menu", id };
    default:
      return null;
  }
}
