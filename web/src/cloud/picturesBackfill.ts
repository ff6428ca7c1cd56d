// Builds the cloud's lists of picture hashes for pages and versions that have none or an old one,
// from the content the cloud itself holds. Runs in the background, one pass at a time, and keeps
// in the meta table what it could not read so that it does not try it again in vain.
import * as Y from "yjs";
import { getMeta, setMeta } from "../commands/store";
import { imageHashes, setDocumentImageRefs, setVersionImageRefs, type RefsResult } from "./cloudRefs";
import { imageRefsFromYDoc } from "../pictures/refs";
import { errorText } from "../shell/errors";
import { reconstructDoc } from "../versions/capture";
import { decodeBytea } from "../versions/cloudVersions";
import { supabase, syncEnabled } from "./client";
import { classify, PAGE_ROWS, SyncError } from "./errors";
import { readCloudLogById, wholePageParts, type PulledLog } from "./pull";

export const MARKER_KEY = "refs_backfill_v1";
export const BACKFILL_DELAY_MS = 5000;

export interface Coverage {
  docsTotal: number;
  docsIndexed: number;
  docsStale: number;
  docsNoContent: string[];
  docsUnparseable: string[];
  docsUnknownHash: string[];
  versionsTotal: number;
  versionsIndexed: number;
  versionsUnparseable: string[];
  complete: boolean;
  finished: boolean;
}

export interface Marker {
  failedDocs: Record<string, string>;
  failedVersions: string[];
  coverage: Coverage | null;
  at: number;
}

export interface DocRow {
  id: string;
  content_updated_at: string | null;
  refs_indexed_at: string | null;
}

export interface VersionRow {
  id: string;
  is_baseline: boolean;
  base_version_id: string | null;
}

interface Rows<T> {
  data: T[] | null;
  error: { message: string; code?: string } | null;
  status: number;
}

/** The cloud and the meta table as the pass sees them; tests give fakes. */
export interface BackfillService {
  syncEnabled(): boolean;
  docsPage(offset: number, limit: number): Promise<Rows<DocRow>>;
  readLog(docUuid: string): Promise<PulledLog | null>;
  setDocRefs(docUuid: string, hashes: readonly string[], indexedAt?: string): Promise<RefsResult>;
  versionsPage(after: string | null, limit: number): Promise<Rows<VersionRow>>;
  /** The payload text ("\x" hex or Base64), or null when the row is gone. */
  versionPayload(id: string): Promise<{ data: string | null; error: { message: string } | null; status: number }>;
  setVersionRefs(versionUuid: string, hashes: readonly string[]): Promise<RefsResult>;
  countVersions(): Promise<number>;
  countIndexedVersions(): Promise<number>;
  getMeta(key: string): Promise<string | null>;
  setMeta(key: string, value: string): Promise<unknown>;
  now(): number;
}

async function counted(query: PromiseLike<{ count: number | null; error: { message: string } | null; status: number }>): Promise<number> {
  const { count, error, status } = await query;
  if (error) throw new SyncError(error.message, status);
  return count ?? 0;
}

export function cloudBackfillService(): BackfillService {
  return {
    syncEnabled,
    docsPage: async (offset, limit) =>
      (await supabase().from("documents").select("id, content_updated_at, refs_indexed_at").order("id", { ascending: true }).range(offset, offset + limit - 1)) as Rows<DocRow>,
    readLog: (docUuid) => readCloudLogById(docUuid, null),
    setDocRefs: setDocumentImageRefs,
    async versionsPage(after, limit) {
      let query = supabase().from("document_versions").select("id, is_baseline, base_version_id").is("deleted_at", null).is("refs_indexed_at", null);
      if (after !== null) query = query.gt("id", after);
      return (await query.order("id", { ascending: true }).limit(limit)) as Rows<VersionRow>;
    },
    async versionPayload(id) {
      const { data, error, status } = await supabase().from("document_versions").select("payload").eq("id", id).maybeSingle();
      const payload = (data as { payload?: unknown } | null)?.payload;
      return { data: typeof payload === "string" ? payload : null, error, status };
    },
    setVersionRefs: setVersionImageRefs,
    countVersions: () => counted(supabase().from("document_versions").select("id", { count: "exact", head: true }).is("deleted_at", null)),
    countIndexedVersions: () => counted(supabase().from("document_version_image_refs").select("version_id", { count: "exact", head: true })),
    getMeta,
    setMeta,
    now: Date.now,
  };
}

let service: BackfillService | null = null;
const svc = (): BackfillService => (service ??= cloudBackfillService());
export function setBackfillService(next: BackfillService | null): void {
  service = next;
}

