// The page tree in the sidebar: rows, expand and collapse, selection, rename, icons, row menus,
// the delete dialog, and drag and drop to reorder and nest.
import "../tree/tree.css";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { Button, later, laterAfterStart, ModalFooter, useModalFocus } from "../kit";
import { useGettingStarted } from "../vault/gettingStarted";
import { DEFAULT_TITLE, docOf, pagesOf, useVault } from "../vault/vault";
import { useWorkspaces } from "../vault/workspaces";
import { rowKeeper, type TreeRow } from "../vault/pageTree";
import { INDENT, ROW_START } from "../tree/drop";
import { RowDragArea } from "../tree/RowDragArea";
import { useTreeDrag } from "../tree/useTreeDrag";
import { useRowWindow } from "../tree/rowWindow";
import { placeMenu } from "../tree/placement";
import { useDeleteDialog } from "../tree/deleteDialog";
import { SIDEBAR_MENU_PANEL } from "./menuPanels";
import { TreeItem, type RowHandlers } from "../tree/TreeItem";
import { followHomeSnapshot, HomeRows, SharedWithMe, useSharedWithMeRows } from "../sharing/SharedWithMe";
import { useShares } from "../cloud/access";
import { useOwnerShares } from "../sharing/questions";
import { deleteShareNote, type DeleteNote } from "../sharing/wording";
import { deleteDialogNote, type Note } from "../cloud/planWording";
import { useDownloads } from "../cloud/offline";
import { loadTooLarge, tooLargeStore } from "../pictures/tooLarge";
import { useStore } from "zustand";
import { PlanNoteCallout, useCountingUsage } from "../cloud/planNotes";
import { offlineDoneIds, withAncestors } from "../tree/rowMarks";
import { SIDEBAR_EMPTY_MENU, SIDEBAR_ROW_MENU, type DocActionId } from "../tree/docMenu";

const MoveToDialogHost = laterAfterStart(() => import("../tree/MoveToDialog").then((module) => module.MoveToDialogHost));
const DocumentMenuItems = later(() => import("./DocumentMenuItems").then((module) => module.DocumentMenuItems));
const DeleteShareCallout = later(() => import("../sharing/ShareDialogs").then((module) => module.DeleteShareCallout));

/** Row names the end-to-end tests already use. */
const LEGACY_ROW_TEST_IDS: Partial<Record<DocActionId, string>> = {
  newInside: "row-menu-add-inside",
  moveTo: "row-menu-move",
  newDocument: "menu-new-document",
};
import { createPage } from "../tree/createPage";
import { treeKeyAction } from "../tree/treeKeys";

export { INDENT, ROW_START, TreeItem };
const SKELETON_WIDTHS = [68, 52, 60, 44, 64, 50];
const NONE: readonly string[] = [];
/** A row's height and the gap below it, until a drawn row tells. */
const ROW_PITCH = 33;
const COMPACT_ROW_PITCH = 27;

