// Dropping cached page contents while signed in: a pass under the user's budget and the low-disk
// safeguard, and "Clear cached copies". The store evicts; the pictures of evicted pages follow.
import { create } from "zustand";
import {
  attachmentUploadedHashes,
  cacheEntries,
  dataDir,
  freeDiskSpace,
  getMeta,
  listUnuploadedAttachments,
  setMeta,
  ydocEvict,
  type CacheEntryRow,
} from "../commands";
import { syncEnabled } from "./client";
import { cleanUpEvictedImages, dropEvictionCleanup, listDocImageRefs, noteEvictionCleanup } from "../pictures/cleanup";
import { errorText } from "../shell";
import { useVault } from "../vault/vault";
import { debounce } from "../vault/debounce";
import {
  CACHE_MAX_BYTES_KEY,
  LOW_DISK_THRESHOLD,
  computeCacheBreakdown,
  effectiveOfflineIds,
  lowDiskCacheBudget,
  planEviction,
  type EvictionCandidate,
} from "../vault/storageEviction";

export const EVICTION_DEBOUNCE_MS = 1500;
export const LOW_DISK_POLL_MS = 300_000;

export const useCacheStatus = create<{ lowDisk: boolean }>()(() => ({ lowDisk: false }));

const warn = (what: string, error: unknown) => console.warn(`[cache-eviction] ${what}`, errorText(error));

/** A positive number is a budget; anything else means Unlimited. */
export function parseCacheMaxBytes(text: string | null): number | null {
  const value = Number(text);
  return text && Number.isFinite(value) && value > 0 ? value : null;
}

export const getCacheMaxBytes = async (): Promise<number | null> => parseCacheMaxBytes(await getMeta(CACHE_MAX_BYTES_KEY));

export async function setCacheMaxBytes(bytes: number | null): Promise<void> {
  await setMeta(CACHE_MAX_BYTES_KEY, bytes === null ? "" : String(bytes));
}

async function readFreeSpace(): Promise<number | null> {
  try {
    const free = await freeDiskSpace();
    useCacheStatus.setState({ lowDisk: free < LOW_DISK_THRESHOLD });
    return free;
  } catch (error) {
    warn("free-disk read failed (safeguard skipped):", error);
    return null;
  }
}

export async function refreshLowDiskFlag(): Promise<void> {
  try {
    useCacheStatus.setState({ lowDisk: (await freeDiskSpace()) < LOW_DISK_THRESHOLD });
  } catch (error) {
    warn("low-disk refresh failed:", error);
  }
}

/** Pages whose pictures still owe an upload; a page whose references cannot be read counts as owing. */
export async function docsWithUploadsOwed(pageIds: readonly string[]): Promise<Set<string>> {
  const owed = new Set<string>();
  if (pageIds.length === 0) return owed;
  const [rows, uploaded] = await Promise.all([listUnuploadedAttachments(), attachmentUploadedHashes()]);
  const done = new Set(uploaded);
  const pending = rows.filter((row) => row.hash && !done.has(row.hash));
  if (pending.length === 0) return owed;
  const hashes = new Set(pending.map((row) => row.hash));
  const paths = new Set(pending.map((row) => row.relPath));
  for (const id of pageIds) {
    const refs = await listDocImageRefs(id).catch(() => undefined);
    if (refs === undefined || refs?.some((ref) => (ref.hash !== null && hashes.has(ref.hash)) || paths.has(ref.relPath))) owed.add(id);
  }
  return owed;
}

async function cleanUpPictures(what: string): Promise<void> {
  try {
    await cleanUpEvictedImages(await dataDir());
  } catch (error) {
    warn(what, error);
  }
}

/** Evicts each page in turn, noting its pictures first; answers how many were dropped. */
async function evictPages(ids: readonly string[], entries: readonly CacheEntryRow[]): Promise<number> {
  const workspaceOf = new Map(entries.map((entry) => [entry.id, entry.workspaceId]));
  let evicted = 0;
  for (const id of ids) {
    try {
      const workspaceId = workspaceOf.get(id);
      if (workspaceId) await noteEvictionCleanup(id, workspaceId);
      if (await ydocEvict(id)) evicted++;
      else await dropEvictionCleanup(id);
    } catch (error) {
      warn("evict failed:", error);
    }
  }
  await cleanUpPictures("picture cleanup failed:");
  if (evicted > 0) await useVault.getState().reloadDocuments();
  return evicted;
}

