// The dialog's query handling without React: debounced searches whose stale answers are
// dropped, and a fresh search merged in place when more search texts arrive.
import { markSearch } from "./searchMarks";

/** How far the search texts of the cloud's pages have arrived on this device. */
export type Arrival = "complete" | "offline" | "stalled" | "arriving";

export const SEARCH_DEBOUNCE_MS = 250;
/** The most result rows the dialog draws: as many as one search answers. */
export const SEARCH_ROWS_MAX = 50;

export interface DocSearchSnapshot<R> {
  query: string;
  results: R[] | null;
  /** A changed arrival count whose search has not answered yet. */
  arrivalPending: boolean;
}

/** Rows already on screen keep their places (in their new form); new ones follow in order. */
export function mergeResults<R extends { id: string }>(previous: readonly R[] | null, next: readonly R[]): R[] {
  if (!previous) return [...next];
  const fresh = new Map(next.map((result) => [result.id, result]));
  const kept = previous.flatMap((result) => {
    const now = fresh.get(result.id);
    return now ? [now] : [];
  });
  const seen = new Set(kept.map((result) => result.id));
  return [...kept, ...next.filter((result) => !seen.has(result.id))];
}

export function shownArrival(arrival: Arrival, arrivalPending: boolean): Arrival {
  return arrival === "complete" && arrivalPending ? "arriving" : arrival;
}

export interface DocSearchController<R> {
  snapshot(): DocSearchSnapshot<R>;
  subscribe(listener: () => void): () => void;
  setQuery(query: string): void;
  noteArrived(count: number): void;
  dispose(): void;
}

export function createDocSearch<R extends { id: string }>(
  search: (text: string) => Promise<R[]>,
  arrivedAtStart: number,
  debounceMs = SEARCH_DEBOUNCE_MS,
): DocSearchController<R> {
  let state: DocSearchSnapshot<R> = { query: "", results: null, arrivalPending: false };
  let seen = arrivedAtStart;
  let latest = arrivedAtStart;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Each query change starts a new run; answers of older runs are ignored.
  let run = 0;
  let disposed = false;
  const listeners = new Set<() => void>();
  const update = (next: Partial<DocSearchSnapshot<R>>) => {
    if (disposed) return;
    state = { ...state, ...next };
    for (const listener of [...listeners]) listener();
  };
  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  return {
    snapshot: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setQuery(query) {
      if (query === state.query) return;
      const mine = ++run;
      cancelTimer();
      // The search for the new query sees every text that has arrived so far.
      seen = latest;
      const trimmed = query.trim();
      if (trimmed === "") {
        update({ query, results: null, arrivalPending: false });
        return;
      }
      update({ query, arrivalPending: false });
      timer = setTimeout(() => {
        timer = null;
        markSearch("debounced");
        void search(trimmed).then((results) => {
          if (mine === run) update({ results });
        });
      }, debounceMs);
    },
    noteArrived(count) {
      latest = count;
      if (count === seen) return;
      if (state.query.trim() === "") {
        seen = count;
        return;
      }
      const mine = run;
      update({ arrivalPending: true });
      void search(state.query.trim()).then((answer) => {
        if (mine !== run) return;
        seen = count;
        update({ results: mergeResults(state.results, answer), arrivalPending: false });
      });
    },
    dispose() {
      disposed = true;
      cancelTimer();
      run++;
      listeners.clear();
    },
  };
}
