// The page-row push queue: coalesces page rows the cloud must learn about, writes them parents
// first, holds what the cloud refuses for a reason that may pass, and reports one status.
// Nothing here is stored: a restart seeds the queue again from the store's bookkeeping.
import { create } from "zustand";
import { markCloudRowLanded, ydocListUnsynced } from "../commands/cloud";
import { docsTrashOwed, docsTrashPushed } from "../commands/pages";
import type { DocMeta } from "../commands/records";
import { currentUserId } from "../vault/authStore";
import { loadYDocVersioned } from "../vault/updateLog";
import { clearLastSynced, isSyncPaused, registerWake, requestWorkspaceBind, stampLastSynced, supabase, syncEnabled } from "./client";
import { classify, isDeletedPermanently, isWorkspaceDeleted, limitRefusal, limitWaitMs, planRefusal, SyncError, syncErrorOf } from "./errors";
import { host, openPage, type HostPage } from "./host";
import { ulidToUuid } from "../vault/cloudIds";
import { rowLanded } from "./outbox";
import { notePlanRefused, registerPlanRetry, setPlanWaiting } from "./plan";
import { isSharedSpace, mayWrite, sharedAccess, sharesOfSpace, spaceCloudOf } from "./access";
import { holdForOwner, ownerDocsRefusal, ownerTookIt, resetOwnerFull } from "./ownerHold";
import { sharingPort } from "./sharingPort";
import { detailsMadeAt, detailsSettled, noteCloudTime, resetDetailsClock, stampDetails } from "./detailsClock";
import { registerTeardown } from "./teardown";

export { syncEnabled } from "./client";
export { SyncError, classify } from "./errors";
export { ulidToUuid, uuidToUlid } from "../vault/cloudIds";

export type SyncPhase = "off" | "queued" | "syncing" | "synced" | "error" | "offline";
export interface SyncStatusState {
  phase: SyncPhase;
  pending: number;
  lastError: string | null;
}

export const useSync = create<SyncStatusState>()(() => ({ phase: "off", pending: 0, lastError: null }));
const setStatus = (fields: Partial<SyncStatusState>) => useSync.setState(fields);

export interface UpsertEntry {
  op: "upsert";
  wsId: string;
  wsName: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
  /** Only the row's existence is wanted (its content must land there); the details are not ours to send. */
  rowOnly?: boolean;
}
export interface DeleteEntry {
  op: "delete";
  wsId: string;
  wsName: string;
}
export type Entry = UpsertEntry | DeleteEntry;

export const FLUSH_DEBOUNCE = 800;
export const BACKOFF_BASE = 1000;
export const BACKOFF_CAP = 60_000;
export const MAX_FK_RETRIES = 5;

interface WorkspaceRef {
  id: string;
  name: string;
  cloudId: string | null;
  owner: string | null;
}

// ---- module state (none persisted)
const dirty = new Map<string, Entry>();
const ensuredWorkspaces = new Set<string>();
const failed = new Set<string>();
let lastFailMsg: string | null = null;
const fkRetries = new Map<string, number>();
const ownerHeld = new Set<string>();
const planHeld = new Set<string>();
const bindAsked = new Set<string>();
let flushing = false;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let backoffMs = 0;
let limitTries = 0;
let limitWaiting = false;
let heldFromCloud: (workspaceId: string) => boolean = () => false;
let random: () => number = Math.random;

/** Binding tells the queue which workspaces stay on this computer (set at its load). */
export function setHeldFromCloudCheck(check: (workspaceId: string) => boolean): void {
  heldFromCloud = check;
}

// ---- workspace lookups

export function workspaceNamed(workspaceId: string): WorkspaceRef | null {
  const own = host()
    .workspaces()
    .find((workspace) => workspace.id === workspaceId);
  if (own) return { id: own.id, name: own.name, cloudId: own.cloudId, owner: own.owner };
  if (isSharedSpace(workspaceId)) {
    const share = sharesOfSpace(workspaceId)[0]!;
    return { id: workspaceId, name: share.title ?? share.ownerName ?? "", cloudId: share.spaceCloud, owner: share.ownerId };
  }
  return null;
}

