// The sidebar's lists around pages shared with the user: "Shared with me" below the page tree,
// and the user's own rows in place of the tree while a shared space is open.
import { useMemo, useState } from "react";
import { create } from "zustand";
import { host } from "../cloud/host";
import { useVault } from "../vault/vault";
import { TreeItem, type RowHandlers } from "../tree/TreeItem";
import { flattenTree, indexTree, type DocNode, type DocTreeNode, type TreeRow } from "../vault/pageTree";
import { createPage } from "../tree/createPage";
import { RowDragArea } from "../tree/RowDragArea";
import { useTreeDrag } from "../tree/useTreeDrag";
import { currentUserId } from "../vault/authStore";
import { isSharedSpace, mayMoveOrTrash, useShares, type Role, type RootPage, type SharesState } from "../cloud/access";

export const SHARED_WITH_ME = "Shared with me";

// ---- The rows of "Shared with me"

export interface SharedRow {
  row: TreeRow;
  /** The row belongs to the open workspace, so it acts like a tree row. */
  open: boolean;
  role: Role | null;
}

interface OpenTree {
  space: string | null;
  tree: readonly DocTreeNode[];
  expandedIds: ReadonlySet<string>;
}

const singleRow = (id: string, page: RootPage | undefined, title: string | null): TreeRow => ({
  id,
  title: page?.title ?? title ?? "",
  icon: page?.icon ?? null,
  iconSymbol: page?.iconSymbol ?? null,
  parentId: null,
  depth: 0,
  hasChildren: false,
  expanded: false,
  onlineOnly: false,
});

/**
 * Live shares whose root lies below no other share root, each as its root row; a share of the open
 * workspace whose root is in its tree brings its expanded sub-pages along.
 */
export function sharedWithMeRows(shares: Pick<SharesState, "shares" | "rootsOfDoc" | "rootPages" | "roleOfDoc">, open: OpenTree): SharedRow[] {
  const nodes = open.space ? indexTree(open.tree) : new Map<string, DocTreeNode>();
  const rows: SharedRow[] = [];
  const seen = new Set<string>();
  for (const share of shares.shares) {
    if (share.ending !== null || seen.has(share.rootId)) continue;
    if ((shares.rootsOfDoc.get(share.rootId)?.length ?? 0) > 1) continue;
    seen.add(share.rootId);
    const node = share.space === open.space ? nodes.get(share.rootId) : undefined;
    if (node) {
      for (const row of flattenTree([node], open.expandedIds)) rows.push({ row, open: true, role: shares.roleOfDoc.get(row.id) ?? null });
    } else {
      rows.push({ row: singleRow(share.rootId, shares.rootPages.get(share.rootId), share.title), open: false, role: shares.roleOfDoc.get(share.rootId) ?? null });
    }
  }
  return rows;
}

export function useSharedWithMeRows(): SharedRow[] {
  const shares = useShares((state) => state.shares);
  const rootsOfDoc = useShares((state) => state.rootsOfDoc);
  const rootPages = useShares((state) => state.rootPages);
  const roleOfDoc = useShares((state) => state.roleOfDoc);
  const space = useVault((state) => state.activeWorkspaceId);
  const tree = useVault((state) => state.tree);
  const expandedIds = useVault((state) => state.expandedIds);
  return useMemo(
    () => (shares.length === 0 ? [] : sharedWithMeRows({ shares, rootsOfDoc, rootPages, roleOfDoc }, { space, tree, expandedIds })),
    [shares, rootsOfDoc, rootPages, roleOfDoc, space, tree, expandedIds],
  );
}

/**
 * Where pages may be dragged among these rows: only within the open space, under a page the user may
 * edit and never to the top level, where the page would leave what is shared. Share roots stay put:
 * moving one would change the owner's pages around it.
 */
export function sharedDropRules(rows: readonly SharedRow[], mayMove: (id: string) => boolean): { closed: Set<string>; mayDrag(id: string): boolean } {
  const closed = new Set(rows.filter(({ open, role }) => !open || role !== "edit").map(({ row }) => row.id));
  const movable = new Set(rows.filter(({ row, open }) => open && row.depth > 0).map(({ row }) => row.id));
  return { closed, mayDrag: (id) => movable.has(id) && !closed.has(id) && mayMove(id) };
}

const openShared = (page: string): void => {
  void import("./actions").then(({ openSharedPage }) => openSharedPage(page)).catch((error) => console.warn("[shares] the shared page did not open:", error));
};

