// One sync status folded from every track, and the rules that keep short syncs and brief drops
// from flickering on the sync button.
import type { SyncPhase } from "./pushQueue";
import type { RealtimeStatus } from "./realtime";
import { formatInfoCreated, formatInfoUpdated } from "../editor/features/panels/info/infoDates";

export type TrackPhase = SyncPhase | "deferred";
export type SyncStatusValue = "error" | "full" | "syncing" | "offline" | "waiting" | "localOnly" | "pending" | "live";
export const PRIORITY: SyncStatusValue[] = ["error", "full", "syncing", "offline", "waiting", "localOnly", "pending", "live"];
export const SYNC_INDICATOR_THRESHOLDS = { longSyncMs: 5000, offlineMs: 10_000 };

export const SYNC_VIEWS: Record<Exclude<SyncStatusValue, "live">, { label: string; spin: boolean; variant: "plain" | "destructive" | "warning"; dot?: boolean }> = {
  syncing: { label: "Syncing", spin: true, variant: "plain" },
  pending: { label: "Waiting to sync", spin: false, variant: "plain" },
  offline: { label: "Offline", spin: false, variant: "plain" },
  error: { label: "Sync error", spin: false, variant: "destructive" },
  full: { label: "Nuvel Cloud is full", spin: false, variant: "warning" },
  waiting: { label: "Some changes are only on this computer", spin: false, variant: "plain" },
  localOnly: { label: "Some pictures are only on this computer", spin: false, variant: "plain", dot: true },
};

export interface FoldInput {
  rows: TrackPhase;
  pictures: TrackPhase;
  log: TrackPhase;
  live: RealtimeStatus;
  full: boolean;
  planWaiting: number;
  tooLargeUnseen: number;
  downloadsRunning: boolean;
}

const trackStatus = (phase: TrackPhase): SyncStatusValue | null =>
  ({ synced: "live", syncing: "syncing", queued: "syncing", deferred: "pending", offline: "offline", error: "error", off: null } as const)[phase];

export function combine(input: FoldInput): SyncStatusValue | null {
  const found = new Set<SyncStatusValue>();
  const add = (value: SyncStatusValue | null) => value && found.add(value);
  const rowsOn = input.rows !== "off";
  if (rowsOn) {
    if (input.full) add("full");
    if (input.planWaiting > 0) add("waiting");
    if (input.tooLargeUnseen > 0) add("localOnly");
  }
  add(({ connecting: "offline", offline: "offline", live: "live", error: "error", off: null } as const)[input.live]);
  add(trackStatus(input.rows));
  add(trackStatus(input.pictures));
  if (rowsOn) add(trackStatus(input.log));
  if (input.downloadsRunning) add("syncing");
  return PRIORITY.find((value) => found.has(value)) ?? null;
}

export interface IndicatorMemory {
  syncingSince: number | null;
  runShown: boolean;
  offlineSince: number | null;
  pendingSince: number | null;
  pendingShown: boolean;
}
export const EMPTY_MEMORY: IndicatorMemory = { syncingSince: null, runShown: false, offlineSince: null, pendingSince: null, pendingShown: false };

export interface IndicatorStep {
  memory: IndicatorMemory;
  shown: Exclude<SyncStatusValue, "live"> | null;
  wakeAt: number | null;
}

export function stepSyncIndicator(status: SyncStatusValue | null, finishing: boolean, now: number, m: IndicatorMemory): IndicatorStep {
  const { longSyncMs, offlineMs } = SYNC_INDICATOR_THRESHOLDS;
  const syncingSince = status === "syncing" ? (m.syncingSince ?? now) : null;
  const longSync = syncingSince !== null && now - syncingSince >= longSyncMs;
  let offlineSince: number | null = null;
  if (status === "offline") offlineSince = m.offlineSince ?? now;
  else if (status === "syncing" && m.offlineSince !== null && !m.runShown && !longSync) offlineSince = m.offlineSince;
  const offlineLong = offlineSince !== null && now - offlineSince >= offlineMs;
  const offlineShort = status === "offline" && !offlineLong;
  const runShown = (m.runShown && (status === "syncing" || (finishing && status !== "error") || offlineShort)) || longSync;
  let pendingSince: number | null = null;
  if (status === "pending") pendingSince = m.pendingSince ?? now;
  else if (status === "syncing" || offlineShort) pendingSince = m.pendingSince;
  const pendingShown = (m.pendingShown && pendingSince !== null) || (pendingSince !== null && now - pendingSince >= longSyncMs) || (status === "pending" && m.runShown);
  let shown: IndicatorStep["shown"] = null;
  if (status === "error") shown = "error";
  else if (status === "full") shown = "full";
  else if (status === "waiting" && !runShown) shown = "waiting";
  else if (status === "localOnly" && !runShown) shown = "localOnly";
  else if (offlineLong) shown = "offline";
  else if (runShown) shown = "syncing";
  else if (pendingShown) shown = "pending";
  const wakes: number[] = [];
  if (syncingSince !== null && !runShown) wakes.push(syncingSince + longSyncMs);
  if (offlineSince !== null && !offlineLong) wakes.push(offlineSince + offlineMs);
  if (pendingSince !== null && !pendingShown) wakes.push(pendingSince + longSyncMs);
  return {
    memory: { syncingSince, runShown, offlineSince, pendingSince, pendingShown },
    shown,
    wakeAt: wakes.length > 0 ? Math.min(...wakes) : null,
  };
}

// ---- progress runs

export type ProgressKind = "documents" | "images" | "downloads";
export interface ProgressRow {
  key: string;
  wsId: string;
  wsName: string;
  kind: ProgressKind;
  remaining: number;
  total: number;
}

/** Advances a run from its rows to the rows now; an empty answer means nothing is left. */
export function advanceRun(run: readonly ProgressRow[], now: readonly Omit<ProgressRow, "total">[], imageScope: string | null = null): ProgressRow[] {
  const next: ProgressRow[] = [];
  const nowByKey = new Map(now.map((row) => [row.key, row]));
  for (const old of run) {
    const current = nowByKey.get(old.key);
    if (current) {
      next.push({
        ...old,
        wsName: current.wsName || old.wsName,
        remaining: current.remaining,
        total: old.total + Math.max(0, current.remaining - old.remaining),
      });
    } else {
      const inScope = old.kind !== "images" || imageScope === null || imageScope === old.wsId;
      next.push(inScope ? { ...old, remaining: 0 } : old);
    }
  }
  for (const row of now) {
    if (run.some((old) => old.key === row.key) || row.remaining <= 0) continue;
    next.push({ ...row, total: row.remaining });
  }
  return next.some((row) => row.remaining > 0) ? next : [];
}

export function syncTooltip(label: string, remaining: number, total: number): string {
  if (total <= 0) return label;
  const done = Math.min(total, Math.max(0, total - remaining));
  return `${label} ${done}/${total}`;
}

export { formatInfoCreated, formatInfoUpdated };

export const lastSyncedLine = (at: number | null, now: number): string =>
  at === null ? "Not synced yet on this device" : `Last synced ${formatInfoUpdated(at, now)}`;