export function cloudIdOf(workspaceId: string): string | null {
  const own = host()
    .workspaces()
    .find((workspace) => workspace.id === workspaceId);
  return own?.cloudId ?? spaceCloudOf(workspaceId) ?? null;
}

export const workspaceBound = (workspaceId: string): boolean => cloudIdOf(workspaceId) !== null;

const usable = (workspaceId: string) =>
  syncEnabled() && !host().isWorkspaceGone(workspaceId) && !heldFromCloud(workspaceId) && workspaceNamed(workspaceId) !== null;

function publishPending(): void {
  setStatus({ pending: dirty.size });
}

// ---- queuing

const upsertFrom = (page: HostPage, workspace: WorkspaceRef): UpsertEntry => ({
  op: "upsert",
  wsId: workspace.id,
  wsName: workspace.name,
  parentId: page.parentId,
  title: page.title,
  icon: page.icon,
  iconSymbol: page.iconSymbol ?? null,
  order: page.order,
});

function clearMarks(id: string): void {
  failed.delete(id);
  fkRetries.delete(id);
}

/** `changedHere`: the page's details were just changed on this computer (not only its row wanted). */
export async function queueDoc(id: string, workspaceId: string, changedHere = true): Promise<void> {
  if (!usable(workspaceId)) return;
  let page: HostPage | undefined;
  if (host().openWorkspaceId() === workspaceId) page = openPage(id);
  if (!page) {
    try {
      page = (await host().listPages(workspaceId)).find((row) => row.id === id);
    } catch (error) {
      console.warn(`[cloud] could not queue ${id} from its row:`, error);
      return;
    }
    if (!page || !syncEnabled()) return;
  }
  if (!mayWrite(id)) return;
  const workspace = workspaceNamed(workspaceId);
  if (!workspace) return;
  clearMarks(id);
  dirty.set(id, upsertFrom(page, workspace));
  if (changedHere) stampDetails(id);
  publishPending();
  scheduleFlush(FLUSH_DEBOUNCE);
}

export async function queueDocById(id: string): Promise<void> {
  const open = host().openWorkspaceId();
  if (!open || dirty.has(id)) return;
  await queueDoc(id, open, false);
  const entry = dirty.get(id);
  // Asked for by the content sender: the details here may be older than the cloud's.
  if (entry?.op === "upsert") entry.rowOnly = true;
}

export function queueDeleted(ids: readonly string[], workspaceId: string): void {
  if (ids.length === 0 || !usable(workspaceId)) return;
  const workspace = workspaceNamed(workspaceId)!;
  for (const id of ids) {
    if (!mayWrite(id)) continue;
    clearMarks(id);
    dirty.set(id, { op: "delete", wsId: workspace.id, wsName: workspace.name });
  }
  publishPending();
  scheduleFlush(FLUSH_DEBOUNCE);
}

export const hasPendingPush = (id: string): boolean => dirty.has(id);
export const peekQueued = (id: string): Entry | undefined => dirty.get(id);

export function dropQueuedDocs(ids: Iterable<string>): void {
  for (const id of ids) {
    dirty.delete(id);
    clearMarks(id);
    planHeld.delete(id);
    ownerHeld.delete(id);
  }
  publishPending();
}

export function dropQueuedFor(workspaceId: string): void {
  dropQueuedDocs([...dirty].filter(([, entry]) => entry.wsId === workspaceId).map(([id]) => id));
}

export function queuedByWorkspace(): { wsId: string; wsName: string; count: number }[] {
  const groups = new Map<string, { wsId: string; wsName: string; count: number }>();
  for (const entry of dirty.values()) {
    const group = groups.get(entry.wsId) ?? { wsId: entry.wsId, wsName: entry.wsName, count: 0 };
    group.count += 1;
    groups.set(entry.wsId, group);
  }
  return [...groups.values()].sort(
    (a, b) => b.count - a.count || a.wsName.localeCompare(b.wsName) || (a.wsId < b.wsId ? -1 : a.wsId > b.wsId ? 1 : 0),
  );
}

