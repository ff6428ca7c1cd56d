// The trash dialog: restore or delete trashed pages one by one, or all at once.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { TrashIcon } from "@phosphor-icons/react";
import { Button, ErrorBoundary, ModalCrashCard, ModalFooter, useModalFocus } from "../kit";
import { DocIcon } from "../icons/DocIcon";
import { DEFAULT_TITLE, pagesOf, useVault, type TrashedDoc } from "../vault/vault";
import { emptyTrash, loadTrashFirst, purgeDoc, purgeDocs, restoreAllTrash, trashedBelow } from "../vault/trash";
import { emptyTrashQuestion, purgeTitle, subpagesLabel } from "../tree/moveTargets";
import { useRowWindow } from "../tree/rowWindow";
import { trashNote } from "../cloud/planWording";
import { PlanNoteCallout, useCountingUsage, useFreshPlanFigures } from "../cloud/planNotes";

export const TRASH_NOTE = "Items in Trash are permanently deleted after 30 days.";
/** A row's height, until two drawn rows tell. */
const TRASH_ROW_PITCH = 36;
const TRASH_ROWS = "[data-trash-row]";
/** Rows read ahead of the whole trash on opening: more than the tallest dialog shows at once. */
const TRASH_FIRST_ROWS = 100;

function PurgeDialog({ title, subpages, onCancel, onConfirm }: { title: string; subpages: number; onCancel(): void; onConfirm(withSubpages: boolean): void }) {
  const card = useRef<HTMLDivElement>(null);
  const [withSubpages, setWithSubpages] = useState(false);
  useModalFocus(card, { onEscape: onCancel });
  return createPortal(
    <div className="nuvel-scrim" style={{ zIndex: 70 }} onClick={onCancel}>
      <div ref={card} role="alertdialog" aria-label={purgeTitle(title)} className="nuvel-card nuvel-dialog" tabIndex={-1} data-testid="purge-dialog" onClick={(event) => event.stopPropagation()}>
        <h2 className="nuvel-dialog-title">{purgeTitle(title)}</h2>
        <label className="nuvel-dialog-text trash-purge-check">
          <input type="checkbox" checked={withSubpages} onChange={(event) => setWithSubpages(event.target.checked)} />
          {subpagesLabel(subpages)}
        </label>
        <ModalFooter>
          <Button variant="ghost" size="lg" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" size="lg" data-primary="" data-testid="purge-confirm" onClick={() => onConfirm(withSubpages)}>
            Delete
          </Button>
        </ModalFooter>
      </div>
    </div>,
    document.body,
  );
}