/** A menu at a point, kept inside the window; its rows close it when pressed. */
export function ContextMenu({ x, y, onClose, className, children }: { x: number; y: number; onClose(): void; className?: string; children: React.ReactNode }) {
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  // Closed by Escape or by an item that opens nothing, the menu hands the focus back.
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const element = menu.current;
    return () => {
      const now = document.activeElement;
      if (opener?.isConnected && (!now || now === document.body || element?.contains(now))) opener.focus({ preventScroll: true });
    };
  }, []);
  useLayoutEffect(() => {
    const element = menu.current;
    if (!element) return;
    setPosition(placeMenu(x, y, element.offsetWidth, element.offsetHeight, { width: innerWidth, height: innerHeight }));
  }, [x, y]);
  // Once placed: a hidden menu cannot take the focus.
  const placed = position !== null;
  useLayoutEffect(() => {
    if (placed) menu.current?.querySelector<HTMLButtonElement>("button:not([disabled])")?.focus({ preventScroll: true });
  }, [placed]);
  useEffect(() => {
    const outside = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        onClose();
      } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const buttons = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? [])];
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        buttons[(at + (event.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length]?.focus();
      }
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("contextmenu", outside, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("contextmenu", outside, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  return createPortal(
    <div
      ref={menu}
      role="menu"
      className={`nuvel-menu ${className ?? ""}`.trim()}
      style={{ left: position?.left ?? x, top: position?.top ?? y, visibility: position ? "visible" : "hidden" }}
    >
      {children}
    </div>,
    document.body,
  );
}

export function DeleteDialog({ title, hasChildren, subpages, shareNote, planNote, onCancel, onConfirm }: {
  title: string;
  hasChildren: boolean;
  subpages: number;
  /** Who loses the page or keeps its sub-pages, when trashing changes what is shared. */
  shareNote?: DeleteNote | null;
  /** The plan's note, when the workspace counts for the plan. */
  planNote?: Note | null;
  onCancel(): void;
  onConfirm(mode: "subtree" | "reparent"): void;
}) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, { onEscape: onCancel });
  const body = hasChildren
    ? subpages === 1
      ? "It has 1 sub-page. Delete it too, or keep it one level up?"
      : `It has ${subpages} sub-pages. Delete them too, or keep them one level up?`
    : "It will be moved to the trash. You can restore it later.";
  return createPortal(
    <div className="nuvel-scrim" style={{ zIndex: 60 }} onClick={onCancel}>
      <div
        ref={card}
        role="alertdialog"
        aria-label={`Delete “${title || DEFAULT_TITLE}”?`}
        className="nuvel-card nuvel-dialog"
        tabIndex={-1}
        data-testid="delete-dialog"
        onClick={(event) => event.stopPropagation()}
      >
        <h2 className="nuvel-dialog-title">Delete “{title || DEFAULT_TITLE}”?</h2>
        <p className="nuvel-dialog-text">{body}</p>
        {shareNote ? <DeleteShareCallout note={shareNote} /> : null}
        {planNote ? <PlanNoteCallout note={planNote} /> : null}
        <ModalFooter>
          <Button variant="ghost" size="lg" onClick={onCancel}>
            Cancel
          </Button>
          {hasChildren ? (
            <>
              <Button variant="outline" size="lg" data-testid="delete-keep-subpages" onClick={() => onConfirm("reparent")}>
                Keep sub-pages
              </Button>
              <Button variant="destructive" size="lg" data-primary="" data-testid="delete-confirm" onClick={() => onConfirm("subtree")}>
                Delete all
              </Button>
            </>
          ) : (
            <Button variant="destructive" size="lg" data-primary="" data-testid="delete-confirm" onClick={() => onConfirm("subtree")}>
              Move to trash
            </Button>
          )}
        </ModalFooter>
      </div>
    </div>,
    document.body,
  );
}

interface OpenMenu {
  id: string | null;
  x: number;
  y: number;
}

export { createPage };

