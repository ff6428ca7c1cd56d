// Which cached page contents to drop: a size budget, a low-disk safeguard and what is never dropped.
import type { CacheEntryRow } from "../commands";

export const KEEP_WARM_FLOOR = 5;
export const LOW_WATER_FRACTION = 0.9;
export const LOW_DISK_THRESHOLD = 2_000_000_000;
export const LOW_DISK_RECOVER_MARGIN = 1_000_000_000;
export const CACHE_MAX_BYTES_KEY = "cache.maxBytes";
export const PRESETS: readonly { label: string; bytes: number | null }[] = [
  { label: "1 GB", bytes: 1e9 },
  { label: "2 GB", bytes: 2e9 },
  { label: "5 GB", bytes: 5e9 },
  { label: "10 GB", bytes: 1e10 },
  { label: "Unlimited", bytes: null },
];

export interface EvictionCandidate {
  id: string;
  sizeBytes: number;
  lastOpenedAt: number | null;
  pinned: boolean;
}

export const footprint = (entry: Pick<CacheEntryRow, "crdtBytes" | "attachmentBytes">) => Math.max(0, entry.crdtBytes) + Math.max(0, entry.attachmentBytes);

/** Most recently opened first; never opened last; ties by id. */
const byRecency = (a: EvictionCandidate, b: EvictionCandidate) =>
  (b.lastOpenedAt ?? -Infinity) - (a.lastOpenedAt ?? -Infinity) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export function planEviction(
  candidates: readonly EvictionCandidate[],
  options: { maxBytes: number | null; keepWarm?: number; lowWaterFraction?: number },
): string[] {
  const { maxBytes, keepWarm = KEEP_WARM_FLOOR, lowWaterFraction = LOW_WATER_FRACTION } = options;
  if (maxBytes === null) return [];
  const total = candidates.reduce((sum, candidate) => sum + Math.max(0, candidate.sizeBytes), 0);
  if (total <= maxBytes) return [];
  const toFree = total - maxBytes * lowWaterFraction;
  const ranked = [...candidates].sort(byRecency);
  const oldestFirst = ranked.slice(keepWarm).filter((candidate) => !candidate.pinned).reverse();
  const chosen: string[] = [];
  let freed = 0;
  for (const candidate of oldestFirst) {
    if (freed >= toFree) break;
    chosen.push(candidate.id);
    freed += Math.max(0, candidate.sizeBytes);
  }
  return chosen;
}

export function lowDiskCacheBudget({ availableBytes, cacheUsageBytes }: { availableBytes: number; cacheUsageBytes: number }): number | null {
  if (availableBytes >= LOW_DISK_THRESHOLD) return null;
  return Math.max(0, cacheUsageBytes - (LOW_DISK_THRESHOLD - availableBytes + LOW_DISK_RECOVER_MARGIN));
}

/** The marked pages and every page below one, walking up parent ids (loops are walked once). */
export function effectiveOfflineIds(nodes: readonly { id: string; parentId: string | null }[], marked: ReadonlySet<string>): Set<string> {
  const parentOf = new Map(nodes.map((node) => [node.id, node.parentId]));
  const kept = new Set<string>();
  for (const node of nodes) {
    const seen = new Set<string>();
    let at: string | null | undefined = node.id;
    while (at != null && !seen.has(at)) {
      if (marked.has(at)) {
        kept.add(node.id);
        break;
      }
      seen.add(at);
      at = parentOf.get(at);
    }
  }
  return kept;
}

export interface CacheBreakdown {
  offline: { count: number; bytes: number };
  cached: { count: number; bytes: number };
  onlineOnly: number;
  removable: string[];
  removableBytes: number;
  totalBytes: number;
}

export function computeCacheBreakdown(entries: readonly CacheEntryRow[], selectedId: string | null, uploadsOwed: ReadonlySet<string>): CacheBreakdown {
  const kept = effectiveOfflineIds(
    entries,
    new Set(entries.filter((entry) => entry.offlineAvailable).map((entry) => entry.id)),
  );
  const result: CacheBreakdown = { offline: { count: 0, bytes: 0 }, cached: { count: 0, bytes: 0 }, onlineOnly: 0, removable: [], removableBytes: 0, totalBytes: 0 };
  for (const entry of entries) {
    if (!entry.cached) {
      result.onlineOnly++;
      continue;
    }
    const size = footprint(entry);
    const bucket = kept.has(entry.id) ? result.offline : result.cached;
    bucket.count++;
    bucket.bytes += size;
    if (!kept.has(entry.id) && entry.id !== selectedId && !entry.dirty && !uploadsOwed.has(entry.id)) {
      result.removable.push(entry.id);
      result.removableBytes += size;
    }
  }
  result.totalBytes = result.offline.bytes + result.cached.bytes;
  return result;
}

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return "0 MB";
  const scaled = (value: number, unit: string) => `${value < 10 ? Number(value.toFixed(1)) : Math.round(value)} ${unit}`;
  if (bytes >= 1e9) return scaled(bytes / 1e9, "GB");
  if (bytes >= 1e6) return scaled(bytes / 1e6, "MB");
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}
