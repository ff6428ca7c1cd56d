// Page content from the cloud log: reading a page's log after its cursor, applying new rows to a
// page this computer holds, and fetching the whole content of a page that is only a row here.
import * as Y from "yjs";
import { cloudCursorGet, cloudCursorSet, cloudMarkSyncedIfClean, cloudMarkUnsure } from "../commands/cloud";
import { docsSetBodyText } from "../commands/search";
import { currentUserId } from "../vault/authStore";
import { commitUpdates, loadYDocState, readDoc, writeUpdate } from "../vault/updateLog";
import { getLiveDoc, REMOTE } from "../vault/liveDocs";
import { logLacks, searchTextFromYDoc } from "../worker/compare";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";
import { isSupabaseConfigured } from "./config";
import { isSyncPaused, supabase } from "./client";
import { isTransientStatus } from "./errors";
import { host } from "./host";
import { ulidToUuid } from "../vault/cloudIds";
import { reconcileUpdate } from "./cloudLog";
import type { FetchResult, FetchStage } from "../vault/cloudPort";
import { base64ToBytes } from "../pictures/pipeline";

export { reconcileUpdate };

export const PULL_COALESCE_MS = 100;
export const NEW_PAGE_WAIT_TOTAL_MS = 8000;
export const NEW_PAGE_WAIT_MS = 1000;

export interface PulledLog {
  head: number;
  snapshot?: { seq: number; state: Uint8Array | null };
  rows: { seq: number; body: Uint8Array }[];
}

export type PullOutcome = "applied" | "current" | "no-content" | "not-in-cloud" | "failed";
export type { FetchResult, FetchStage };

export const pullStats = { reads: 0, wholeReads: 0, wireBytes: 0 };

export class CloudReadError extends Error {
  constructor(
    message: string,
    readonly status: number | undefined,
    readonly code: string | undefined,
  ) {
    super(message);
    this.name = "CloudReadError";
  }
}

function bytesOf(text: unknown): Uint8Array | null {
  if (typeof text !== "string") return null;
  if (text.startsWith("\\x")) {
    const hex = text.slice(2);
    const out = new Uint8Array(hex.length >> 1);
    for (let index = 0; index < out.length; index++) out[index] = parseInt(hex.slice(index * 2, index * 2 + 2), 16);
    return out;
  }
  return base64ToBytes(text);
}

export function pulledTo(log: PulledLog): number {
  if (log.rows.length > 0) return log.rows[log.rows.length - 1]!.seq;
  if (log.snapshot) return log.snapshot.seq;
  return log.head;
}

export const behindCloud = (cursor: number | null, head: number): boolean => cursor === null || cursor !== head;

async function readOnce(uuid: string, after: number | null, count: boolean): Promise<PulledLog | null> {
  const { data, error, status } = await supabase().rpc("cloud_log_pull", { p_document: uuid, p_after: after });
  if (error) throw new CloudReadError(error.message, status, error.code);
  const rows = (data ?? []) as { kind: string; seq: number | string; body: unknown }[];
  if (count) {
    pullStats.reads += 1;
    for (const row of rows) if (typeof row.body === "string") pullStats.wireBytes += row.body.length;
    if (rows.some((row) => row.kind === "snapshot")) pullStats.wholeReads += 1;
  }
  if (rows.length === 0) return null;
  const log: PulledLog = { head: 0, rows: [] };
  for (const row of rows) {
    const seq = Number(row.seq);
    if (row.kind === "head") log.head = seq;
    else if (row.kind === "snapshot") log.snapshot = { seq, state: bytesOf(row.body) };
    else {
      const body = bytesOf(row.body);
      if (body) log.rows.push({ seq, body });
    }
  }
  return log;
}

export async function readCloudLogById(uuid: string, after: number | null, count = false): Promise<PulledLog | null> {
  let log = await readOnce(uuid, after, count);
  if (!log) return null;
  for (;;) {
    const reached = pulledTo(log);
    if (log.rows.length === 0 || reached >= log.head) return log;
    const more = await readOnce(uuid, reached, count);
    if (!more) return log;
    const next: PulledLog = more.snapshot ? more : { head: more.head, snapshot: log.snapshot, rows: [...log.rows, ...more.rows] };
    if (pulledTo(next) <= reached) return log;
    log = next;
  }
}

export const readCloudLog = (page: string, after: number | null): Promise<PulledLog | null> => readCloudLogById(ulidToUuid(page), after, true);