// ---- the marker

const emptyMarker = (): Marker => ({ failedDocs: {}, failedVersions: [], coverage: null, at: 0 });

export function parseMarker(text: string | null): Marker {
  if (!text) return emptyMarker();
  try {
    const value = JSON.parse(text) as Partial<Marker> | null;
    if (typeof value !== "object" || value === null) return emptyMarker();
    const failedDocs: Record<string, string> = {};
    if (typeof value.failedDocs === "object" && value.failedDocs !== null) {
      for (const [id, at] of Object.entries(value.failedDocs)) if (typeof at === "string") failedDocs[id] = at;
    }
    const failedVersions = Array.isArray(value.failedVersions) ? value.failedVersions.filter((id): id is string => typeof id === "string") : [];
    return { failedDocs, failedVersions, coverage: value.coverage ?? null, at: typeof value.at === "number" ? value.at : 0 };
  } catch {
    return emptyMarker();
  }
}

async function loadMarker(): Promise<Marker> {
  try {
    return parseMarker(await svc().getMeta(MARKER_KEY));
  } catch {
    return emptyMarker();
  }
}

async function saveMarker(marker: Marker): Promise<void> {
  marker.at = svc().now();
  try {
    await svc().setMeta(MARKER_KEY, JSON.stringify(marker));
  } catch (error) {
    console.warn("[refs backfill] could not persist progress:", errorText(error));
  }
}

// ---- which pages are stale

const timeOf = (text: string) => {
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
};

export function isStale(row: Pick<DocRow, "content_updated_at" | "refs_indexed_at">): boolean {
  const content = row.content_updated_at;
  const indexed = row.refs_indexed_at;
  if (!indexed || !content) return true;
  const a = timeOf(indexed);
  const b = timeOf(content);
  return a !== null && b !== null ? a < b : indexed < content;
}

async function listDocs(): Promise<DocRow[]> {
  const rows: DocRow[] = [];
  for (let offset = 0; ; offset += PAGE_ROWS) {
    const page = await svc().docsPage(offset, PAGE_ROWS);
    if (page.error) throw new SyncError(page.error.message, page.status, page.error.code);
    const data = page.data ?? [];
    rows.push(...data);
    if (data.length < PAGE_ROWS) return rows;
  }
}

async function listVersions(): Promise<VersionRow[]> {
  const rows: VersionRow[] = [];
  let after: string | null = null;
  for (;;) {
    const page: Rows<VersionRow> = await svc().versionsPage(after, PAGE_ROWS);
    if (page.error) throw new SyncError(page.error.message, page.status, page.error.code);
    const data = page.data ?? [];
    rows.push(...data);
    if (data.length < PAGE_ROWS) return rows;
    after = data[data.length - 1]!.id;
  }
}

function sent(answer: RefsResult): void {
  if (!answer.ok) throw new SyncError(answer.message, answer.status ?? 0);
}

// ---- indexing

export type DocOutcome = "indexed" | "noContent" | "unparseable" | "unknownHash";

/** The hashes of a page's whole cloud log; null when the page has no log at all. */
export async function indexDoc(id: string, contentAt: string | null, marker: Marker): Promise<DocOutcome | null> {
  let log: PulledLog | null;
  try {
    log = await svc().readLog(id);
  } catch (error) {
    const status = (error as { status?: unknown }).status;
    throw new SyncError(errorText(error), typeof status === "number" ? status : 0, (error as { code?: string }).code);
  }
  if (!log) return null;
  if (!contentAt) return "noContent";
  const parts = wholePageParts(log);
  if (parts === "incomplete" || parts.length === 0) return "noContent";
  let refs;
  try {
    const doc = new Y.Doc();
    for (const part of parts) Y.applyUpdate(doc, part);
    if (doc.store.pendingStructs !== null || doc.store.pendingDs !== null) return "noContent";
    refs = imageRefsFromYDoc(doc);
  } catch {
    marker.failedDocs[id] = contentAt;
    return "unparseable";
  }
  const { hashes, complete } = imageHashes(refs);
  if (!complete) {
    sent(await svc().setDocRefs(id, hashes));
    return "unknownHash";
  }
  sent(await svc().setDocRefs(id, hashes, contentAt));
  delete marker.failedDocs[id];
  return "indexed";
}

async function payloadOf(id: string): Promise<Uint8Array | null> {
  const { data, error, status } = await svc().versionPayload(id);
  if (error) throw new SyncError(error.message, status);
  return data ? decodeBytea(data) : null;
}

