// The information card of the open page: its people, its size, and the way into its history.
import { useEffect, useRef, useState } from "react";
import type * as Y from "yjs";
import { ErrorBoundary, ModalCrashCard, useModalFocus } from "../../../../kit";
import { ModalHeaderClose } from "../../../../kit/ModalHeader";
import { docInfo } from "../../../../commands/pages";
import { formatInfoCreated, formatInfoUpdated } from "./infoDates";
import { SeeHistoryRow } from "./SeeHistoryRow";
import { useVault } from "../../../../vault/vault";
import { debounce } from "../../../../vault/debounce";
import { getLiveDoc } from "../../../../vault/liveDocs";
import { docStatsFromYDoc, type DocStats } from "./docStats";
import { infoPeople, useInfoAuthorRows, type PeopleRow } from "./people";

export const RECOMPUTE_DELAY = 300;
export const EM_DASH = "\u2014";

type Size = "desktop" | "touch";

export function PageAvatar({ initial, px }: { initial: string; px: number }) {
  return (
    <span className="nuvel-info-avatar" style={{ width: px, height: px, fontSize: Math.round(px * 0.45) }} aria-hidden="true">
      {initial}
    </span>
  );
}

export function PersonRows({ people, size = "desktop" }: { people: readonly PeopleRow[]; size?: Size }) {
  return (
    <ul className="nuvel-info-people" data-size={size}>
      {people.map((person, index) => (
        <li key={index} className="nuvel-info-person">
          <PageAvatar initial={person.initial} px={size === "touch" ? 36 : 28} />
          <span className="nuvel-info-person-text">
            <span className="nuvel-info-person-name" dir="auto">{person.name}</span>
            <span className="nuvel-info-person-line">{person.line}</span>
          </span>
        </li>
      ))}
    </ul>
  );
}

export function StatsBlock({ words, chars, images, size = "desktop" }: DocStats & { size?: Size }) {
  const rows: [string, number][] = [
    ["Words", words],
    ["Characters", chars],
    ["Images", images],
  ];
  return (
    <dl className="nuvel-info-stats" data-size={size}>
      {rows.map(([label, value]) => (
        <div key={label} className="nuvel-info-stat">
          <dt>{label}</dt>
          <dd>{value.toLocaleString()}</dd>
        </div>
      ))}
    </dl>
  );
}

function useDates(docId: string): { created: string; updated: string } {
  const [dates, setDates] = useState({ created: EM_DASH, updated: EM_DASH });
  useEffect(() => {
    let live = true;
    docInfo(docId).then(
      (info) => {
        if (!live || !info) return;
        setDates({
          created: info.createdAt === null ? EM_DASH : formatInfoCreated(info.createdAt),
          updated: formatInfoUpdated(info.updatedAt, Date.now()),
        });
      },
      (error: unknown) => console.warn("[info] the page's dates could not be read:", error),
    );
    return () => {
      live = false;
    };
  }, [docId]);
  return dates;
}

function useStats(liveYdoc: Y.Doc): DocStats {
  const [stats, setStats] = useState(() => docStatsFromYDoc(liveYdoc));
  useEffect(() => {
    const recompute = debounce(() => setStats(docStatsFromYDoc(liveYdoc)), RECOMPUTE_DELAY);
    liveYdoc.on("update", recompute);
    return () => {
      liveYdoc.off("update", recompute);
      recompute.cancel();
    };
  }, [liveYdoc]);
  return stats;
}

export function InformationPanel({ docId, liveYdoc, onClose }: { docId: string; liveYdoc: Y.Doc; onClose(): void }) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, { onEscape: onClose });
  const { created, updated } = useDates(docId);
  const people = infoPeople(useInfoAuthorRows(docId), created, updated);
  const stats = useStats(liveYdoc);
  return (
    <div
      className="nuvel-scrim nuvel-info-scrim"
      onMouseDown={(event) => event.target === event.currentTarget && onClose()}
      onClick={(event) => event.stopPropagation()}
    >
      <div ref={card} role="dialog" aria-modal="true" aria-labelledby="info-title" dir="ltr" className="nuvel-card nuvel-info-card" data-modal-card="" data-testid="info-panel" tabIndex={-1}>
        <header className="nuvel-info-head">
          <h2 id="info-title" className="nuvel-info-title">Information</h2>
          <ModalHeaderClose onClose={onClose} />
        </header>
        <PersonRows people={people} />
        <hr className="nuvel-info-divider" />
        <StatsBlock {...stats} />
        <hr className="nuvel-info-divider" />
        <SeeHistoryRow
          onClick={() => {
            onClose();
            useVault.getState().openHistory();
          }}
        />
      </div>
    </div>
  );
}

/** Shows the card over the open page while the store asks for it. */
export function InfoLayer({ docId }: { docId: string }) {
  const open = useVault((state) => state.infoOpen);
  const close = useVault((state) => state.closeInfo);
  if (!open) return null;
  const live = getLiveDoc(docId);
  if (!live) return null;
  return (
    <ErrorBoundary label="information" fallback={<ModalCrashCard what="Information" onClose={close} />} resetKey={docId}>
      <InformationPanel key={docId} docId={docId} liveYdoc={live} onClose={close} />
    </ErrorBoundary>
  );
}
