// "Move to…": pick a new parent for a page from every other page and the workspace top level.
import { useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { create } from "zustand";
import { NotepadIcon } from "@phosphor-icons/react";
import { ErrorBoundary, ModalCrashCard } from "../frame/kit";
import { DocIcon } from "../icons/DocIcon";
import { SearchDialogField, SearchDialogFrame, SearchDialogNoMatch, SearchDialogPanel, SearchDialogResults, SearchDialogRow, useMenuSelection } from "../search/dialogKit";
import { DEFAULT_TITLE, useVault } from "../vault/vault";
import { filterMoveTargets, moveTargets, movedToast, TOP_LEVEL_LABEL, type MoveTarget } from "./moveTargets";

export const useMoveDialog = create<{ docId: string | null; openMoveDialog(id: string): void; closeMoveDialog(): void }>()((set) => ({
  docId: null,
  openMoveDialog: (docId) => set({ docId }),
  closeMoveDialog: () => set({ docId: null }),
}));

const folded = (text: string) => text.normalize("NFKD").replace(/\p{M}/gu, "").toLocaleLowerCase();

/** The ids whose titles hold the query, and whether the top-level label does. */
export function matchMoveQuery(rows: readonly MoveTarget[], query: string): { ids: Set<string>; root: boolean } {
  const wanted = folded(query.trim());
  const ids = new Set<string>();
  for (const row of rows) if (row.id !== null && folded(row.title).includes(wanted)) ids.add(row.id);
  return { ids, root: folded(TOP_LEVEL_LABEL).includes(wanted) };
}

/** Moves the page under the target as its last child and tells how it went. */
async function moveUnder(docId: string, target: MoveTarget): Promise<void> {
  const vault = useVault.getState();
  try {
    await vault.moveDoc(docId, target.id, null);
  } catch {
    useVault.getState().showToast({ title: "Couldn’t move the document.", status: "error" });
    return;
  }
  useVault.getState().showToast({ title: movedToast(target.id === null ? null : target.title), status: "success" });
  useVault.getState().revealDoc(docId);
}

export function MoveToModal({ docId, onClose, onMoved }: { docId: string; onClose(): void; onMoved(): void }) {
  const tree = useVault((state) => state.tree);
  const page = useVault((state) => state.documents.find((doc) => doc.id === docId));
  const [query, setQuery] = useState("");
  const list = useRef<HTMLDivElement>(null);
  const all = useMemo(() => moveTargets(tree, docId), [tree, docId]);
  const shown = useMemo(() => (query.trim() === "" ? all : filterMoveTargets(all, matchMoveQuery(all, query))), [all, query]);
  const choosable = useMemo(() => shown.filter((row) => !row.current), [shown]);
  const choose = (target: MoveTarget) => {
    onClose();
    void moveUnder(docId, target).then(onMoved);
  };
  const selection = useMenuSelection(choosable, choose, list);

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
        <SearchDialogResults boxRef={list}>
          {shown.length === 0 ? <SearchDialogNoMatch query={query} /> : null}
          {shown.map((row) => {
            const index = choosable.indexOf(row);
            return (
              <SearchDialogRow
                key={row.id ?? "top"}
                role="option"
                aria-selected={index === selection.selected}
                aria-disabled={row.current || undefined}
                disabled={row.current}
                active={index === selection.selected}
                icon={row.id === null ? <NotepadIcon size={16} /> : <DocIcon icon={row.icon} iconSymbol={row.iconSymbol} />}
                title={row.title}
                subtitle={row.current ? "Current location" : row.path}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => !row.current && choose(row)}
                {...(index >= 0 ? selection.rowPointer(index) : {})}
                data-testid="move-target"
              />
            );
          })}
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