// ---- scheduling

export function scheduleFlush(delay: number): void {
  if (retryTimer && backoffMs > 0) return;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    limitWaiting = false;
    void flush();
  }, delay);
}

function replaceTimer(delay: number): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    limitWaiting = false;
    void flush();
  }, delay);
}

export function retryDocsNow(): void {
  if (!syncEnabled()) return;
  backoffMs = 0;
  limitWaiting = false;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  scheduleFlush(0);
}

export function wakeDocs(): void {
  if (!syncEnabled() || limitWaiting || !(retryTimer && backoffMs > 0)) return;
  clearTimeout(retryTimer);
  retryTimer = null;
  backoffMs = 0;
  scheduleFlush(0);
}

export function retryPlanHeldDocs(): void {
  if (planHeld.size === 0) return;
  planHeld.clear();
  setPlanWaiting("docs", 0);
  retryDocsNow();
}

// ---- order and blocking

type Pair = [string, Entry];

function childrenIndex(entries: readonly Pair[]): Map<string, string[]> {
  const queuedUpserts = new Set(entries.filter(([, entry]) => entry.op === "upsert").map(([id]) => id));
  const children = new Map<string, string[]>();
  for (const [id, entry] of entries) {
    if (entry.op !== "upsert" || !entry.parentId || entry.parentId === id || !queuedUpserts.has(entry.parentId)) continue;
    const list = children.get(entry.parentId) ?? [];
    list.push(id);
    children.set(entry.parentId, list);
  }
  return children;
}

export function topoOrder(entries: readonly Pair[]): Pair[] {
  const byId = new Map(entries);
  const children = childrenIndex(entries);
  const waitingOn = new Map<string, number>();
  for (const list of children.values()) for (const child of list) waitingOn.set(child, (waitingOn.get(child) ?? 0) + 1);
  const queue = entries.filter(([id]) => !waitingOn.has(id)).map(([id]) => id);
  const taken = new Set<string>();
  const out: Pair[] = [];
  while (queue.length > 0) {
    const id = queue.shift()!;
    if (taken.has(id)) continue;
    taken.add(id);
    out.push([id, byId.get(id)!]);
    for (const child of children.get(id) ?? []) {
      const left = (waitingOn.get(child) ?? 1) - 1;
      waitingOn.set(child, left);
      if (left === 0) queue.push(child);
    }
  }
  for (const pair of entries) if (!taken.has(pair[0])) out.push(pair);
  return out;
}

export function descendantsInSet(entries: readonly Pair[], seeds: Iterable<string>): Set<string> {
  const children = childrenIndex(entries);
  const seedSet = new Set(seeds);
  const found = new Set<string>();
  const stack = [...seedSet];
  while (stack.length > 0) {
    for (const child of children.get(stack.pop()!) ?? []) {
      if (found.has(child) || seedSet.has(child)) continue;
      found.add(child);
      stack.push(child);
    }
  }
  return found;
}

function planBlocked(entries: readonly Pair[]): Set<string> {
  const held = [...planHeld].filter((id) => dirty.has(id));
  return new Set([...held, ...descendantsInSet(entries, held)]);
}

function blockedSet(entries: readonly Pair[]): Set<string> {
  const blocked = new Set<string>([...failed, ...descendantsInSet(entries, failed)]);
  if (planHeld.size > 0) for (const id of planBlocked(entries)) blocked.add(id);
  const owner = [...ownerHeld].filter((id) => dirty.has(id));
  for (const id of [...owner, ...descendantsInSet(entries, owner)]) blocked.add(id);
  return blocked;
}

function actionable(): Pair[] {
  const entries = [...dirty];
  const blocked = blockedSet(entries);
  return entries.filter(
    ([id, entry]) => !blocked.has(id) && cloudIdOf(entry.wsId) !== null && !host().isWorkspaceGone(entry.wsId) && !heldFromCloud(entry.wsId),
  );
}