export function pulledUpdate(log: PulledLog): Uint8Array | null {
  const parts: Uint8Array[] = [];
  if (log.snapshot?.state) parts.push(log.snapshot.state);
  for (const row of log.rows) parts.push(row.body);
  if (parts.length === 0) return null;
  return parts.length === 1 ? parts[0]! : Y.mergeUpdates(parts);
}

export function wholePageParts(log: PulledLog): Uint8Array[] | "incomplete" {
  if (!log.snapshot) return "incomplete";
  let expected = log.snapshot.seq + 1;
  for (const row of log.rows) {
    if (row.seq !== expected) return "incomplete";
    expected += 1;
  }
  if (expected - 1 !== log.head) return "incomplete";
  return [...(log.snapshot.state ? [log.snapshot.state] : []), ...log.rows.map((row) => row.body)];
}

export function cloudLacks(doc: Y.Doc, update: Uint8Array | null): { lacks: boolean } {
  return logLacks(doc, update ?? Y.encodeStateAsUpdate(new Y.Doc()));
}

let onCloudLacks: (page: string) => void = () => {};
export function setOnCloudLacks(handler: (page: string) => void): void {
  onCloudLacks = handler;
}

// ---- pulls

const pulling = new Map<string, Promise<PullOutcome>>();
const pullAgain = new Set<string>();

async function pullOnce(page: string): Promise<PullOutcome> {
  const cursor = await cloudCursorGet(page);
  if (!cursor || !cursor.content) return "no-content";
  const log = await readCloudLog(page, cursor.seq);
  if (!log) return "not-in-cloud";
  const update = pulledUpdate(log);
  const reached = pulledTo(log);
  const live = getLiveDoc(page);
  console.debug(`[cloud-log] pull ${page} after ${cursor.seq}: head ${log.head}, ${log.rows.length} row(s)${log.snapshot ? " and a snapshot" : ""} to ${reached}${live ? ", open" : ""}`);
  if (update) {
    if (live) {
      Y.applyUpdate(live, update, REMOTE);
      await commitUpdates(page);
    } else if (log.snapshot) {
      const stored = await readDoc(page);
      if (stored.status !== "content") return "no-content";
      await writeUpdate(page, stored.state, update, "cloud-log", "remote");
    } else {
      await writeUpdate(page, null, update, "cloud-log", "remote");
    }
  } else if (!log.snapshot && cursor.seq === log.head) {
    return "current";
  }
  let lacks = false;
  if (log.snapshot) {
    const doc = live ?? docFrom((await readDoc(page)).state);
    lacks = cloudLacks(doc, update).lacks;
    if (lacks) await cloudMarkUnsure(page);
  }
  await cloudCursorSet(page, reached, !!log.snapshot, null);
  if (lacks) onCloudLacks(page);
  else await cloudMarkSyncedIfClean(page);
  return update ? "applied" : "current";
}

function docFrom(state: Uint8Array | null): Y.Doc {
  const doc = new Y.Doc();
  if (state) Y.applyUpdate(doc, state);
  return doc;
}

export function pullDoc(page: string): Promise<PullOutcome> {
  if (isSyncPaused()) return Promise.resolve("failed");
  const running = pulling.get(page);
  if (running) {
    pullAgain.add(page);
    return running;
  }
  const run = pullOnce(page)
    .catch((error: unknown): PullOutcome => {
      console.warn(`[cloud-log] pulling ${page} failed:`, error);
      return "failed";
    })
    .finally(() => {
      pulling.delete(page);
      if (pullAgain.delete(page)) void pullDoc(page);
    });
  pulling.set(page, run);
  return run;
}

const asked = new Map<string, number>();
const waits = new Map<string, ReturnType<typeof setTimeout>>();

export function schedulePull(page: string, seq?: number): void {
  if (seq !== undefined && Number.isFinite(seq)) asked.set(page, Math.max(asked.get(page) ?? -Infinity, seq));
  if (waits.has(page)) return;
  waits.set(
    page,
    setTimeout(() => {
      waits.delete(page);
      const wanted = asked.get(page);
      asked.delete(page);
      void (async () => {
        if (wanted !== undefined) {
          try {
            const cursor = await cloudCursorGet(page);
            if (cursor && (!cursor.content || (cursor.seq !== null && cursor.seq >= wanted))) return;
          } catch {
            // Pull anyway: the pull reads the cursor again.
          }
        }
        await pullDoc(page);
      })();
    }, PULL_COALESCE_MS),
  );
}

// ---- whole pages

export type PageClass = "not-found" | "content" | "empty" | "broken";