/** Answers whether the version was indexed; a failed send throws. */
export async function indexVersion(row: VersionRow, bases: Map<string, Uint8Array | null>): Promise<boolean> {
  const payload = await payloadOf(row.id);
  if (!payload) return false;
  let doc: Y.Doc;
  if (row.is_baseline) {
    try {
      doc = reconstructDoc(payload);
    } catch {
      return false;
    }
  } else {
    if (!row.base_version_id) return false;
    if (!bases.has(row.base_version_id)) bases.set(row.base_version_id, await payloadOf(row.base_version_id));
    const base = bases.get(row.base_version_id);
    if (!base) return false;
    try {
      doc = reconstructDoc(base, payload);
    } catch {
      return false;
    }
  }
  let hashes: string[];
  try {
    hashes = imageHashes(imageRefsFromYDoc(doc)).hashes;
  } catch {
    return false;
  }
  sent(await svc().setVersionRefs(row.id, hashes));
  return true;
}

// ---- a pass

const isAuthFailure = (error: unknown) => {
  const status = (error as { status?: unknown } | null)?.status;
  return status === 401 || status === 403;
};

let running = false;

export async function backfillImageRefs(): Promise<Coverage | null> {
  if (!svc().syncEnabled() || running) return null;
  running = true;
  try {
    return await pass();
  } catch (error) {
    console.warn("[refs backfill] pass failed:", errorText(error));
    return null;
  } finally {
    running = false;
  }
}

async function pass(): Promise<Coverage> {
  const marker = await loadMarker();
  const noContent: string[] = [];
  const unparseable: string[] = [];
  const unknownHash: string[] = [];
  let finished = true;

  for (const row of (await listDocs()).filter(isStale)) {
    if (row.content_updated_at && marker.failedDocs[row.id] === row.content_updated_at) {
      unparseable.push(row.id);
      continue;
    }
    try {
      const outcome = await indexDoc(row.id, row.content_updated_at, marker);
      if (outcome === "noContent") noContent.push(row.id);
      else if (outcome === "unparseable") unparseable.push(row.id);
      else if (outcome === "unknownHash") unknownHash.push(row.id);
    } catch (error) {
      if (classify(error) === "transient") {
        finished = false;
        break;
      }
      if (isAuthFailure(error)) {
        console.warn("[refs backfill] stopped (auth/RLS):", errorText(error));
        finished = false;
        break;
      }
      console.warn("[refs backfill] skipping doc " + row.id + ":", errorText(error));
      unparseable.push(row.id);
    }
  }

  if (finished) {
    const bases = new Map<string, Uint8Array | null>();
    for (const row of await listVersions()) {
      if (marker.failedVersions.includes(row.id)) continue;
      let indexed = false;
      try {
        indexed = await indexVersion(row, bases);
      } catch (error) {
        // A lost session is no fault of the version: it must not be written off for good.
        if (classify(error) === "transient" || isAuthFailure(error)) {
          if (isAuthFailure(error)) console.warn("[refs backfill] stopped (auth/RLS):", errorText(error));
          finished = false;
          break;
        }
        console.warn("[refs backfill] skipping version " + row.id + ":", errorText(error));
      }
      if (!indexed) {
        marker.failedVersions.push(row.id);
        await saveMarker(marker);
      }
    }
  }

  const docs = await listDocs();
  const stale = docs.filter(isStale).length;
  const coverage: Coverage = {
    docsTotal: docs.length,
    docsIndexed: docs.length - stale,
    docsStale: stale,
    docsNoContent: noContent,
    docsUnparseable: unparseable,
    docsUnknownHash: unknownHash,
    versionsTotal: await svc().countVersions(),
    versionsIndexed: await svc().countIndexedVersions(),
    versionsUnparseable: [...marker.failedVersions],
    complete: stale === 0,
    finished,
  };
  marker.coverage = coverage;
  await saveMarker(marker);
  console.info(`[refs backfill] ${coverage.docsIndexed}/${coverage.docsTotal} docs indexed, ${stale} stale` + (stale === 0 ? " — watermark gate satisfiable" : ""));
  return coverage;
}

let timer: ReturnType<typeof setTimeout> | null = null;

/** A pass after `delay`, when the cloud is on; called a few seconds after pushing starts. */
export function triggerRefsBackfill(delay: number = BACKFILL_DELAY_MS): void {
  if (!svc().syncEnabled()) return;
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void backfillImageRefs();
  }, delay);
}

/** Tests only. */
export function resetBackfillForTests(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  running = false;
  service = null;
}
