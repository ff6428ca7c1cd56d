// Every write the page starts in the background, and the one call that pushes everything out
// and waits for it (quit, workspace switch). Only the newest write per key counts: a failure of
// an older one that a newer write overtook is not kept. A kept failure is tried again on its own,
// sooner at first and then less often, until it is saved.
import { saveFailing, saveLanded } from "./saveTrouble";

/** Starts pushing out what its owner still holds; a returned promise is waited for. */
export type Flusher = () => unknown;
export type Write = () => Promise<unknown>;

export interface TrackOptions {
  /** Failures are logged only, never kept for a retry. */
  bestEffort?: boolean;
}

export const MAX_ROUNDS = 5;
export const RETRY_MS = 1_000;
export const RETRY_MAX_MS = 30_000;

const flushers = new Map<Flusher, string>();
let flusherCount = 0;
const inFlight = new Set<Promise<unknown>>();
// What flushers answered: waited for, but a flusher that has nothing left answers at once, so
// these never keep the passes of a flush going.
const flushRuns = new Set<Promise<unknown>>();
const latest = new Map<string, symbol>();
const failed = new Map<string, { write: Write; error: unknown }>();
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retries = 0;

function scheduleRetry(): void {
  if (retryTimer) return;
  const delay = Math.min(RETRY_MAX_MS, RETRY_MS * 2 ** retries);
  retries++;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    for (const [key, { write }] of [...failed]) trackSave(key, write);
  }, delay);
}

function forgetFailure(key: string): void {
  failed.delete(key);
  saveLanded(key);
  if (failed.size === 0) retries = 0;
}

export function registerFlush(flusher: Flusher): () => void {
  const key = `flush:${++flusherCount}`;
  flushers.set(flusher, key);
  return () => {
    flushers.delete(flusher);
    forgetFailure(key);
  };
}

function addInFlight(promise: Promise<unknown>, set = inFlight): void {
  const settled = promise.then(
    () => undefined,
    () => undefined,
  );
  set.add(settled);
  void settled.then(() => set.delete(settled));
}

/** Starts `write` now and tracks it under `key`; resolves once this attempt settles, true when it saved. */
export function trackSave(key: string, write: Write, options: TrackOptions = {}): Promise<boolean> {
  return track(key, write, options, inFlight);
}

function track(key: string, write: Write, options: TrackOptions, set: Set<Promise<unknown>>): Promise<boolean> {
  const token = Symbol(key);
  latest.set(key, token);
  failed.delete(key);
  let running: Promise<unknown>;
  try {
    running = Promise.resolve(write());
  } catch (error) {
    running = Promise.reject(error);
  }
  const settled = running.then(
    () => {
      if (latest.get(key) !== token) return true;
      latest.delete(key);
      forgetFailure(key);
      return true;
    },
    (error: unknown) => {
      console.error(`Saving ${key} failed:`, error);
      if (latest.get(key) !== token) return false;
      latest.delete(key);
      if (options.bestEffort) return false;
      failed.set(key, { write, error });
      saveFailing(key, error);
      scheduleRetry();
      return false;
    },
  );
  addInFlight(settled, set);
  return settled;
}

// A flusher's own promise counts as a write of its own: when it fails, what the flusher held is
// not saved, and the flush must not report success.
function startFlushers(): void {
  for (const [flusher, key] of [...flushers]) {
    try {
      const started = flusher();
      if (started instanceof Promise) {
        let first: Promise<unknown> | null = started;
        const write = () => {
          const run = first ?? Promise.resolve(flusher());
          first = null;
          return run;
        };
        track(key, write, {}, flushRuns);
      }
    } catch (error) {
      console.error("flushPending: a flush failed (continuing):", error);
    }
  }
}

async function settleInFlight(): Promise<void> {
  while (inFlight.size > 0 || flushRuns.size > 0) await Promise.all([...inFlight, ...flushRuns]);
}

/** Resolves when everything is written; rejects with the error of a write that failed again. */
export async function flushPending(): Promise<void> {
  for (const [key, { write }] of [...failed]) trackSave(key, write);
  startFlushers();
  for (let round = 0; round < MAX_ROUNDS; round++) {
    await settleInFlight();
    startFlushers();
    if (inFlight.size === 0) break;
  }
  await settleInFlight();
  const first = failed.values().next();
  if (!first.done) throw first.value.error;
}

/** Starts a flush without waiting; its failures stay kept for the next one. */
export function startFlushingEverything(): void {
  void flushPending().catch(() => {});
}

/** Forgets every flusher, write and failure; for tests. */
export function resetSaveRegistryForTests(): void {
  flushers.clear();
  inFlight.clear();
  flushRuns.clear();
  latest.clear();
  failed.clear();
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  retries = 0;
}