export async function readCloudPage(
  page: string,
  reader: (page: string, after: number | null) => Promise<PulledLog | null>,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => number = Date.now,
): Promise<{ log: PulledLog | null; kind: PageClass }> {
  const start = now();
  const classify = (log: PulledLog | null): PageClass => {
    if (!log) return "not-found";
    const update = pulledUpdate(log);
    if (update && update.length > 0) return "content";
    return log.head === 0 ? "empty" : "broken";
  };
  let log = await reader(page, null);
  let kind = classify(log);
  while (kind === "empty") {
    const left = NEW_PAGE_WAIT_TOTAL_MS - (now() - start);
    if (left <= 0) break;
    await sleep(Math.min(NEW_PAGE_WAIT_MS, left));
    const remaining = NEW_PAGE_WAIT_TOTAL_MS - (now() - start);
    if (remaining <= 0) break;
    let giveUp: ReturnType<typeof setTimeout> | undefined;
    const next = await Promise.race([
      reader(page, null),
      new Promise<undefined>((resolve) => (giveUp = setTimeout(() => resolve(undefined), remaining))),
    ]).finally(() => clearTimeout(giveUp));
    if (next === undefined) break;
    log = next;
    kind = classify(log);
  }
  return { log, kind };
}

const fetching = new Map<string, Promise<FetchResult>>();

export function fetchDocContent(page: string): Promise<FetchResult> {
  const running = fetching.get(page);
  if (running) return running;
  const run = fetchOnce(page).finally(() => fetching.delete(page));
  fetching.set(page, run);
  return run;
}

async function fetchOnce(page: string): Promise<FetchResult> {
  const fail = (stage: FetchStage, reason: string, transient: boolean): FetchResult => ({ ok: false, localId: page, stage, reason, transient });
  if (!isSupabaseConfigured()) return fail("preflight", "cloud disabled", false);
  if (!currentUserId()) return fail("preflight", "not signed in", false);
  if (!host().openWorkspaceId()) return fail("preflight", "no active workspace", false);
  let stage: FetchStage = "fetch-log";
  try {
    let read: { log: PulledLog | null; kind: PageClass };
    try {
      read = await readCloudPage(page, readCloudLog);
    } catch (error) {
      const status = (error as { status?: number }).status;
      console.warn(`[fetch] ${page} cloud log read failed (status ${status}):`, error);
      const transient = status === undefined || isTransientStatus(status);
      return fail("fetch-log", `${(error as Error).message} (status ${status})`, transient);
    }
    if (read.kind === "not-found") return fail("fetch-log", "cloud doc not found", false);
    if (read.kind === "broken") return fail("fetch-log", "cloud doc has no content", false);
    const cloudState = read.kind === "empty" ? Y.encodeStateAsUpdate(new Y.Doc()) : pulledUpdate(read.log!)!;
    stage = "load-local";
    const stored = await loadYDocState(page);
    stage = "apply-update";
    const doc = docFrom(stored);
    Y.applyUpdate(doc, cloudState);
    const merged = Y.encodeStateAsUpdate(doc);
    stage = "body-text";
    const text = searchTextFromYDoc(doc);
    stage = "save";
    const live = getLiveDoc(page);
    if (live) {
      Y.applyUpdate(live, cloudState, REMOTE);
      await commitUpdates(page);
    } else {
      const written = stored
        ? await writeUpdate(page, stored, cloudState, "fetch", "remote")
        : await writeUpdate(page, null, merged, "fetch", "remote", { first: true });
      if (written.outcome !== "appended") {
        return fail("save", written.outcome === "no-document" ? "the document no longer exists here" : "the document has no content here", false);
      }
    }
    await docsSetBodyText(page, text, SEARCH_TEXT_VERSION, foldForIndex(text), SEARCH_FOLD_VERSION).catch((error) =>
      console.warn(`[fetch] body_text for ${page} failed (search only):`, error),
    );
    stage = "checkpoint";
    await cloudCursorSet(page, pulledTo(read.log!), true, null);
    await cloudMarkSyncedIfClean(page);
    if (read.kind === "empty") schedulePull(page);
    host().evictContent();
    return { ok: true, localId: page };
  } catch (error) {
    console.warn(`[fetch] ${page} failed at step "${stage}":`, error);
    const failure = error instanceof Error ? error : new Error(String(error));
    return fail(stage, `${failure.name}: ${failure.message}`, true);
  }
}

/** Tests only. */
export function resetPullForTests(): void {
  for (const wait of waits.values()) clearTimeout(wait);
  waits.clear();
  asked.clear();
  pulling.clear();
  pullAgain.clear();
  fetching.clear();
  onCloudLacks = () => {};
  pullStats.reads = pullStats.wholeReads = pullStats.wireBytes = 0;
}
