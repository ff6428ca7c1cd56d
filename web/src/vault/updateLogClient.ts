// The page's side of the page log: every open page's Yjs updates go to the back end in small
// batches, the log is folded into the snapshot when it grows or goes idle, and at close, quit and
// launch the log is checked against the live document and repaired when it lacks something.
// Per page, one promise chain runs every log operation in the order asked, one at a time.
import * as Y from "yjs";
import type { Comparison, FoldResult, Lack, SetAside } from "../worker/compare";
import type { DocumentOperations } from "../worker/operations";
import {
  decodeRead,
  decodeReply,
  encodeFold,
  encodeRows,
  type AppendReply,
  type AppendStats,
  type Origin,
  type Outcome,
  type ReadRecord,
  type ReadStatus,
} from "./updateLogWire";
import { REMOTE } from "./liveDocs";

export const BATCH_MS = 150;
export const FOLD_ROWS = 500;
export const FOLD_MIN_BYTES = 8 * 1024;
export const IDLE_MS = 2_000;
export const RETRY_MS = 500;
export const RETRY_MAX_MS = 30_000;
export const MAX_REFOLDS = 3;

export const NO_CONTENT_REASON = "the page has no content on this computer (evicted)";
export const NO_DOCUMENT_REASON = "the page no longer exists";

export type Moment = "threshold" | "idle" | "close" | "quit" | "launch" | "manual" | "search" | `${string}+repair`;

export interface UpdateLogApi {
  append(docId: string, rows: Uint8Array, options: { source: string; first: boolean; snapshot: boolean }): Promise<Uint8Array>;
  read(docId: string, options: { hold: boolean }): Promise<Uint8Array>;
  fold(docId: string, body: Uint8Array, options: { epoch: string; base: number; upTo: number; textVersion: number }): Promise<boolean>;
  docsWithRows(): Promise<string[]>;
  release(docId: string): Promise<unknown>;
  recordCheck(docId: string, moment: string, verdict: string, detail: string): Promise<unknown>;
  recordFailure(docId: string, what: string, reason: string): Promise<unknown>;
  recordRepair(docId: string, moment: string, bytes: number): Promise<unknown>;
}

export interface HeavyOperations extends Pick<DocumentOperations, "merge" | "fold" | "diff"> {
  lacks(doc: Y.Doc, log: Uint8Array, pending: readonly Uint8Array[]): Lack;
  repair(doc: Y.Doc, log: Uint8Array): Uint8Array;
}

export interface UpdateLogHost {
  track(key: string, write: () => Promise<unknown>, options?: { bestEffort?: boolean }): unknown;
  /** A page's queued edits failed to reach the store, or reached it after failing; keyed as `track`'s. */
  saveFailing?(key: string, error: unknown): void;
  saveLanded?(key: string): void;
  warn(message: string, error?: unknown): void;
  isRemote(origin: unknown): boolean;
  landed(docId: string): void;
  localLanded(docId: string): void;
  searchTextVersion: number;
  afterPaint(callback: () => void): void;
}

export interface UpdateLogOptions {
  batchMs?: number;
  foldRows?: number;
  foldMinBytes?: number;
  idleMs?: number;
  retryMs?: number;
  retryMaxMs?: number;
}

export interface CommitResult {
  version: number;
  hadLocal: boolean;
  outcome: Outcome;
}

export interface WriteResult {
  outcome: Outcome;
  version: number;
}

export interface ReadResult {
  status: ReadStatus;
  /** The page's content as one Yjs update; null unless the status is "content". */
  state: Uint8Array | null;
  updatedAt: number;
  createdAt: number | null;
  meta: Record<string, unknown>;
  rows: number;
  /** How many appends of content had landed for the page when the read began (see `observe`). */
  landed: number;
}

export interface UpdateLog {
  observe(docId: string, ydoc: Y.Doc, landedAtRead?: number): void;
  commit(docId: string): Promise<CommitResult>;
  close(docId: string, ydoc: Y.Doc): Promise<void>;
  write(docId: string, base: Uint8Array | null, next: Uint8Array, source: string, origin: Origin, options?: { first?: boolean }): Promise<WriteResult>;
  read(docId: string, options?: { hold?: boolean }): Promise<ReadResult>;
  flushAll(): void;
  recover(): Promise<number>;
  release(docId: string): Promise<unknown>;
  settle(docId: string): Promise<void>;
  foldNow(docId: string): Promise<FoldResult | null>;
  /** Folds every page with edits not yet in its snapshot; resolves once each fold has settled. */
  foldForSearch(): Promise<void>;
}