function publishPlanWaiting(): void {
  for (const id of [...planHeld]) if (!dirty.has(id)) planHeld.delete(id);
  setPlanWaiting("docs", planHeld.size);
}

function requestBindForQueued(): void {
  for (const entry of dirty.values()) {
    if (entry.op !== "upsert" || bindAsked.has(entry.wsId)) continue;
    if (heldFromCloud(entry.wsId) || cloudIdOf(entry.wsId) !== null) continue;
    bindAsked.add(entry.wsId);
    requestWorkspaceBind(entry.wsId);
  }
}

function finalStatus(pushed: boolean): void {
  publishPlanWaiting();
  const entries = [...dirty];
  const remaining = entries.length - planBlocked(entries).size;
  if (failed.size > 0) setStatus({ phase: "error", pending: dirty.size, lastError: lastFailMsg });
  else if (remaining > 0) {
    setStatus({ phase: "queued", pending: dirty.size, lastError: null });
    requestBindForQueued();
  } else {
    setStatus({ phase: "synced", pending: 0, lastError: null });
    if (pushed) stampLastSynced();
  }
}

// ---- cloud writes

const iso = (ms: number) => new Date(ms).toISOString();

function check(answer: { error: unknown; status: number }): void {
  if (answer.error) throw syncErrorOf(answer.error as { message?: unknown; code?: unknown }, answer.status);
}

export async function ensureWorkspace(workspaceId: string, name: string): Promise<string | null> {
  const cloudId = cloudIdOf(workspaceId);
  if (!cloudId) return null;
  if (isSharedSpace(workspaceId) || ensuredWorkspaces.has(cloudId)) return cloudId;
  const user = currentUserId();
  if (!user) throw new SyncError("not signed in", 401);
  check(await supabase().from("workspaces").upsert({ id: cloudId, owner_id: user, name }));
  ensuredWorkspaces.add(cloudId);
  return cloudId;
}

export async function mintWorkspace(workspaceId: string, name: string): Promise<string> {
  const user = currentUserId();
  if (!user) throw new SyncError("not signed in", 401);
  const cloudId = ulidToUuid(workspaceId);
  check(await supabase().from("workspaces").upsert({ id: cloudId, owner_id: user, name }));
  ensuredWorkspaces.add(cloudId);
  return cloudId;
}

export async function pushWorkspaceName(cloudId: string, name: string): Promise<void> {
  check(await supabase().from("workspaces").update({ name }).eq("id", cloudId));
}

export async function deleteCloudWorkspace(cloudId: string): Promise<void> {
  if (!currentUserId()) throw new SyncError("not signed in", 401);
  check(await supabase().from("workspaces").delete().eq("id", cloudId));
  ensuredWorkspaces.delete(cloudId);
}

function metaOf(meta: Record<string, unknown>): DocMeta {
  const text = (value: unknown) => (typeof value === "string" ? value : null);
  return {
    parentId: text(meta.parentId),
    title: text(meta.title) ?? "",
    icon: text(meta.icon),
    iconSymbol: text(meta.iconSymbol),
    order: typeof meta.order === "number" ? meta.order : 0,
  };
}

/** The row as the cloud holds it after a push, when the cloud kept details other than the ones sent. */
export type KeptRow = Record<string, unknown>;

const KEPT_COLUMNS = "id, workspace_id, parent_id, title, icon, icon_symbol, order, deleted_at, created_at, updated_at, content_updated_at, purged_at, details_at";

function keptOther(kept: KeptRow, meta: DocMeta): boolean {
  return (
    (kept.title ?? "") !== meta.title ||
    (kept.icon ?? null) !== meta.icon ||
    (kept.icon_symbol ?? null) !== (meta.iconSymbol ?? null) ||
    Number(kept.order ?? 0) !== meta.order ||
    (kept.parent_id ?? null) !== (meta.parentId ? ulidToUuid(meta.parentId) : null)
  );
}