function TrashPanel({ onClose }: { onClose(): void }) {
  const card = useRef<HTMLDivElement>(null);
  const trashTick = useVault((state) => state.trashTick);
  const [items, setItems] = useState<TrashedDoc[] | null>(null);
  // While only the first rows are in: how many the whole trash holds.
  const [wholeCount, setWholeCount] = useState<number | null>(null);
  const [purging, setPurging] = useState<{ item: TrashedDoc; below: string[] } | null>(null);
  const [confirmEmpty, setConfirmEmpty] = useState(false);
  const [round, setRound] = useState(0);
  // While the dialog's own action runs, the trash changes it causes are applied to the list as
  // they finish, instead of the whole trash being read and drawn again.
  const acting = useRef(0);
  // Actions started so far: a read begun before one would undo its change to the list, so it is
  // dropped, and the list is read again once the action is done.
  const started = useRef(0);
  const dropped = useRef(false);
  const whole = useRef(false);

  useEffect(() => {
    if (acting.current > 0) return;
    let live = true;
    const before = started.current;
    const current = () => {
      if (!live) return false;
      if (started.current === before) return true;
      dropped.current = true;
      return false;
    };
    // On opening, a long trash shows its first rows while the rest is read.
    if (!whole.current) {
      void loadTrashFirst(TRASH_FIRST_ROWS).then((first) => {
        if (first && !whole.current && current()) {
          setItems(first.items);
          setWholeCount(first.total);
        }
      });
    }
    void useVault
      .getState()
      .loadTrash()
      .then((list) => {
        if (!current()) return;
        whole.current = true;
        setItems(list);
        setWholeCount(null);
      });
    return () => {
      live = false;
    };
  }, [trashTick, round]);

  useModalFocus(card, { onEscape: () => !purging && onClose() });
  useFreshPlanFigures();
  const count = wholeCount ?? items?.length ?? 0;
  const planNote = trashNote(useCountingUsage(), count);

  /** Runs an action; `gone` answers which rows left the trash through it. */
  const act = (work: Promise<(item: TrashedDoc) => boolean>) => {
    acting.current++;
    started.current++;
    const again = () => {
      dropped.current = false;
      setRound((value) => value + 1);
    };
    void work.then(
      (gone) => {
        acting.current--;
        if (!whole.current || dropped.current) return again();
        setItems((list) => list && list.filter((item) => !gone(item)));
      },
      () => {
        acting.current--;
        again();
      },
    );
  };
  const purged = (deleted: Promise<readonly string[]>) =>
    act(deleted.then((ids) => {
      const set = new Set(ids);
      return (item: TrashedDoc) => set.has(item.id);
    }));
  const restored = (work: Promise<void>) =>
    act(work.then(() => {
      const live = pagesOf(useVault.getState());
      return (item: TrashedDoc) => live.has(item.id);
    }));
  const deletePermanently = (item: TrashedDoc) => {
    const ask = (list: readonly TrashedDoc[]) => {
      const below = trashedBelow(list, item.id);
      if (below.length === 0) purged(purgeDoc(item.id));
      else setPurging({ item, below });
    };
    // Sub-pages may lie past the first rows: they are counted in the whole trash.
    if (whole.current) ask(items ?? []);
    else void useVault.getState().loadTrash().then(ask);
  };

  // A long trash draws only the rows in view.
  const [rowsArea, setRowsArea] = useState<HTMLUListElement | null>(null);
  const { windowed, range, pitch } = useRowWindow(rowsArea, count, TRASH_ROW_PITCH, null, TRASH_ROWS);
  const drawn = items ? (windowed ? items.slice(range.start, range.end) : items) : [];

  return (
    <div className="nuvel-scrim" style={{ zIndex: 50 }} onClick={onClose}>
      <div ref={card} role="dialog" aria-label="Trash" className="nuvel-card nuvel-dialog trash-dialog" tabIndex={-1} data-testid="trash-dialog" onClick={(event) => event.stopPropagation()}>
        <h2 className="nuvel-dialog-title">Trash</h2>
        {planNote ? (
          <PlanNoteCallout note={planNote}>
            <p>{TRASH_NOTE}</p>
          </PlanNoteCallout>
        ) : (
          <p className="nuvel-dialog-text">{TRASH_NOTE}</p>
        )}
        {items === null ? (
          <p className="nuvel-dialog-text">Loading…</p>
        ) : items.length === 0 ? (
          <p className="nuvel-dialog-text" data-testid="trash-empty">
            Trash is empty.
          </p>
        ) : (
          <div className="trash-list">
            <ul
              ref={setRowsArea}
              className="trash-rows"
              style={windowed ? { paddingTop: range.start * pitch, paddingBottom: (count - range.end) * pitch } : undefined}
            >
              {drawn.map((item, at) => (
                <li
                  key={item.id}
                  className="trash-row"
                  data-testid="trash-row"
                  data-trash-row=""
                  // Screen readers count the whole list, not the rows drawn.
                  aria-setsize={windowed ? count : undefined}
                  aria-posinset={windowed ? range.start + at + 1 : undefined}
                >
                  <DocIcon icon={item.icon} iconSymbol={item.iconSymbol} />
                  <span className="trash-title" dir="auto">
                    {item.title || DEFAULT_TITLE}
                  </span>
                  <Button variant="ghost" size="sm" onClick={() => restored(useVault.getState().restoreDoc(item.id))}>
                    Restore
                  </Button>
                  <Button variant="ghost" size="sm" title="Delete permanently" aria-label="Delete permanently" onClick={() => deletePermanently(item)}>
                    <TrashIcon size={15} />
                  </Button>
                </li>
              ))}
            </ul>
          </div>
        )}
        {items && items.length > 0 ? (
          <ModalFooter>
            {confirmEmpty ? (
              <>
                <span className="trash-question">{emptyTrashQuestion(count)}</span>
                <Button variant="ghost" size="lg" onClick={() => setConfirmEmpty(false)}>
                  Cancel
                </Button>
                <Button
                  variant="destructive"
                  size="lg"
                  onClick={() => {
                    setConfirmEmpty(false);
                    purged(emptyTrash());
                  }}
                >
                  Delete all
                </Button>
              </>
            ) : (
              <>
                <Button variant="ghost" size="lg" onClick={() => restored(restoreAllTrash())}>
                  Restore all
                </Button>
                <Button variant="destructive" size="lg" onClick={() => setConfirmEmpty(true)}>
                  Empty trash
                </Button>
              </>
            )}
          </ModalFooter>
        ) : null}
        {purging ? (
          <PurgeDialog
            title={purging.item.title}
            subpages={purging.below.length}
            onCancel={() => setPurging(null)}
            onConfirm={(withSubpages) => {
              const ids = withSubpages ? [purging.item.id, ...purging.below] : [purging.item.id];
              setPurging(null);
              purged(purgeDocs(ids));
            }}
          />
        ) : null}
      </div>
    </div>
  );
}

export function TrashModal({ onClose }: { onClose(): void }) {
  return createPortal(
    <ErrorBoundary label="Trash" fallback={<ModalCrashCard what="Trash" onClose={onClose} />}>
      <TrashPanel onClose={onClose} />
    </ErrorBoundary>,
    document.body,
  );
}
