// "Move to…": pick a new parent for a page from every other page and the workspace top level.
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { create } from "zustand";
import { NotepadIcon } from "@phosphor-icons/react";
import { ErrorBoundary, ModalCrashCard } from "../kit";
import { DocIcon } from "../icons/DocIcon";
import { MenuScroller, SearchDialogField, SearchDialogFrame, SearchDialogNoMatch, SearchDialogPanel, SearchDialogResults, SearchDialogRow, listBoxStyle, listRowStyle, useListWindow, useMenuSelection } from "../search/dialogKit";
import { DEFAULT_TITLE, docOf, useVault } from "../vault/vault";
import { mayWrite, moveWithShareCheck, sharedAccess } from "../vault/cloudPort";
import { filterMoveTargets, moveTargets, movedToast, type MoveTarget } from "./moveTargets";
import { searchMoveTargets } from "./moveSearch";

export const useMoveDialog = create<{ docId: string | null; openMoveDialog(id: string): void; closeMoveDialog(): void }>()((set) => ({
  docId: null,
  openMoveDialog: (docId) => set({ docId }),
  closeMoveDialog: () => set({ docId: null }),
}));

/** Moves the page under the target as its last child, through the sharing check, and tells how it went. */
export async function moveUnder(docId: string, target: MoveTarget): Promise<void> {
  const outcome = await moveWithShareCheck(docId, target.id, null, (page, parent, before) => useVault.getState().moveDoc(page, parent, before));
  if (outcome === "cancelled") return;
  if (outcome === "failed") {
    useVault.getState().showToast({ title: "Couldn’t move the document.", status: "error" });
    return;
  }
  // A move whose share consequences were told already gets no second toast.
  if (outcome === "moved") useVault.getState().showToast({ title: movedToast(target.id === null ? null : target.title), status: "success" });
  useVault.getState().revealDoc(docId);
}

/** The rows matching the query through the title search; a blank query shows them all. */
function useMoveMatches(all: readonly MoveTarget[], query: string): readonly MoveTarget[] {
  const workspaceId = useVault((state) => state.activeWorkspaceId);
  const [found, setFound] = useState<{ query: string; ids: Set<string>; root: boolean } | null>(null);
  const blank = query.trim() === "";
  useEffect(() => {
    if (blank) return;
    let live = true;
    void searchMoveTargets(workspaceId, query).then((match) => live && setFound({ query, ...match }));
    return () => {
      live = false;
    };
  }, [workspaceId, query, blank]);
  return useMemo(() => {
    if (blank) return all;
    // Until the first answer comes, the list stays as it was.
    return found ? filterMoveTargets(all, found) : all;
  }, [all, blank, found]);
}

export function MoveToModal({ docId, onClose, onMoved }: { docId: string; onClose(): void; onMoved(): void }) {
  const tree = useVault((state) => state.tree);
  const page = useVault((state) => docOf(state, docId));
  const [query, setQuery] = useState("");
  const list = useRef<HTMLDivElement>(null);
  // A page shared with the user moves only under pages they may edit, never to the top level.
  const all = useMemo(
    () => moveTargets(tree, docId).filter((row) => row.current || (row.id === null ? sharedAccess(docId) === null : mayWrite(row.id))),
    [tree, docId],
  );
  const shown = useMoveMatches(all, query);
  const choosable = useMemo(() => shown.filter((row) => !row.current), [shown]);
  const choose = (target: MoveTarget) => {
    onClose();
    void moveUnder(docId, target).then(onMoved);
  };
  const selection = useMenuSelection(choosable, choose, list);
  // A whole store can be a target: only the rows in view are drawn.
  const choosableAt = useMemo(() => new Map(choosable.map((row, index) => [row, index])), [choosable]);
  const selectedRow = choosable[selection.selected];
  const selectedAt = selectedRow ? shown.indexOf(selectedRow) : -1;
  const box = useRef<HTMLDivElement>(null);
  const { indexes, rowHeight } = useListWindow(list, box, shown, shown.length, selectedAt >= 0 ? selectedAt : null);

  return (
    <SearchDialogFrame onClose={onClose}>
      <SearchDialogPanel label="Move to">
        <SearchDialogField
          value={query}
          onChange={setQuery}
          placeholder={`Move “${page?.title || DEFAULT_TITLE}” to…`}
          onKeyDown={(event) => {
            if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k") {
              event.preventDefault();
              onClose();
              return;
            }
            selection.onKeyDown(event);
          }}
        />
        <SearchDialogResults>
          {shown.length === 0 ? <SearchDialogNoMatch query={query} /> : null}
          <MenuScroller items={indexes} listRef={list} className="search-list" role="listbox">
            <div ref={box} style={listBoxStyle(shown.length, rowHeight)}>
              {indexes.map((at) => {
                const row = shown[at]!;
                const index = choosableAt.get(row) ?? -1;
                return (
                  <SearchDialogRow
                    key={row.id ?? "top"}
                    role="option"
                    aria-selected={index === selection.selected}
                    aria-disabled={row.current || undefined}
                    aria-setsize={shown.length}
                    aria-posinset={at + 1}
                    disabled={row.current}
                    active={index === selection.selected}
                    icon={row.id === null ? <NotepadIcon size={16} /> : <DocIcon icon={row.icon} iconSymbol={row.iconSymbol} />}
                    title={row.title}
                    subtitle={row.current ? "Current location" : row.path}
                    style={listRowStyle(at, rowHeight)}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => !row.current && choose(row)}
                    {...(index >= 0 ? selection.rowPointer(index) : {})}
                    data-testid="move-target"
                  />
                );
              })}
            </div>
          </MenuScroller>
        </SearchDialogResults>
      </SearchDialogPanel>
    </SearchDialogFrame>
  );
}

/** Mounted once in the sidebar; closes by itself when its page leaves the workspace. */
export function MoveToDialogHost({ reveal }: { reveal(id: string): void }) {
  const docId = useMoveDialog((state) => state.docId);
  const close = useMoveDialog((state) => state.closeMoveDialog);
  const present = useVault((state) => (docId ? state.documents.some((doc) => doc.id === docId) : false));
  if (docId && !present) {
    queueMicrotask(close);
    return null;
  }
  if (!docId) return null;
  return createPortal(
    <ErrorBoundary label="Move to" fallback={<ModalCrashCard what="Move to" onClose={close} />}>
      <MoveToModal docId={docId} onClose={close} onMoved={() => reveal(docId)} />
    </ErrorBoundary>,
    document.body,
  );
}