export async function pushUpsert(id: string, entry: UpsertEntry, cloudId: string): Promise<{ meta: DocMeta; kept: KeptRow | null }> {
  const stored = await loadYDocVersioned(id);
  // A row that is only wanted to exist is never written over: the cloud's details may be newer.
  if (entry.rowOnly && !stored) return { meta: metaOf(entry as unknown as Record<string, unknown>), kept: null };
  const meta: DocMeta = stored
    ? metaOf(stored.meta)
    : { parentId: entry.parentId, title: entry.title, icon: entry.icon, iconSymbol: entry.iconSymbol, order: entry.order };
  const row: Record<string, unknown> = {
    workspace_id: cloudId,
    parent_id: meta.parentId ? ulidToUuid(meta.parentId) : null,
    title: meta.title,
    icon: meta.icon,
    icon_symbol: meta.iconSymbol ?? null,
    order: meta.order,
    deleted_at: null,
  };
  const madeAt = entry.rowOnly ? null : await detailsMadeAt(id);
  if (madeAt !== null) row.details_at = madeAt;
  let answer;
  if (!stored) {
    answer = await supabase().from("documents").update(row).eq("id", ulidToUuid(id)).select(KEPT_COLUMNS);
    check(answer);
  } else {
    if (stored.createdAt !== null && stored.createdAt !== undefined) row.created_at = iso(stored.createdAt);
    answer = await supabase()
      .from("documents")
      .upsert({ id: ulidToUuid(id), ...row }, entry.rowOnly ? { ignoreDuplicates: true } : undefined)
      .select(KEPT_COLUMNS);
    check(answer);
    try {
      await markCloudRowLanded(id);
    } catch (error) {
      console.warn(`[cloud] ${id}'s row landed but was not recorded:`, error);
    }
    rowLanded(id);
  }
  const answered = ((answer.data ?? []) as KeptRow[])[0] ?? null;
  if (answered) {
    noteCloudTime(typeof answered.details_at === "number" ? answered.details_at : Number(answered.details_at ?? NaN));
    noteCloudTime(Date.parse(String(answered.updated_at ?? "")));
  }
  detailsSettled(id, madeAt);
  // Details made here before the ones the cloud holds lost to them: this computer takes the cloud's.
  const kept = answered && !entry.rowOnly && keptOther(answered, meta) ? answered : null;
  if (kept) console.debug(`[cloud] ${id}: the cloud kept later details than the ones sent`);
  return { meta, kept };
}

export async function pushDelete(id: string): Promise<void> {
  check(await supabase().from("documents").update({ deleted_at: iso(Date.now()) }).eq("id", ulidToUuid(id)));
}

// ---- a pass

const isPermissionish = (error: unknown) =>
  error instanceof SyncError && (error.code === "42501" || error.code === "23503" || error.status === 403);

