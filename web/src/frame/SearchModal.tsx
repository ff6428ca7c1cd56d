// The search dialog: search every page of the open workspace as you type, and open a result
// with find in page already holding the query.
import { useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { Button, ErrorBoundary, ModalCrashCard } from "../kit";
import { DocIcon } from "../icons/DocIcon";
import { useVault } from "../vault/vault";
import { useAuthState } from "../vault/authStore";
import { syncEnabled, useSyncPaused } from "../cloud/client";
import { createDocSearch, SEARCH_ROWS_MAX, shownArrival, type DocSearchController } from "../search/docSearchState";
import type { SearchResult } from "../search/docsSearch";
import { highlightMatches } from "../search/highlight";
import { markSearch } from "../search/searchMarks";
import {
  MenuScroller,
  SearchDialogField,
  SearchDialogFrame,
  SearchDialogNoMatch,
  SearchDialogNote,
  SearchDialogPanel,
  SearchDialogResults,
  SearchDialogRow,
  SearchDialogSkeletonRow,
  SKELETON_ROWS,
  useMenuSelection,
  type MenuSelection,
} from "../search/dialogKit";
import {
  refreshSearchTextMissing,
  retrySearchTextNow,
  runSearchTextPass,
  searchTextArrival,
  useSearchText,
  type Arrival,
} from "../cloud/searchTextPull";
import { openDocWithFind, searchDocs } from "../vault/vaultSearch";

export const OPEN_POLL_MS = 15000;
export const SETTLE_MS = 200;
export const PLACEHOLDER = "Search all documents\u2026";
export const NOTE_OFFLINE = "The rest of your pages will be added to search when you\u2019re back online.";
export const NOTE_STALLED = "Some pages aren\u2019t in search yet.";
/** A result row's height and the result box's tallest, as a share of the window (search.css). */
const ROW_HEIGHT_PX = 52;
const RESULTS_MAX_HEIGHT = 0.7;

/** The query, its results and the arrival shown; `search` is injectable for tests. */
export function useDocSearch(search: (text: string) => Promise<SearchResult[]> = searchDocs) {
  const arrived = useSearchText((state) => state.arrived);
  const [controller] = useState<DocSearchController<SearchResult>>(() => createDocSearch(search, useSearchText.getState().arrived));
  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => controller.noteArrived(arrived), [controller, arrived]);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const arrival = useArrival();
  return {
    query: snapshot.query,
    setQuery: controller.setQuery,
    results: snapshot.results,
    arrival: shownArrival(arrival, snapshot.arrivalPending),
  };
}

function useOnline(): boolean {
  return useSyncExternalStore(
    (listener) => {
      window.addEventListener("online", listener);
      window.addEventListener("offline", listener);
      return () => {
        window.removeEventListener("online", listener);
        window.removeEventListener("offline", listener);
      };
    },
    () => navigator.onLine !== false,
  );
}

export function useArrival(): Arrival {
  // Read through the stores so that signing in or out while the dialog is open counts at once.
  const sessionSignedIn = useAuthState((state) => state.status === "signedIn");
  const paused = useSyncPaused((state) => state.paused);
  const signedIn = sessionSignedIn && syncEnabled();
  const workspace = useVault((state) => state.activeWorkspaceId);
  const documents = useVault((state) => state.documents);
  const pull = useSearchText();
  const online = useOnline();

  useEffect(() => {
    void refreshSearchTextMissing();
  }, [workspace, signedIn, paused, documents]);

  const missing = pull.missing;
  useEffect(() => {
    if (!signedIn || missing === 0) return;
    void runSearchTextPass();
    const timer = setInterval(() => {
      if (useSearchText.getState().failingSince === null) void runSearchTextPass();
    }, OPEN_POLL_MS);
    return () => clearInterval(timer);
  }, [signedIn, paused, workspace, missing]);

  // The live channel's own reading joins here once it exists; until then the platform's.
  return searchTextArrival(pull, { signedIn, offline: !online, activeWorkspace: workspace });
}

const prefersReducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function SearchPanel({ query, results, onQueryChange, onOpen, autoFocus = true, arrival = "complete", onTryAgain }: {
  query: string;
  results: SearchResult[] | null;
  onQueryChange(query: string): void;
  onOpen(result: SearchResult): void;
  autoFocus?: boolean;
  arrival?: Arrival;
  onTryAgain?(): void;
}) {
  const deferredQuery = useDeferredValue(query);
  const list = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // Rows drawn stay few however many pages match: the search answers its best hits only.
  const shownResults = useMemo(() => (results ?? EMPTY).slice(0, SEARCH_ROWS_MAX), [results]);
  const selection = useMenuSelection(shownResults, (result) => onOpen(result), list);
  const drawnCount = useRowsDrawn(shownResults);
  const drawn = useMemo(() => shownResults.slice(0, drawnCount), [shownResults, drawnCount]);

  useLayoutEffect(() => {
    if (shownResults.length > 0) markSearch("drawn");
  }, [shownResults]);

  const skeleton = arrival === "arriving";
  const blank = query.trim() === "" || results === null;

  // When the skeleton rows leave, the box eases from its old height to the new one.
  const lastHeight = useRef<number | null>(null);
  const hadSkeleton = useRef(false);
  useLayoutEffect(() => {
    const element = box.current;
    const before = lastHeight.current;
    const height = element ? element.getBoundingClientRect().height : null;
    if (element && hadSkeleton.current && !skeleton && before !== null && height !== null && before !== height && !prefersReducedMotion()) {
      element.animate?.([{ height: `${before}px` }, { height: `${height}px` }], { duration: SETTLE_MS, easing: "ease-out" });
    }
    hadSkeleton.current = skeleton;
    lastHeight.current = height;
  });

  const note =
    arrival === "offline" ? (
      <SearchDialogNote divided={shownResults.length > 0}>{NOTE_OFFLINE}</SearchDialogNote>
    ) : arrival === "stalled" ? (
      <SearchDialogNote
        divided={shownResults.length > 0}
        action={
          <Button variant="outline" size="sm" onClick={onTryAgain}>
            Try again
          </Button>
        }
      >
        {NOTE_STALLED}
      </SearchDialogNote>
    ) : null;
  const skeletonRows = SKELETON_ROWS.map((row, index) => <SearchDialogSkeletonRow key={index} {...row} />);

  return (
    <SearchDialogPanel>
      <SearchDialogField
        value={query}
        onChange={onQueryChange}
        placeholder={PLACEHOLDER}
        autoFocus={autoFocus}
        onKeyDown={(event) => {
          selection.onKeyDown(event);
        }}
      />
      {blank ? null : (
        <SearchDialogResults boxRef={box}>
          {shownResults.length === 0 ? (
            arrival === "complete" ? (
              <SearchDialogNoMatch query={query} />
            ) : skeleton ? (
              <div className="search-list">{skeletonRows}</div>
            ) : (
              note
            )
          ) : (
            <>
              <MenuScroller items={drawn} listRef={list} className="search-list" role="listbox">
                {drawn.map((result, index) => (
                  <ResultRow
                    key={result.id}
                    result={result}
                    query={deferredQuery}
                    selected={index === selection.selected}
                    onOpen={onOpen}
                    {...selection.rowPointer(index)}
                  />
                ))}
                {skeleton ? skeletonRows : null}
              </MenuScroller>
              {skeleton ? null : note}
            </>
          )}
        </SearchDialogResults>
      )}
    </SearchDialogPanel>
  );
}

const EMPTY: SearchResult[] = [];

function ResultRow({ result, query, selected, onOpen, ...pointer }: {
  result: SearchResult;
  query: string;
  selected: boolean;
  onOpen(result: SearchResult): void;
} & ReturnType<MenuSelection["rowPointer"]>) {
  // Moving the selection redraws every row; the marks are worked out again only for a new query.
  const title = useMemo(() => highlightMatches(result.title, query), [result.title, query]);
  const snippet = useMemo(() => (result.snippet ? highlightMatches(result.snippet, query) : undefined), [result.snippet, query]);
  return (
    <SearchDialogRow
      role="option"
      aria-selected={selected}
      active={selected}
      icon={<DocIcon icon={result.icon} iconSymbol={result.iconSymbol} size={16} />}
      title={title}
      subtitle={snippet}
      onClick={() => onOpen(result)}
      {...pointer}
    />
  );
}

/** How many rows fill the tallest result box a window this high shows. */
export function rowsOnScreen(windowHeight: number): number {
  return Math.max(1, Math.ceil((windowHeight * RESULTS_MAX_HEIGHT) / ROW_HEIGHT_PX));
}

/**
 * How many of the rows to draw. A list that replaces an empty one draws what the box can show
 * first and the rest once that is on screen, so the first rows do not wait for the ones below;
 * rows already on screen never vanish, even for a frame.
 */
export function useRowsDrawn(rows: readonly unknown[]): number {
  const [seen, setSeen] = useState(rows);
  const [cut, setCut] = useState<readonly unknown[] | null>(null);
  const first = rowsOnScreen(typeof window === "undefined" ? 0 : window.innerHeight);
  if (seen !== rows) {
    setSeen(rows);
    setCut(seen.length === 0 && rows.length > first ? rows : null);
  }
  useEffect(() => {
    if (cut === null) return;
    // The frame's callback runs before its paint; the timer after it.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setCut((current) => (current === cut ? null : current)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [cut]);
  return cut === rows ? first : rows.length;
}

/** Mounted while the vault's `searchOpen` is set; the sidebar wraps it in an error boundary. */
export function SearchModal({ onClose }: { onClose(): void }) {
  const { query, setQuery, results, arrival } = useDocSearch();
  return (
    <SearchDialogFrame onClose={onClose}>
      <SearchPanel
        query={query}
        results={results}
        onQueryChange={setQuery}
        arrival={arrival}
        onTryAgain={() => void retrySearchTextNow()}
        onOpen={(result) => {
          void openDocWithFind(result.id, query.trim());
          onClose();
        }}
      />
    </SearchDialogFrame>
  );
}

/** What the sidebar mounts: the dialog while `searchOpen` is set, behind its error boundary. */
export function SearchDialogHost() {
  const open = useVault((state) => state.searchOpen);
  const close = useVault((state) => state.closeSearch);
  if (!open) return null;
  return (
    <ErrorBoundary label="search" fallback={<ModalCrashCard what="Search" onClose={close} />}>
      <SearchModal onClose={close} />
    </ErrorBoundary>
  );
}

export { useSearchShortcut } from "./searchShortcut";