export function PageTree() {
  const tree = useVault((state) => state.tree);
  const expandedIds = useVault((state) => state.expandedIds);
  const selectedId = useVault((state) => state.selectedId);
  const status = useVault((state) => state.status);
  const readOnly = useVault((state) => state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId);
  const density = useWorkspaces((state) => state.prefs.sidebarDensity);
  const pointAdd = useGettingStarted((state) => state.point === "add-inside");
  const [keepRows] = useState(rowKeeper);
  const rows = useMemo(() => keepRows(tree, expandedIds), [keepRows, tree, expandedIds]);
  const documents = useVault((state) => state.documents);
  const openWorkspace = useVault((state) => (state.status === "ready" ? state.activeWorkspaceId : null));
  const downloading = useDownloads((state) => (openWorkspace ? state.pending[openWorkspace] : undefined)) ?? NONE;
  const downloadMarks = useVault((state) => state.offlineDownloads);
  const offlineDone = useMemo(() => offlineDoneIds(documents, downloading, downloadMarks), [documents, downloading, downloadMarks]);
  const tooLargeMarked = useStore(tooLargeStore, (state) => state.marked);
  const tooLarge = useMemo(() => withAncestors(documents, tooLargeMarked), [documents, tooLargeMarked]);
  const ownerShares = useOwnerShares();
  // A shared space shows the user's own rows in place of its tree; its pages list under "Shared with me".
  const sharedOpen = useShares((state) => openWorkspace !== null && state.shares.some((share) => share.space === openWorkspace));
  useEffect(() => followHomeSnapshot(), []);
  const countingUsage = useCountingUsage();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  // The row that holds the tree's tab stop, and a row the keyboard just moved to.
  const [focusId, setFocusId] = useState<string | null>(null);
  const [focusWanted, setFocusWanted] = useState<string | null>(null);
  // A page opened anywhere becomes the row the tree is entered at.
  const [selectedSeen, setSelectedSeen] = useState(selectedId);
  if (selectedSeen !== selectedId) {
    setSelectedSeen(selectedId);
    setFocusId(null);
  }
  const deleting = useDeleteDialog((state) => state.docId);
  const closeMenu = useCallback(() => setMenu(null), []);
  const openRowMenu = useCallback((id: string, x: number, y: number) => setMenu({ id, x, y }), []);
  const [slowLoad, setSlowLoad] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const [rowsArea, setRowsArea] = useState<HTMLDivElement | null>(null);
  const loading = status === "loading";
  const renamingIndex = useMemo(() => (renaming ? rows.findIndex((row) => row.id === renaming) : -1), [rows, renaming]);
  // A row being renamed stays drawn, so that its field keeps what was typed.
  const { windowed, range, pitch, reveal } = useRowWindow(rowsArea, rows.length, density === "compact" ? COMPACT_ROW_PITCH : ROW_PITCH, renamingIndex >= 0 ? renamingIndex : null);
  const drawn = windowed ? rows.slice(range.start, range.end) : rows;
  const tabStopId = [focusId, selectedId].find((id) => id !== null && rows.some((row) => row.id === id)) ?? rows[0]?.id ?? null;
  const tabStopDrawn = tabStopId !== null && drawn.some((row) => row.id === tabStopId);

  // Pictures too large to sync are tracked on this device; each opened workspace reads them again.
  useEffect(() => {
    if (openWorkspace) void loadTooLarge();
  }, [openWorkspace]);

  useEffect(() => {
    if (!loading) return;
    const timer = setTimeout(() => setSlowLoad(true), 150);
    return () => {
      clearTimeout(timer);
      setSlowLoad(false);
    };
  }, [loading]);

  // Menus, renaming and the dialog close when their page leaves the tree or the view.
  const sharedRows = useSharedWithMeRows();
  const inView = (id: string) => rows.some((row) => row.id === id) || sharedRows.some((shared) => shared.row.id === id);
  if (renaming && renamingIndex < 0 && !inView(renaming)) setRenaming(null);
  if (menu?.id && !inView(menu.id)) setMenu(null);
  if (deleting && !pagesOf(useVault.getState()).has(deleting)) queueMicrotask(() => useDeleteDialog.getState().closeDeleteDialog());

  /** Scrolls the tree, if needed, to show a page's row; `shown` are the rows as the store has them now. */
  const revealRow = useCallback(
    (id: string, shown?: readonly TreeRow[]) => {
      const vault = useVault.getState();
      const index = (shown ?? keepRows(vault.tree, vault.expandedIds)).findIndex((row) => row.id === id);
      if (index >= 0 && reveal(index)) return;
      const row = list.current?.querySelector<HTMLElement>(`[data-tree-row="${CSS.escape(id)}"]`);
      row?.scrollIntoView({ block: "nearest" });
    },
    [reveal, keepRows],
  );

  // The view follows a newly opened page, once its row exists (its ancestors may open a moment
  // later); a rename or a move elsewhere leaves the view where the user put it.
  // Before the paint, so that a row far from the drawn window is drawn in the same frame.
  const revealWanted = useRef<string | null>(null);
  useLayoutEffect(() => {
    revealWanted.current = selectedId;
  }, [selectedId]);
  useLayoutEffect(() => {
    const id = revealWanted.current;
    if (!id || !rowsArea || !rows.some((row) => row.id === id)) return;
    revealWanted.current = null;
    revealRow(id, rows);
  }, [selectedId, rows, rowsArea, revealRow]);

  useEffect(() => {
    if (!focusWanted) return;
    const row = list.current?.querySelector<HTMLElement>(`[data-tree-row="${CSS.escape(focusWanted)}"]`);
    if (!row) return;
    setFocusWanted(null);
    row.focus({ preventScroll: true });
    row.scrollIntoView({ block: "nearest" });
  }, [focusWanted, drawn]);

  // A rename ended by Enter or Escape leaves the focus nowhere: it goes back to its row.
  const lastRenaming = useRef<string | null>(null);
  useEffect(() => {
    const ended = lastRenaming.current;
    lastRenaming.current = renaming;
    if (ended && !renaming && (document.activeElement === document.body || !document.activeElement)) setFocusWanted(ended);
  }, [renaming]);

  const handlers = useMemo<RowHandlers>(
    () => ({
      onSelect(id, hasChildren, expanded) {
        const vault = useVault.getState();
        void vault.selectDoc(id);
        if (hasChildren && !expanded) vault.expandOne(id);
      },
      onToggle: (id) => useVault.getState().toggleExpanded(id),
      onPrefetch: (id) => void useVault.getState().prefetchDoc(id),
      onAddChild(id) {
        void createPage(id).then(() => useVault.getState().expandOne(id));
      },
      onContextMenu: (id, x, y) => setMenu({ id, x, y }),
      onRename: (id) => setRenaming(id),
      onRenameCommit(id, title) {
        setRenaming(null);
        const trimmed = title.trim();
        if (trimmed) void useVault.getState().renameDoc(id, trimmed);
      },
      onRenameCancel: () => setRenaming(null),
      onSetIcon: (id, emoji) => void useVault.getState().setDocIcon(id, emoji),
      onClearIcon: (id) => void useVault.getState().setDocIcon(id, null),
      onSetSymbol: (id, symbol) => void useVault.getState().setDocSymbol(id, symbol),
    }),
    [],
  );

  const moveFocus = (id: string) => {
    setFocusId(id);
    setFocusWanted(id);
    revealRow(id);
  };

  const onTreeKeyDown = (event: React.KeyboardEvent) => {
    const target = event.target as HTMLElement;
    const id = target.getAttribute("role") === "treeitem" ? target.dataset.treeRow : undefined;
    if (!id) return;
    const domRows = [...(list.current?.querySelectorAll<HTMLElement>('[role="treeitem"]') ?? [])];
    // Rows of the shared lists are not in the page tree's rows; they move by their drawn order.
    const action = rows.some((row) => row.id === id)
      ? treeKeyAction(rows, id, event)
      : treeKeyAction(
          domRows.map((element) => ({ id: element.dataset.treeRow ?? "", title: "", icon: null, iconSymbol: null, parentId: null, depth: 0, hasChildren: false, expanded: false, onlineOnly: false })),
          id,
          event,
        );
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    const row = rows.find((candidate) => candidate.id === action.id);
    switch (action.kind) {
      case "focus":
        moveFocus(action.id);
        break;
      case "expand":
        useVault.getState().expandOne(action.id);
        break;
      case "collapse":
        useVault.getState().toggleExpanded(action.id);
        break;
      case "open":
        if (row) handlers.onSelect(row.id, row.hasChildren, row.expanded);
        else target.click();
        break;
      case "rename":
        if (!readOnly) setRenaming(action.id);
        break;
      case "menu": {
        const rect = target.getBoundingClientRect();
        setMenu({ id: action.id, x: rect.left + ROW_START + 16, y: rect.bottom });
        break;
      }
    }
  };

  const drag = useTreeDrag(rows);
  const dragState = drag.state;
  const ringed = dragState.target?.kind === "inside" ? dragState.target.parentId : null;

  const onAreaContextMenu = (event: ReactMouseEvent) => {
    event.preventDefault();
    const rowElements = [...(list.current?.querySelectorAll<HTMLElement>("[data-tree-row]") ?? [])];
    const hit = rowElements.find((element) => {
      const rect = element.getBoundingClientRect();
      return event.clientY >= rect.top && event.clientY < rect.bottom;
    });
    setMenu({ id: hit?.dataset.treeRow ?? null, x: event.clientX, y: event.clientY });
  };

  const deletingNode = docOf(useVault.getState(), deleting);
  const deletingSubpages = deletingNode ? pagesOf(useVault.getState()).descendantIds(deletingNode.id).size : 0;

  if (loading && slowLoad) {
    return (
      <div className="tree-skeleton" aria-label="Loading workspace" role="status">
        {SKELETON_WIDTHS.map((width) => (
          <div key={width} style={{ width: `${width}%` }} />
        ))}
      </div>
    );
  }

  return (
    <div
      ref={list}
      className="tree"
      role="tree"
      aria-label="Documents"
      data-density={density}
      data-loading={loading ? "" : undefined}
      onContextMenu={onAreaContextMenu}
      onKeyDown={onTreeKeyDown}
      // With the tab stop's row scrolled out of the drawn window, the tree itself takes the tab stop.
      tabIndex={tabStopDrawn || rows.length === 0 ? undefined : 0}
      onFocus={(event) => {
        const id = (event.target as HTMLElement).dataset.treeRow;
        if (id && rows.some((row) => row.id === id)) setFocusId(id);
        else if (event.target === event.currentTarget && tabStopId) moveFocus(tabStopId);
      }}
    >
      {sharedOpen ? <HomeRows openRowMenu={openRowMenu} /> : null}
      {rows.length === 0 && !loading && !sharedOpen ? (
        <div className="tree-empty">
          <span>No documents yet.</span>
          {readOnly ? null : (
            <Button variant="outline" size="sm" data-testid="create-first-document" onClick={() => void createPage(null)}>
              Create your first document
            </Button>
          )}
        </div>
      ) : null}
      {sharedOpen ? null : (
        <RowDragArea
          drag={drag}
          rows={rows}
          area=".tree"
          disabled={readOnly || renaming !== null}
          onRows={setRowsArea}
          padding={windowed ? { top: range.start * pitch, bottom: (rows.length - range.end) * pitch } : null}
        >
          {drawn.map((row) => (
            <TreeItem
              key={row.id}
              row={row}
              isSelected={row.id === selectedId}
              isRenaming={row.id === renaming}
              menuOpen={menu?.id === row.id}
              readOnly={readOnly}
              dropInside={ringed === row.id}
              refused={dragState.refused?.has(row.id) ?? false}
              pointAdd={pointAdd && row.id === selectedId}
              offlineDone={offlineDone.has(row.id)}
              tooLarge={tooLarge.has(row.id)}
              tabStop={row.id === tabStopId}
              {...handlers}
            />
          ))}
        </RowDragArea>
      )}
      <SharedWithMe handlers={handlers} renamingId={renaming} menuRowId={menu?.id ?? null} />
      <MoveToDialogHost reveal={revealRow} />
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu} className={SIDEBAR_MENU_PANEL}>
          <DocumentMenuItems
            layout={menu.id === null ? SIDEBAR_EMPTY_MENU : SIDEBAR_ROW_MENU}
            docId={menu.id}
            startRename={setRenaming}
            onDone={closeMenu}
            testIdPrefix="row-menu"
            testIds={LEGACY_ROW_TEST_IDS}
          />
        </ContextMenu>
      ) : null}
      {deletingNode ? (
        <DeleteDialog
          title={deletingNode.title}
          hasChildren={deletingSubpages > 0}
          subpages={deletingSubpages}
          shareNote={deleteShareNote(
            documents.map((doc) => ({ id: doc.id, parentId: doc.parent_id })),
            deletingNode.id,
            deletingSubpages > 0,
            ownerShares,
          )}
          planNote={deleteDialogNote(countingUsage)}
          onCancel={() => useDeleteDialog.getState().closeDeleteDialog()}
          onConfirm={(mode) => {
            useDeleteDialog.getState().closeDeleteDialog();
            void useVault.getState().deleteDoc(deletingNode.id, mode);
          }}
        />
      ) : null}
    </div>
  );
}