export async function flush(): Promise<void> {
  if (flushing || isSyncPaused()) return;
  if (!syncEnabled()) {
    setStatus({ phase: "off", pending: 0 });
    return;
  }
  const order = topoOrder(actionable());
  if (order.length === 0) {
    finalStatus(false);
    return;
  }
  flushing = true;
  setStatus({ phase: useSync.getState().phase === "offline" ? "offline" : "syncing", pending: dirty.size });
  let limitMessage: string | null = null;
  let pushed = false;
  const deletedWorkspaces = new Set<string>();
  const toDrop: string[] = [];
  const skip = new Set<string>();
  const skipDescendants = (id: string) => {
    for (const child of descendantsInSet([...dirty], [id])) skip.add(child);
  };
  try {
    for (const [id, entry] of order) {
      if (skip.has(id) || deletedWorkspaces.has(entry.wsId) || dirty.get(id) !== entry) continue;
      try {
        const cloudId = await ensureWorkspace(entry.wsId, entry.wsName);
        if (!cloudId) continue;
        if (entry.op === "delete") {
          await pushDelete(id);
          await docsTrashPushed(id, "trash", null).catch((error) => console.warn(`[cloud] trash of ${id} sent but still marked owed:`, error));
        } else {
          const { meta, kept } = await pushUpsert(id, entry, cloudId);
          if (!entry.rowOnly)
            await docsTrashPushed(id, "restore", meta).catch((error) => console.warn(`[cloud] restore of ${id} sent but still marked owed:`, error));
          if (kept) await import("./realtime").then((live) => live.applyChangedRow(kept, "UPDATE", null)).catch((error) => console.warn(`[cloud] ${id}'s later details were not taken:`, error));
        }
        if (dirty.get(id) === entry) dirty.delete(id);
        fkRetries.delete(id);
        ownerTookIt(id);
        pushed = true;
        setStatus({ phase: "syncing", pending: dirty.size });
      } catch (error) {
        const cloudId = cloudIdOf(entry.wsId);
        if (isWorkspaceDeleted(error) || (isPermissionish(error) && cloudId && (await workspaceGoneOnRewrite(entry, cloudId)))) {
          deletedWorkspaces.add(entry.wsId);
          dropQueuedFor(entry.wsId);
          continue;
        }
        if (isDeletedPermanently(error)) {
          if (dirty.get(id) === entry) dirty.delete(id);
          fkRetries.delete(id);
          toDrop.push(id);
          continue;
        }
        if (limitRefusal(error) === "limit") {
          limitMessage = (error as Error).message;
          break;
        }
        if (isSharedSpace(entry.wsId) && ownerDocsRefusal(error)) {
          ownerHeld.add(id);
          skipDescendants(id);
          const owner = sharesOfSpace(entry.wsId)[0]?.ownerId ?? "";
          holdForOwner(id, id, owner, () => {
            ownerHeld.delete(id);
            retryDocsNow();
          }, "page");
          continue;
        }
        if (planRefusal(error) === "docs") {
          planHeld.add(id);
          skipDescendants(id);
          notePlanRefused();
          continue;
        }
        const message = error instanceof Error ? error.message : String(error);
        if (classify(error) === "transient") {
          if (error instanceof SyncError && error.code === "23503") {
            const count = (fkRetries.get(id) ?? 0) + 1;
            if (count >= MAX_FK_RETRIES) {
              failed.add(id);
              lastFailMsg = message;
              fkRetries.delete(id);
            } else fkRetries.set(id, count);
          }
          throw error;
        }
        const status = (error as { status?: unknown }).status;
        if (sharedAccess(id) !== null && (status === 403 || (error as { code?: unknown }).code === "42501")) {
          failed.add(id);
          lastFailMsg = message;
          skipDescendants(id);
          void sharingPort().sharedRefused(id).catch(() => {});
          continue;
        }
        if (status === 401 || status === 403) throw error;
        failed.add(id);
        lastFailMsg = message;
        skipDescendants(id);
      }
    }
    if (limitMessage === null) {
      backoffMs = 0;
      limitTries = 0;
    }
    for (const workspaceId of deletedWorkspaces) await host().workspaceDeletedElsewhere(workspaceId).catch(() => {});
    if (toDrop.length > 0) await host().dropGoneDocs(toDrop).catch(() => {});
    if (pushed) void import("../versions/cloudVersions").then((versions) => versions.triggerVersionPush()).catch(() => {});
    if (limitMessage !== null) {
      backoffMs = limitWaitMs(limitTries, random);
      limitTries += 1;
      console.info(`[cloud] write limit (${limitMessage}); trying again in ${Math.round(backoffMs / 1000)} s`);
      setStatus({ phase: "syncing", pending: dirty.size, lastError: null });
      flushing = false;
      limitWaiting = true;
      replaceTimer(backoffMs);
      limitWaiting = true;
      return;
    }
    flushing = false;
    if (actionable().length > 0) {
      scheduleFlush(FLUSH_DEBOUNCE);
      return;
    }
    finalStatus(pushed);
  } catch (error) {
    flushing = false;
    const message = error instanceof Error ? error.message : String(error);
    if (classify(error) === "permanent") {
      setStatus({ phase: "error", pending: dirty.size, lastError: message });
      return;
    }
    backoffMs = backoffMs === 0 ? BACKOFF_BASE : Math.min(BACKOFF_CAP, backoffMs * 2);
    setStatus({ phase: "offline", pending: dirty.size, lastError: message });
    replaceTimer(backoffMs + random() * backoffMs * 0.25);
  } finally {
    flushing = false;
  }
}