export function evictionCandidates(entries: readonly CacheEntryRow[], selectedId: string | null, owed: ReadonlySet<string>): EvictionCandidate[] {
  const kept = effectiveOfflineIds(entries, new Set(entries.filter((entry) => entry.offlineAvailable).map((entry) => entry.id)));
  return entries
    .filter((entry) => entry.cached)
    .map((entry) => ({
      id: entry.id,
      sizeBytes: entry.crdtBytes + entry.attachmentBytes,
      lastOpenedAt: entry.lastOpenedAt,
      pinned: entry.dirty || entry.id === selectedId || kept.has(entry.id) || owed.has(entry.id),
    }));
}

/** Plan A keeps under the budget; plan B (low disk only) frees room on the disk. The longer wins, A on a tie. */
export function choosePlan(candidates: readonly EvictionCandidate[], budget: number | null, free: number | null): string[] {
  const planA = planEviction(candidates, { maxBytes: budget });
  if (free === null || free >= LOW_DISK_THRESHOLD) return planA;
  const usage = candidates.reduce((sum, candidate) => sum + Math.max(0, candidate.sizeBytes), 0);
  const planB = planEviction(candidates, { maxBytes: lowDiskCacheBudget({ availableBytes: free, cacheUsageBytes: usage }), lowWaterFraction: 1 });
  return planB.length > planA.length ? planB : planA;
}

let running = false;

export async function runCacheEviction(): Promise<number> {
  if (!syncEnabled() || running) return 0;
  running = true;
  try {
    await cleanUpPictures("resuming picture cleanup failed:");
    let budget: number | null = null;
    try {
      budget = await getCacheMaxBytes();
    } catch (error) {
      warn("reading the cache budget failed:", error);
    }
    const free = await readFreeSpace();
    if (budget === null && (free === null || free >= LOW_DISK_THRESHOLD)) return 0;
    const entries = await cacheEntries();
    const selectedId = useVault.getState().selectedId;
    const kept = effectiveOfflineIds(entries, new Set(entries.filter((entry) => entry.offlineAvailable).map((entry) => entry.id)));
    const toCheck = entries.filter((entry) => entry.cached && !entry.dirty && entry.id !== selectedId && !kept.has(entry.id)).map((entry) => entry.id);
    const owed = await docsWithUploadsOwed(toCheck);
    return await evictPages(choosePlan(evictionCandidates(entries, selectedId, owed), budget, free), entries);
  } catch (error) {
    warn("pass failed:", error);
    return 0;
  } finally {
    running = false;
  }
}

/** Evicts every removable cached page, with no budget and no keep-warm floor. */
export async function clearCachedNow(): Promise<number> {
  if (!syncEnabled()) return 0;
  let entries: CacheEntryRow[];
  try {
    entries = await cacheEntries();
  } catch (error) {
    warn("clear: cacheEntries failed:", error);
    return 0;
  }
  let owed: Set<string>;
  try {
    owed = await docsWithUploadsOwed(entries.filter((entry) => entry.cached).map((entry) => entry.id));
  } catch (error) {
    warn("clear: reading uploads owed failed:", error);
    return 0;
  }
  try {
    return await evictPages(computeCacheBreakdown(entries, useVault.getState().selectedId, owed).removable, entries);
  } catch (error) {
    warn("clear failed:", error);
    return 0;
  }
}

const scheduled = debounce(() => void runCacheEviction(), EVICTION_DEBOUNCE_MS);
export const scheduleCacheEviction = (): void => scheduled();

let poll: ReturnType<typeof setInterval> | null = null;

export function startCacheEvictionPolling(): () => void {
  if (!poll) poll = setInterval(() => syncEnabled() && scheduleCacheEviction(), LOW_DISK_POLL_MS);
  return stopCacheEvictionPolling;
}

export function stopCacheEvictionPolling(): void {
  if (poll) clearInterval(poll);
  poll = null;
  scheduled.cancel();
}