/** A failure already recorded; thrown on so callers see it while nobody records it twice. */
export class RecordedFailure extends Error {
  constructor(readonly original: unknown) {
    super(textOf(original));
    this.name = "RecordedFailure";
  }
}

function textOf(error: unknown): string {
  if (error instanceof RecordedFailure) return textOf(error.original);
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

type Timer = ReturnType<typeof setTimeout>;

interface PageLog {
  docId: string;
  pending: Uint8Array[];
  origins: Origin[];
  timer: Timer | null;
  idle: Timer | null;
  retry: Timer | null;
  retries: number;
  chain: Promise<void>;
  stats: AppendStats | null;
  localSinceCommit: boolean;
  repairing: Promise<void> | null;
  ydoc: Y.Doc | null;
  listener: ((update: Uint8Array, origin: unknown) => void) | null;
  /** Rows the last read of the page found beside its snapshot; null before a read with content. */
  rowsAtRead: number | null;
  /** The observed document changed since it was observed. */
  changed: boolean;
  /** Appends of content that landed for the page in this run. */
  landed: number;
}

const ignore = () => {};

export function createUpdateLog(
  api: UpdateLogApi,
  heavy: HeavyOperations,
  host: UpdateLogHost,
  options: UpdateLogOptions = {},
): UpdateLog {
  const batchMs = options.batchMs ?? BATCH_MS;
  const foldRows = options.foldRows ?? FOLD_ROWS;
  const foldMinBytes = options.foldMinBytes ?? FOLD_MIN_BYTES;
  const idleMs = options.idleMs ?? IDLE_MS;
  const retryMs = options.retryMs ?? RETRY_MS;
  const retryMaxMs = options.retryMaxMs ?? RETRY_MAX_MS;

  const pages = new Map<string, PageLog>();

  function pageOf(docId: string): PageLog {
    let page = pages.get(docId);
    if (!page) {
      page = {
        docId,
        pending: [],
        origins: [],
        timer: null,
        idle: null,
        retry: null,
        retries: 0,
        chain: Promise.resolve(),
        stats: null,
        localSinceCommit: false,
        repairing: null,
        ydoc: null,
        listener: null,
        rowsAtRead: null,
        changed: false,
        landed: 0,
      };
      pages.set(docId, page);
    }
    return page;
  }

  function onChain<T>(page: PageLog, operation: () => Promise<T>): Promise<T> {
    const run = page.chain.then(operation);
    page.chain = run.then(ignore, ignore);
    return run;
  }

  function recordFailure(docId: string, what: string, error: unknown): void {
    if (error instanceof RecordedFailure) return;
    host.warn(`update log: ${what} failed for ${docId}`, error);
    api.recordFailure(docId, what, textOf(error)).catch((failure: unknown) => host.warn("update log: recording a failure failed", failure));
  }

  async function recordBookkeeping(what: "record-check" | "record-repair", docId: string, call: () => Promise<unknown>) {
    try {
      await call();
    } catch (error) {
      recordFailure(docId, what, error);
    }
  }

  // A stored update that does not decode is left out of the merge; the page still opens and folds.
  function reportSetAside(docId: string, read: ReadRecord, setAside: readonly SetAside[]): void {
    for (const { index, error } of setAside) {
      const row = read.rows[index - 1];
      const reason =
        index === 0 || !row
          ? `the snapshot (${read.snapshot?.length ?? 0} bytes) does not decode (${error}); the page is not folded until it is repaired`
          : `row ${row.seq} (${row.bytes.length} bytes) does not decode (${error}); left out of the page`;
      recordFailure(docId, "stored-update", reason);
    }
  }

  function handleRefusal(page: PageLog, outcome: Outcome, what: string, origins: readonly Origin[]): void {
    const hadLocal = origins.includes("local");
    if (outcome === "no-document") {
      host.warn(`update log: ${page.docId} no longer exists; ${what} dropped`);
      if (hadLocal) recordFailure(page.docId, what, NO_DOCUMENT_REASON);
    } else if (hadLocal) {
      recordFailure(page.docId, what, NO_CONTENT_REASON);
    } else {
      host.warn(`update log: ${page.docId} has no content; ${what} dropped`);
    }
  }

  const foldDue = (stats: AppendStats | null) =>
    stats !== null && stats.rows > 0 && (stats.rows >= foldRows || stats.rowBytes >= Math.max(stats.snapshotBytes / 2, foldMinBytes));

  function scheduleRetry(page: PageLog): void {
    if (page.retry) return;
    const delay = Math.min(retryMaxMs, retryMs * 2 ** page.retries);
    page.retries++;
    page.retry = setTimeout(() => {
      page.retry = null;
      flush(page).catch(ignore);
    }, delay);
  }

  /** Sends the queue; on the chain. */
  async function appendBatch(page: PageLog, source = "editor", snapshot = false): Promise<AppendReply> {
    const updates = page.pending.splice(0);
    const origins = page.origins.splice(0);
    let reply: AppendReply;
    try {
      reply = decodeReply(await api.append(page.docId, encodeRows(updates, origins), { source, first: false, snapshot }));
    } catch (error) {
      page.pending.unshift(...updates);
      page.origins.unshift(...origins);
      recordFailure(page.docId, snapshot ? "snapshot" : "append", error);
      host.saveFailing?.(`update-log:${page.docId}`, error);
      scheduleRetry(page);
      throw new RecordedFailure(error);
    }
    if (page.retries > 0) host.saveLanded?.(`update-log:${page.docId}`);
    page.retries = 0;
    if (page.retry) {
      clearTimeout(page.retry);
      page.retry = null;
    }
    if (reply.outcome === "appended") {
      page.stats = reply.stats;
      if (updates.length > 0) {
        page.landed++;
        host.landed(page.docId);
      }
      if (origins.includes("local")) host.localLanded(page.docId);
    } else if (updates.length > 0) {
      handleRefusal(page, reply.outcome, "a batch", origins);
    }
    return reply;
  }

  function cancelBatch(page: PageLog): void {
    if (page.timer) clearTimeout(page.timer);
    page.timer = null;
  }

  function flush(page: PageLog): Promise<AppendReply> {
    cancelBatch(page);
    return onChain(page, async () => {
      const reply = await appendBatch(page);
      if (foldDue(page.stats)) fold(page, "threshold").catch(ignore);
      return reply;
    });
  }

  function restartIdle(page: PageLog): void {
    if (page.idle) clearTimeout(page.idle);
    page.idle = setTimeout(() => {
      page.idle = null;
      if (page.pending.length > 0 || (page.stats?.rows ?? 0) > 0) fold(page, "idle").catch(ignore);
    }, idleMs);
  }

  function fold(page: PageLog, moment: Moment): Promise<FoldResult | null> {
    return onChain(page, async () => {
      const reply = await appendBatch(page, "editor", true);
      const read = reply.read;
      if (!read || read.status !== "content") return null;
      try {
        const rows = read.rows.map((row) => row.bytes);
        const result = await heavy.fold(read.snapshot, rows, rows.length > 0);
        reportSetAside(page.docId, read, result.setAside ?? []);
        if (result.state) {
          const folded = await api.fold(page.docId, encodeFold(result.state, result.text, result.fold), {
            epoch: read.epoch,
            base: read.foldedSeq,
            upTo: read.rows[read.rows.length - 1]!.seq,
            textVersion: host.searchTextVersion,
          });
          if (folded) {
            page.stats = {
              rows: 0,
              rowBytes: 0,
              snapshotBytes: result.state.length,
              updatedAt: page.stats?.updatedAt ?? read.updatedAt,
            };
            host.landed(page.docId);
          }
        }
        return result;
      } catch (error) {
        recordFailure(page.docId, `fold:${moment}`, error);
        throw new RecordedFailure(error);
      }
    });
  }

  function verify(page: PageLog, doc: Y.Doc, moment: "close" | "quit"): Promise<void> {
    if (page.repairing) return page.repairing;
    const run = (async () => {
      let result = await fold(page, moment);
      if (!result) return;
      let lack = heavy.lacks(doc, result.log, page.pending);
      for (let again = 0; lack.lacks && again < MAX_REFOLDS; again++) {
        result = await fold(page, moment);
        if (!result) return;
        lack = heavy.lacks(doc, result.log, page.pending);
      }
      const { docId } = page;
      if (!lack.lacks) {
        await recordBookkeeping("record-check", docId, () => api.recordCheck(docId, moment, "match", ""));
        return;
      }
      const repair = heavy.repair(doc, result.log);
      host.warn(`[nuvel update-log] repair ${docId} at ${moment}: ${lack.detail}`);
      const reply = await onChain(page, async () => {
        try {
          return decodeReply(await api.append(docId, encodeRows([repair], ["local"]), { source: "repair", first: false, snapshot: false }));
        } catch (error) {
          recordFailure(docId, `repair:${moment}`, error);
          throw new RecordedFailure(error);
        }
      });
      if (reply.outcome !== "appended") {
        handleRefusal(page, reply.outcome, "a repair", ["local"]);
        return;
      }
      page.stats = reply.stats;
      page.landed++;
      host.landed(docId);
      host.localLanded(docId);
      await recordBookkeeping("record-repair", docId, () => api.recordRepair(docId, moment, repair.length));
      await recordBookkeeping("record-check", docId, () => api.recordCheck(docId, moment, "repaired", lack.detail));
      await fold(page, `${moment}+repair`).catch(ignore);
    })();
    page.repairing = run;
    const clear = () => {
      if (page.repairing === run) page.repairing = null;
    };
    run.then(clear, clear);
    return run;
  }

  /**
   * `landedAtRead` is the read's count of the document's state: what landed between that read and
   * now is missing from `ydoc`, so the page's stored content is read again and merged into it.
   */
  function observe(docId: string, ydoc: Y.Doc, landedAtRead?: number): void {
    const page = pageOf(docId);
    if (page.ydoc && page.listener) page.ydoc.off("update", page.listener);
    page.changed = false;
    const listener = (update: Uint8Array, origin: unknown) => {
      page.changed = true;
      const kind: Origin = host.isRemote(origin) ? "remote" : "local";
      page.pending.push(update);
      page.origins.push(kind);
      if (kind === "local") page.localSinceCommit = true;
      if (!page.timer) {
        const timer = setTimeout(() => {
          host.afterPaint(() => {
            if (page.timer === timer) flush(page).catch(ignore);
          });
        }, batchMs);
        page.timer = timer;
      }
      restartIdle(page);
    };
    ydoc.on("update", listener);
    page.ydoc = ydoc;
    page.listener = listener;
    if (landedAtRead !== undefined && landedAtRead !== page.landed) {
      console.debug(`[nuvel update-log] ${docId} opened from a read ${page.landed - landedAtRead} append(s) behind; reading it again`);
      void catchUp(page, ydoc);
    }
  }

  async function catchUp(page: PageLog, ydoc: Y.Doc): Promise<void> {
    try {
      const { state } = await read(page.docId);
      if (state && page.ydoc === ydoc) Y.applyUpdate(ydoc, state, REMOTE);
    } catch (error) {
      recordFailure(page.docId, "catch-up read", error);
    }
  }

  function commit(docId: string): Promise<CommitResult> {
    const page = pageOf(docId);
    cancelBatch(page);
    return onChain(page, async () => {
      const hadLocal = page.localSinceCommit;
      page.localSinceCommit = false;
      let reply: AppendReply;
      try {
        reply = await appendBatch(page);
      } catch (error) {
        page.localSinceCommit ||= hadLocal;
        throw error;
      }
      if (foldDue(page.stats)) fold(page, "threshold").catch(ignore);
      return { version: reply.stats.updatedAt, hadLocal, outcome: reply.outcome };
    });
  }

  /**
   * The page's document is what its read found, and the log held nothing beside the snapshot
   * then nor since: the log holds the document, so there is nothing to flush, fold or verify.
   */
  function untouched(page: PageLog): boolean {
    return !page.changed && page.rowsAtRead === 0 && page.pending.length === 0 && (page.stats?.rows ?? 0) === 0 && !page.timer && !page.retry;
  }

  function close(docId: string, ydoc: Y.Doc): Promise<void> {
    const page = pageOf(docId);
    if (page.ydoc !== ydoc) return Promise.resolve();
    if (page.listener) ydoc.off("update", page.listener);
    page.ydoc = null;
    page.listener = null;
    if (page.idle) clearTimeout(page.idle);
    page.idle = null;
    // A page only looked at costs nothing to close, however large it is.
    if (untouched(page)) return Promise.resolve();
    const work = async () => {
      await flush(page).catch(ignore);
      await verify(page, ydoc, "close");
    };
    // The save registry runs the write at once, and again at the next flush should it fail.
    let first: Promise<void> | null = null;
    host.track(`update-log-close:${docId}`, () => {
      const run = work();
      first ??= run;
      return run;
    });
    return first ?? work();
  }

  function write(
    docId: string,
    base: Uint8Array | null,
    next: Uint8Array,
    source: string,
    origin: Origin,
    { first = false }: { first?: boolean } = {},
  ): Promise<WriteResult> {
    const page = pageOf(docId);
    return onChain(page, async () => {
      try {
        const update = first && !base ? next : await heavy.diff(base, next);
        const reply = decodeReply(await api.append(docId, encodeRows([update], [origin]), { source, first, snapshot: false }));
        if (reply.outcome === "appended") {
          page.stats = reply.stats;
          page.landed++;
          // Written for a page with no live document, which has opened since: its read came too early.
          if (page.ydoc) {
            console.debug(`[nuvel update-log] ${docId} opened while ${source}'s change was on its way; merged into it`);
            Y.applyUpdate(page.ydoc, update, REMOTE);
          }
          host.landed(docId);
          if (origin === "local") host.localLanded(docId);
          if (!page.ydoc || foldDue(page.stats)) restartIdle(page);
        } else {
          handleRefusal(page, reply.outcome, `${source}'s change`, [origin]);
        }
        return { outcome: reply.outcome, version: reply.stats.updatedAt };
      } catch (error) {
        recordFailure(docId, `writer:${source}`, error);
        throw new RecordedFailure(error);
      }
    });
  }

  async function read(docId: string, { hold = false }: { hold?: boolean } = {}): Promise<ReadResult> {
    const landed = pageOf(docId).landed;
    const record = decodeRead(await api.read(docId, { hold }));
    let state: Uint8Array | null = null;
    pageOf(docId).rowsAtRead = record.status === "content" ? record.rows.length : null;
    if (record.status === "content") {
      const rows = record.rows.map((row) => row.bytes);
      state =
        rows.length === 0
          ? record.snapshot
          : await heavy.merge(record.snapshot, rows, (setAside) => reportSetAside(docId, record, setAside));
    }
    return {
      status: record.status,
      state,
      updatedAt: record.updatedAt,
      createdAt: record.createdAt,
      meta: record.meta,
      rows: record.rows.length,
      landed,
    };
  }

  function flushAll(): void {
    for (const page of pages.values()) {
      if (page.pending.length > 0) host.track(`update-log:${page.docId}`, () => flush(page));
    }
    for (const page of pages.values()) {
      const doc = page.ydoc;
      if (doc && !untouched(page)) host.track(`update-log-repair:${page.docId}`, () => verify(page, doc, "quit"));
    }
    host.track(
      "update-log-fold-all",
      async () => {
        for (const docId of await api.docsWithRows()) {
          if (pages.get(docId)?.ydoc) continue;
          await fold(pageOf(docId), "quit").catch(ignore);
        }
      },
      { bestEffort: true },
    );
  }

  async function recover(): Promise<number> {
    let folded = 0;
    for (const docId of await api.docsWithRows()) {
      const result = await fold(pageOf(docId), "launch").catch(() => null);
      if (!result?.state) continue;
      folded++;
      await recordBookkeeping("record-check", docId, () => api.recordCheck(docId, "launch", "recovered", ""));
    }
    return folded;
  }

  // Search text is made only when a page is folded, so text typed since the last fold is not
  // found until the idle fold; a search folds first instead of waiting for it.
  async function foldForSearch(): Promise<void> {
    const due = [...pages.values()].filter((page) => page.pending.length > 0 || (page.stats?.rows ?? page.rowsAtRead ?? 0) > 0);
    await Promise.all(
      due.map((page) => {
        cancelBatch(page);
        return fold(page, "search").catch(ignore);
      }),
    );
  }

  return {
    observe,
    commit,
    close,
    write,
    read,
    flushAll,
    recover,
    foldForSearch,
    release: (docId) => api.release(docId),
    settle: (docId) => onChain(pageOf(docId), async () => {}),
    foldNow: (docId) => fold(pageOf(docId), "manual"),
  };
}

export type { Comparison };
