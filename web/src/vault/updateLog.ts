// The update-log client bound to the native commands, and the functions the rest of the page
// uses to reach page content. Created on first use; one per page load.
import type * as Y from "yjs";
import { callRaw } from "../commands/call";
import { docsWithContent } from "../commands/pages";
import { docHold, docRelease, updateLogDocsWithRows, updateLogRecordCheck, updateLogRecordFailure, updateLogRecordRepair, updateLogStats } from "../commands/contentLog";
import { identity } from "../shell/globals";
import { SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";
import { logLacks, repairUpdate } from "../worker/compare";
import { inThread, type DocumentOperations } from "../worker/operations";
import { startWorker } from "../worker/startWorker";
import { isRemoteOrigin } from "./liveDocs";
import { registerFlush, trackSave } from "./saveRegistry";
import { saveFailing, saveLanded } from "./saveTrouble";
import { createUpdateLog, type CommitResult, type ReadResult, type UpdateLog, type WriteResult } from "./updateLogClient";
import { decodeRead, replyBytes, type Origin } from "./updateLogWire";

type Listener = (docId: string) => void;

const landedListeners = new Set<Listener>();
const localLandedListeners = new Set<Listener>();
let outboxGate: () => boolean = () => false;
let client: UpdateLog | null = null;
let worker: DocumentOperations | null = null;
let recovered: Promise<number> | null = null;

function subscribe(set: Set<Listener>, listener: Listener): () => void {
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

function notify(set: Set<Listener>, docId: string): void {
  for (const listener of [...set]) {
    try {
      listener(docId);
    } catch (error) {
      console.warn("update log: a listener failed", error);
    }
  }
}

/** Runs `callback` once: after the next paint, or after 100 ms, whichever comes first. */
export function afterPaint(callback: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    callback();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, 100);
}

/** The client, bound to the native commands on first use. */
export function updateLog(): UpdateLog {
  if (client) return client;
  const operations = startWorker();
  worker = operations;
  client = createUpdateLog(
    {
      append: async (docId, rows, { source, first, snapshot }) =>
        replyBytes(
          await callRaw<unknown>("update_log_append", rows, {
            "x-nuvel-doc": docId,
            "x-nuvel-source": source,
            "x-nuvel-first": first,
            "x-nuvel-snapshot": snapshot,
            "x-nuvel-outbox": outboxGate() === true,
          }),
        ),
      read: async (docId, { hold }) =>
        replyBytes(await callRaw<unknown>("ydoc_read", new Uint8Array(0), { "x-nuvel-doc": docId, "x-nuvel-hold": hold })),
      fold: (docId, body, { epoch, base, upTo, textVersion }) =>
        callRaw<boolean>("update_log_fold", body, {
          "x-nuvel-doc": docId,
          "x-nuvel-epoch": epoch,
          "x-nuvel-base": base,
          "x-nuvel-up-to": upTo,
          "x-nuvel-text-v": textVersion,
          "x-nuvel-fold-v": SEARCH_FOLD_VERSION,
        }),
      docsWithRows: updateLogDocsWithRows,
      release: docRelease,
      recordCheck: updateLogRecordCheck,
      recordFailure: updateLogRecordFailure,
      recordRepair: updateLogRecordRepair,
    },
    { merge: operations.merge, fold: operations.fold, diff: operations.diff, lacks: logLacks, repair: repairUpdate },
    {
      track: trackSave,
      saveFailing,
      saveLanded,
      warn: (message, error) => (error === undefined ? console.warn(message) : console.warn(message, error)),
      isRemote: isRemoteOrigin,
      landed: (docId) => notify(landedListeners, docId),
      localLanded,
      searchTextVersion: SEARCH_TEXT_VERSION,
      afterPaint,
    },
  );
  registerFlush(() => client?.flushAll());
  installDebugHook();
  return client;
}

export const observeUpdates = (docId: string, ydoc: Y.Doc, landedAtRead?: number): void => updateLog().observe(docId, ydoc, landedAtRead);
export const commitUpdates = (docId: string): Promise<CommitResult> => updateLog().commit(docId);
export const closeUpdates = (docId: string, ydoc: Y.Doc): Promise<void> => updateLog().close(docId, ydoc);
export const writeUpdate = (
  docId: string,
  base: Uint8Array | null,
  next: Uint8Array,
  source: string,
  origin: Origin,
  options?: { first?: boolean },
): Promise<WriteResult> => updateLog().write(docId, base, next, source, origin, options);
export const readDoc = (docId: string, options?: { hold?: boolean }): Promise<ReadResult> => updateLog().read(docId, options);
export const releaseDoc = (docId: string): Promise<unknown> => updateLog().release(docId);
export const holdDoc = (docId: string): Promise<boolean> => docHold(docId);

/** Folds what was typed since the last fold, so a search finds it; nothing before the client exists. */
export const foldForSearch = (): Promise<void> => client?.foldForSearch() ?? Promise.resolve();

export const onLanded = (listener: Listener): (() => void) => subscribe(landedListeners, listener);
export const onLocalLanded = (listener: Listener): (() => void) => subscribe(localLandedListeners, listener);
export function localLanded(docId: string): void {
  notify(localLandedListeners, docId);
}

/** Whether appends also enter the cloud outbox; false until the cloud sync sets it. */
export function setOutboxGate(gate: () => boolean): void {
  outboxGate = gate;
}

/** Folds, once per start of the page, every page a crash left with rows. */
export function recoverUpdateLog(): Promise<number> {
  recovered ??= updateLog()
    .recover()
    .then(
      (count) => {
        if (count > 0) console.info(`[nuvel update-log] folded ${count} document(s) a crash left with rows`);
        return count;
      },
      (error: unknown) => {
        console.warn("update log: the launch fold failed (tried again next launch)", error);
        return 0;
      },
    );
  return recovered;
}

export async function loadYDocState(docId: string, options?: { hold?: boolean }): Promise<Uint8Array | null> {
  return (await readDoc(docId, options)).state;
}

export async function loadYDocVersioned(
  docId: string,
): Promise<Pick<ReadResult, "state" | "updatedAt" | "createdAt" | "meta"> | null> {
  const read = await readDoc(docId);
  if (read.status !== "content") return null;
  return { state: read.state, updatedAt: read.updatedAt, createdAt: read.createdAt, meta: read.meta };
}

const codePoints = (text: string) => [...text].length;

// Debugging from the test build's console and end-to-end tests; never in a release.
function installDebugHook(): void {
  if (identity() !== "test") return;
  const operations = () => worker ?? inThread;
  const stored = async (id: string) => {
    const record = decodeRead(replyBytes(await callRaw<unknown>("ydoc_read", new Uint8Array(0), { "x-nuvel-doc": id, "x-nuvel-hold": false })));
    return { record, rows: record.rows.map((row) => row.bytes) };
  };
  const hook = {
    stats: () => updateLogStats(),
    async rebuild(id: string) {
      await updateLog().settle(id);
      const { record, rows } = await stored(id);
      const merged = await operations().merge(record.snapshot, rows);
      const snapshotText = record.snapshot ? await operations().text(record.snapshot) : "";
      const logText = await operations().text(merged);
      return { rows: rows.length, snapshotChars: codePoints(snapshotText), logChars: codePoints(logText), snapshotText, logText };
    },
    async verifyAll() {
      const ids = (await docsWithContent()).map((row) => row.id);
      const differing: { id: string; detail: string }[] = [];
      let withRows = 0;
      for (const id of ids) {
        const { record, rows } = await stored(id);
        if (record.status !== "content" || rows.length === 0) continue;
        withRows++;
        const merged = await operations().merge(record.snapshot, rows);
        const comparison = await operations().same(record.snapshot ?? new Uint8Array([0, 0]), merged);
        if (!comparison.same) differing.push({ id, detail: comparison.detail });
      }
      return { docs: ids.length, withRows, differing };
    },
    async stored(id: string) {
      const { record, rows } = await stored(id);
      return { snapshot: record.snapshot, rows };
    },
    settle: (id: string) => updateLog().settle(id),
    foldNow: (id: string) => updateLog().foldNow(id),
    same: (a: Uint8Array, b: Uint8Array) => operations().same(a, b),
  };
  Object.defineProperty(globalThis, "__nuvelUpdateLog", { value: hook, configurable: true });
}

/** The document worker's operations (the page thread's where it could not start). */
export function documentOperations(): DocumentOperations {
  updateLog();
  return worker ?? inThread;
}

/** Forgets the binding; for tests. */
export function resetUpdateLogForTests(): void {
  client = null;
  worker = null;
  recovered = null;
  outboxGate = () => false;
  landedListeners.clear();
  localLandedListeners.clear();
}