export function SharedWithMe({ handlers, renamingId, menuRowId }: { handlers: RowHandlers; renamingId: string | null; menuRowId: string | null }) {
  const rows = useSharedWithMeRows();
  const selectedId = useVault((state) => state.selectedId);
  const treeRows = useMemo(() => rows.map(({ row }) => row), [rows]);
  const rules = useMemo(() => sharedDropRules(rows, (id) => mayMoveOrTrash(id, currentUserId())), [rows]);
  const dropRules = useMemo(() => ({ closed: rules.closed, topLevel: false }), [rules]);
  const drag = useTreeDrag(treeRows, dropRules);
  const ringed = drag.state.target?.kind === "inside" ? drag.state.target.parentId : null;
  // The one-row form of a share that is not open only opens it; the open form acts like the tree.
  const [openRow, closedRow] = useMemo(() => {
    const open: RowHandlers = {
      ...handlers,
      onSelect(id, hasChildren, expanded) {
        openShared(id);
        if (hasChildren && !expanded) useVault.getState().expandOne(id);
      },
    };
    const closed: RowHandlers = {
      ...handlers,
      onSelect: (id) => openShared(id),
      onAddChild: (id) => openShared(id),
      onContextMenu: (id) => openShared(id),
      onPrefetch: () => {},
      onRename: () => {},
      onToggle: () => {},
    };
    return [open, closed];
  }, [handlers]);
  if (rows.length === 0) return null;
  return (
    <section className="tree-section" aria-label={SHARED_WITH_ME} data-testid="shared-with-me">
      <h3 className="tree-section-heading">{SHARED_WITH_ME}</h3>
      <div role="group">
        <RowDragArea
          drag={drag}
          rows={treeRows}
          area='[data-testid="shared-with-me"]'
          disabled={renamingId !== null || !rows.some(({ row }) => !rules.closed.has(row.id) && row.depth > 0)}
          mayDrag={rules.mayDrag}
        >
          {rows.map(({ row, open, role }) => (
            <TreeItem
              key={row.id}
              row={row}
              isSelected={open && row.id === selectedId}
              isRenaming={open && row.id === renamingId}
              menuOpen={open && row.id === menuRowId}
              readOnly={role !== "edit"}
              dropInside={ringed === row.id}
              refused={drag.state.refused?.has(row.id) ?? false}
              pointAdd={false}
              {...(open ? openRow : closedRow)}
            />
          ))}
        </RowDragArea>
      </div>
    </section>
  );
}

// ---- The user's own rows while a shared space is open

export interface HomeSnapshot {
  workspaceId: string;
  documents: readonly DocNode[];
  tree: readonly DocTreeNode[];
  expandedIds: ReadonlySet<string>;
}

/** The own workspace last shown, kept while shared spaces are open and replaced when an own one opens. */
export const useHomeSnapshot = create<{ snapshot: HomeSnapshot | null }>()(() => ({ snapshot: null }));

function noteHome(state: ReturnType<typeof useVault.getState>): void {
  const id = state.activeWorkspaceId;
  if (state.status !== "ready" || !id || isSharedSpace(id)) return;
  const kept = useHomeSnapshot.getState().snapshot;
  if (kept && kept.workspaceId === id && kept.documents === state.documents && kept.tree === state.tree && kept.expandedIds === state.expandedIds) return;
  useHomeSnapshot.setState({ snapshot: { workspaceId: id, documents: state.documents, tree: state.tree, expandedIds: state.expandedIds } });
}

/** Follows the open workspace; answers the unsubscribe. */
export function followHomeSnapshot(): () => void {
  noteHome(useVault.getState());
  return useVault.subscribe(noteHome);
}

/** Opens the own workspace of the snapshot again; without one nothing happens. */
export async function goHome(): Promise<boolean> {
  const snapshot = useHomeSnapshot.getState().snapshot;
  if (!snapshot) return false;
  if (useVault.getState().activeWorkspaceId !== snapshot.workspaceId) await host().openWorkspace(snapshot.workspaceId);
  return useVault.getState().activeWorkspaceId === snapshot.workspaceId;
}

const thenAtHome = (work: () => unknown) => {
  void goHome()
    .then((home) => home && work())
    .catch((error) => console.warn("[shares] going back to the own workspace failed:", error));
};

/** While the open workspace is a shared space: the own workspace's rows, acting on it once reopened. */
export function HomeRows({ openRowMenu }: { openRowMenu(id: string, x: number, y: number): void }) {
  const snapshot = useHomeSnapshot((state) => state.snapshot);
  return snapshot ? <HomeRowList key={snapshot.workspaceId} snapshot={snapshot} openRowMenu={openRowMenu} /> : null;
}

function HomeRowList({ snapshot, openRowMenu }: { snapshot: HomeSnapshot; openRowMenu(id: string, x: number, y: number): void }) {
  // Expanding and collapsing act on these rows alone, starting from the snapshot's expansion.
  const [expandedIds, setExpandedIds] = useState<ReadonlySet<string>>(snapshot.expandedIds);
  const rows = useMemo(() => flattenTree(snapshot.tree, expandedIds), [snapshot, expandedIds]);
  const handlers = useMemo<RowHandlers>(
    () => ({
      onSelect: (id) => thenAtHome(() => useVault.getState().selectDoc(id)),
      onToggle: (id) =>
        setExpandedIds((current) => {
          const next = new Set(current);
          if (!next.delete(id)) next.add(id);
          return next;
        }),
      onPrefetch: () => {},
      onAddChild: (id) => thenAtHome(() => createPage(id).then(() => useVault.getState().expandOne(id))),
      onContextMenu: (id, x, y) => thenAtHome(() => openRowMenu(id, x, y)),
      onRename: () => {},
      onRenameCommit: () => {},
      onRenameCancel: () => {},
      onSetIcon: (id, emoji) => thenAtHome(() => useVault.getState().setDocIcon(id, emoji)),
      onClearIcon: (id) => thenAtHome(() => useVault.getState().setDocIcon(id, null)),
      onSetSymbol: (id, symbol) => thenAtHome(() => useVault.getState().setDocSymbol(id, symbol)),
    }),
    [openRowMenu],
  );
  return (
    <div role="group" aria-label="Your docs" data-testid="home-rows">
      {rows.map((row) => (
        <TreeItem
          key={row.id}
          row={row}
          isSelected={false}
          isRenaming={false}
          menuOpen={false}
          readOnly={false}
          dropInside={false}
          refused={false}
          pointAdd={false}
          {...handlers}
        />
      ))}
    </div>
  );
}