/** After a refusal that may mean the workspace is gone: write its row again and see. */
async function workspaceGoneOnRewrite(entry: Entry, cloudId: string): Promise<boolean> {
  if (!ensuredWorkspaces.has(cloudId)) return false;
  ensuredWorkspaces.delete(cloudId);
  try {
    await ensureWorkspace(entry.wsId, entry.wsName);
    return false;
  } catch (error) {
    return isWorkspaceDeleted(error);
  }
}

// ---- seeding

async function seed(workspaceId: string, pages: readonly HostPage[], trashNeedsCloudId: boolean, trashWarning: string): Promise<void> {
  const workspace = workspaceNamed(workspaceId)!;
  if (pages.length > 0) {
    // Unsent content needs its page's row in the cloud, not this computer's details: those are
    // owed only when changed here, and then listed with the trash debt below.
    const unsynced = new Set(await ydocListUnsynced());
    for (const page of pages) {
      if (unsynced.has(page.id) && mayWrite(page.id) && !dirty.has(page.id)) dirty.set(page.id, { ...upsertFrom(page, workspace), rowOnly: true });
    }
  }
  if (!trashNeedsCloudId || workspace.cloudId) {
    try {
      for (const owed of await docsTrashOwed(workspaceId)) {
        const queued = dirty.get(owed.id);
        if ((queued && !(queued.op === "upsert" && queued.rowOnly)) || !mayWrite(owed.id)) continue;
        dirty.set(owed.id, owed.owed === "trash" ? { op: "delete", wsId: workspace.id, wsName: workspace.name } : upsertFrom(owed, workspace));
      }
    } catch (error) {
      console.warn(trashWarning, error);
    }
  }
  publishPending();
  scheduleFlush(0);
}

export async function syncActiveWorkspace(): Promise<void> {
  const open = host().openWorkspaceId();
  if (!open || !usable(open)) return;
  await seed(open, host().pagesOfOpen(), true, "[cloud] could not list the Trash and Restore still owed:");
  void import("./purge").then((purge) => purge.triggerPurgeFlush()).catch(() => {});
}

export async function syncSharedSpace(space: string): Promise<void> {
  if (!syncEnabled() || !isSharedSpace(space) || !workspaceNamed(space)) return;
  await seed(space, await host().listPages(space), false, "[cloud] a shared space's owed Trash was not listed:");
}

export function resetSync(): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  backoffMs = 0;
  limitTries = 0;
  limitWaiting = false;
  ensuredWorkspaces.clear();
  failed.clear();
  fkRetries.clear();
  planHeld.clear();
  ownerHeld.clear();
  bindAsked.clear();
  resetOwnerFull();
  lastFailMsg = null;
  clearLastSynced();
  setStatus({ phase: "off", pending: 0, lastError: null });
}

let loaded = false;
/** Registers the queue's wake, plan retry and "online" retry; once. */
export function initPushQueue(): void {
  if (loaded) return;
  loaded = true;
  registerWake("docs", wakeDocs);
  registerPlanRetry("docs", retryPlanHeldDocs);
  registerTeardown("details clock", resetDetailsClock);
  if (typeof window !== "undefined") window.addEventListener("online", retryDocsNow);
}
initPushQueue();

/** Tests only. */
export function resetPushQueueForTests(options: { random?: () => number } = {}): void {
  resetSync();
  dirty.clear();
  flushing = false;
  random = options.random ?? Math.random;
  heldFromCloud = () => false;
  resetDetailsClock();
}

export const pushQueueState = () => ({ backoffMs, limitTries, limitWaiting, failed: [...failed], planHeld: [...planHeld], ownerHeld: [...ownerHeld], scheduled: retryTimer !== null });
