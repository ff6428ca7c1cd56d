// Permanent deletions pushed to the cloud from the store's purge outbox, the question which
// vanished pages the cloud really removed, and the workspace tombstones.
import { purgeOutboxAttempt, purgeOutboxPending, purgeOutboxSettle, docsTrashPushed } from "../commands/pages";
import type { PurgeItem } from "../commands/records";
import { currentUserId } from "../vault/authStore";
import { isSyncPaused, supabase, syncEnabled } from "./client";
import { classify, isDeletedPermanently } from "./errors";
import { host } from "./host";
import { ulidToUuid, uuidToUlid } from "../vault/cloudIds";
import { notePurgeLanded, retryHeld } from "./plan";
import { cloudIdOf, hasPendingPush, pushDelete, workspaceNamed } from "./pushQueue";
import { isSharedSpace } from "./access";

export const BATCH = 500;
export const DEBOUNCE_MS = 300;
export const WAIT_FOR_PUSH_MS = 2000;
export const BACKOFF_CAP_MS = 60_000;

export interface SendResult {
  sent: number;
  outcomes: Record<string, number>;
  restoredElsewhere: string[];
  waiting: number;
}

let timer: ReturnType<typeof setTimeout> | null = null;
let running = false;
let again = false;
let backoffMs = 0;

const emptyResult = (): SendResult => ({ sent: 0, outcomes: {}, restoredElsewhere: [], waiting: 0 });

function schedule(delay: number): void {
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void flushPurges();
  }, delay);
}

export function triggerPurgeFlush(delay: number = DEBOUNCE_MS): void {
  if (timer && backoffMs > 0) return;
  schedule(delay);
}

function backOff(): void {
  backoffMs = Math.min(BACKOFF_CAP_MS, Math.max(1000, 2 * backoffMs) + Math.random() * 500);
  schedule(backoffMs);
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error));
const statusOf = (error: unknown) => (error as { status?: unknown })?.status;

export async function flushPurges(): Promise<SendResult> {
  const result = emptyResult();
  if (running) {
    again = true;
    return result;
  }
  const user = currentUserId();
  if (!syncEnabled() || !user || isSyncPaused()) return result;
  running = true;
  try {
    const items = (await purgeOutboxPending()).filter((item) => item.account === user && !host().isWorkspaceGone(item.workspaceId));
    const kept: PurgeItem[] = [];
    for (const item of items) {
      if (hasPendingPush(item.id)) result.waiting += 1;
      else kept.push(item);
    }
    const ready: PurgeItem[] = [];
    for (const item of kept) {
      if (!item.trashFirst) {
        ready.push(item);
        continue;
      }
      try {
        await pushDelete(item.id);
      } catch (error) {
        if (!isDeletedPermanently(error)) {
          await purgeOutboxAttempt([item.id], messageOf(error)).catch(() => {});
          if (classify(error) === "transient") {
            backOff();
            return result;
          }
          const status = statusOf(error);
          if (status === 401 || status === 403) return result;
          continue;
        }
      }
      await docsTrashPushed(item.id, "trash", null).catch(() => {});
      ready.push(item);
    }
    let purged = 0;
    for (let start = 0; start < ready.length; start += BATCH) {
      const run = ready.slice(start, start + BATCH).map((item) => item.id);
      const { data, error, status } = await supabase().rpc("purge_documents", { p_ids: run.map(ulidToUuid) });
      if (error) {
        await purgeOutboxAttempt(run, error.message).catch(() => {});
        if (classify({ ...error, status }) === "transient") backOff();
        return result;
      }
      const answered: string[] = [];
      for (const row of (data ?? []) as { document_id: string; outcome: string }[]) {
        const id = uuidToUlid(row.document_id);
        answered.push(id);
        result.outcomes[row.outcome] = (result.outcomes[row.outcome] ?? 0) + 1;
        if (row.outcome === "live") result.restoredElsewhere.push(id);
        if (row.outcome === "purged") purged += 1;
      }
      if (answered.length > 0) await purgeOutboxSettle(answered);
      if (purged > 0) notePurgeLanded(purged);
      result.sent += answered.length;
    }
    backoffMs = 0;
    if (purged > 0) retryHeld();
    if (result.restoredElsewhere.length > 0) void import("./tree").then((tree) => tree.triggerCloudTreeSync()).catch(() => {});
    if (result.waiting > 0) schedule(WAIT_FOR_PUSH_MS);
    return result;
  } catch (error) {
    console.warn("[purge] send failed (kept, retried later):", error);
    schedule(Math.max(backoffMs, 5000));
    return result;
  } finally {
    running = false;
    if (again) {
      again = false;
      schedule(DEBOUNCE_MS);
    }
  }
}

export async function owedPurgeIds(): Promise<Set<string>> {
  try {
    return new Set((await purgeOutboxPending()).map((item) => item.id));
  } catch {
    return new Set();
  }
}

export async function removedFromCloud(ids: readonly string[]): Promise<string[]> {
  if (ids.length === 0 || !syncEnabled()) return [];
  const removed: string[] = [];
  try {
    for (let start = 0; start < ids.length; start += BATCH) {
      const { data, error } = await supabase().rpc("my_removed_documents", { p_ids: ids.slice(start, start + BATCH).map(ulidToUuid) });
      if (error) return [];
      for (const uuid of (data ?? []) as string[]) removed.push(uuidToUlid(uuid));
    }
  } catch {
    return [];
  }
  return removed;
}

export function purgeOwedFor(workspaceId: string): { workspaceId: string; account: string } | undefined {
  if (isSharedSpace(workspaceId)) return undefined;
  const workspace = workspaceNamed(workspaceId);
  if (!workspace || !cloudIdOf(workspaceId) || !workspace.owner) return undefined;
  return { workspaceId: workspace.id, account: workspace.owner };
}

export async function deletedWorkspaces(cloudIds: readonly string[]): Promise<Set<string> | null> {
  if (cloudIds.length === 0) return new Set();
  try {
    const { data, error } = await supabase().from("workspace_tombstones").select("id").in("id", [...cloudIds]);
    if (error) {
      console.info("[workspace gone] tombstones not read (nothing done):", error.message);
      return null;
    }
    return new Set(((data ?? []) as { id: unknown }[]).map((row) => String(row.id)));
  } catch (error) {
    console.info("[workspace gone] tombstones not read (nothing done):", error);
    return null;
  }
}

export async function checkDeletedWorkspaces(cloudIds?: readonly string[]): Promise<void> {
  const user = currentUserId();
  if (!syncEnabled() || !user) return;
  const mine = host()
    .workspaces()
    .filter((workspace) => workspace.owner === user && workspace.cloudId && (!cloudIds || cloudIds.includes(workspace.cloudId)));
  if (mine.length === 0) return;
  const gone = await deletedWorkspaces(mine.map((workspace) => workspace.cloudId!));
  if (!gone || gone.size === 0 || currentUserId() !== user) return;
  for (const workspace of mine) if (gone.has(workspace.cloudId!)) await host().workspaceDeletedElsewhere(workspace.id);
}

let loaded = false;
export function initPurge(): void {
  if (loaded) return;
  loaded = true;
  if (typeof window !== "undefined") window.addEventListener("online", () => void checkDeletedWorkspaces());
}
initPurge();

/** Tests only. */
export function resetPurgeForTests(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  running = false;
  again = false;
  backoffMs = 0;
}
