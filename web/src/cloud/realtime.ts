// The live channel of the open workspace: short notices from the cloud (a page's log grew, a
// page's row changed, search text changed, the workspace was deleted), acted on at once.
import { create } from "zustand";
import type { RealtimeChannel } from "@supabase/supabase-js";
import { docsUpsertCloudMeta } from "../commands/cloud";
import { sessionEndedElsewhere, useAuthState } from "../vault/authStore";
import { useWorkspaces } from "../vault/workspaces";
import { isSyncPaused, supabase, syncEnabled } from "./client";
import { rejoinsOnItsOwn } from "./channelRejoin";
import { classify } from "./errors";
import { host, openPage } from "./host";
import { uuidToUlid } from "../vault/cloudIds";
import { onDoorbell } from "./plan";
import { schedulePull } from "./pull";
import { timeOf, orderOf } from "./tree";
import { noteCloudTime } from "./detailsClock";

export type RealtimeStatus = "off" | "connecting" | "live" | "offline" | "error";
export const useRealtime = create<{ status: RealtimeStatus }>()(() => ({ status: "off" }));
const setStatus = (status: RealtimeStatus) => {
  if (useRealtime.getState().status !== status) useRealtime.setState({ status });
};

export const RECONNECT_BASE_MS = 1000;
export const RECONNECT_CAP_MS = 15_000;
export const DOC_CHANGE_COLUMNS = [
  "id",
  "workspace_id",
  "parent_id",
  "title",
  "icon",
  "icon_symbol",
  "order",
  "deleted_at",
  "created_at",
  "updated_at",
  "content_updated_at",
  "purged_at",
] as const;

let channel: RealtimeChannel | null = null;
let currentCloudId: string | null = null;
// Each subscription's number: the end of an older channel's answer (even of the same workspace, and
// however late) acts on nothing.
let generation = 0;
let delay = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let started = false;
let random: () => number = Math.random;

function wantedCloudId(): string | null {
  if (!syncEnabled()) return null;
  const active = host().activeWorkspaceId();
  if (!active || host().isWorkspaceGone(active)) return null;
  return (
    host()
      .workspaces()
      .find((workspace) => workspace.id === active)?.cloudId ?? null
  );
}

function closeChannel(): void {
  const open = channel;
  channel = null;
  if (open) void Promise.resolve(supabase().removeChannel(open)).catch(() => {});
}

function dropTimer(): void {
  if (timer) clearTimeout(timer);
  timer = null;
}

export function reconcile(): void {
  const wanted = wantedCloudId();
  if (wanted === currentCloudId) {
    if (wanted === null) setStatus("off");
    return;
  }
  if (wanted === null) {
    closeChannel();
    currentCloudId = null;
    delay = 0;
    dropTimer();
    setStatus("off");
    return;
  }
  void subscribe(wanted);
}

async function subscribe(cloudId: string): Promise<void> {
  const mine = ++generation;
  const current = () => generation === mine && currentCloudId === cloudId;
  closeChannel();
  dropTimer();
  currentCloudId = cloudId;
  setStatus("connecting");
  try {
    const token = useAuthState.getState().session?.accessToken;
    if (token) await supabase().realtime.setAuth(token);
  } catch {
    // The channel's own answer says whether the token was good.
  }
  if (!current()) return;
  channel = supabase()
    .channel(`ws:${cloudId}`, { config: { private: true } })
    .on("broadcast", { event: "upd" }, ({ payload }) => current() && onUpd(payload))
    .on("broadcast", { event: "doc" }, ({ payload }) => current() && onDoc(cloudId, payload))
    .on("broadcast", { event: "txt" }, () => current() && !isSyncPaused() && host().scheduleSearchTextPull())
    .on("broadcast", { event: "gone" }, () => current() && void checkGone(cloudId))
    .on("broadcast", { event: "session" }, sessionEndedElsewhere)
    .subscribe((status, error) => {
      console.debug(`[live] ws:${cloudId} ${status}${current() ? "" : " (left)"}`);
      if (!current()) return;
      if (status === "SUBSCRIBED") {
        delay = 0;
        dropTimer();
        setStatus("live");
        void import("./catchup").then((catchup) => catchup.triggerCatchUp()).catch(() => {});
      } else if (status === "CLOSED") {
        // Only the service closes a channel still ours (our own removals are no longer current):
        // join again, so live notices do not stop while the status says live.
        scheduleReconnect(cloudId);
      } else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") {
        void (async () => {
          if (status === "CHANNEL_ERROR") await checkGone(cloudId);
          if (!current()) return;
          if (error && classify(error) === "permanent") {
            setStatus("error");
            return;
          }
          scheduleReconnect(cloudId);
        })();
      }
    });
}

async function checkGone(cloudId: string): Promise<void> {
  const purge = await import("./purge");
  await purge.checkDeletedWorkspaces([cloudId]).catch(() => {});
}

function scheduleReconnect(cloudId: string): void {
  setStatus("offline");
  if (timer) return;
  delay = delay === 0 ? RECONNECT_BASE_MS : Math.min(RECONNECT_CAP_MS, delay * 2);
  timer = setTimeout(() => {
    timer = null;
    if (wantedCloudId() !== cloudId) reconcile();
    else if (rejoinsOnItsOwn(channel)) scheduleReconnect(cloudId);
    else void subscribe(cloudId);
  }, delay + random() * delay * 0.25);
}

export function retryRealtimeNow(): void {
  if (!syncEnabled()) return;
  delay = 0;
  if (currentCloudId !== null && wantedCloudId() === currentCloudId && useRealtime.getState().status === "offline") {
    if (rejoinsOnItsOwn(channel)) return;
    dropTimer();
    void subscribe(currentCloudId);
    return;
  }
  reconcile();
}

export function resetRealtime(): void {
  closeChannel();
  currentCloudId = null;
  delay = 0;
  dropTimer();
  setStatus("off");
}

// ---- notices

function onUpd(payload: unknown): void {
  const { d, s } = (payload ?? {}) as { d?: unknown; s?: unknown };
  if (isSyncPaused() || typeof d !== "string") return;
  let page: string;
  try {
    page = uuidToUlid(d);
  } catch {
    return;
  }
  const seq = s === undefined || s === null || s === "" ? undefined : Number(s);
  console.debug(`[live] upd ${page} ${String(s)}`);
  schedulePull(page, seq !== undefined && Number.isFinite(seq) ? seq : undefined);
}

type ChangedRow = Record<string, unknown>;

async function readRow(id: string): Promise<ChangedRow | null> {
  try {
    const { data, error } = await supabase().from("documents").select([...DOC_CHANGE_COLUMNS, "details_at"].join(", ")).eq("id", id).maybeSingle();
    return error || !data ? null : (data as unknown as ChangedRow);
  } catch {
    return null;
  }
}

function onDoc(cloudId: string, payload: unknown): void {
  onDoorbell();
  const { d } = (payload ?? {}) as { d?: unknown };
  if (isSyncPaused() || typeof d !== "string") return;
  void (async () => {
    const row = await readRow(d);
    if (!row) {
      console.debug(`[live] doorbell for ${d}: metadata not read — left to catch-up`);
      return;
    }
    if (currentCloudId !== cloudId) return;
    await applyChangedRow(row, "UPDATE", cloudId);
  })();
}

/** Applies one changed page row of the open workspace; exported for the tests and debug hooks. */
export async function applyChangedRow(input: ChangedRow, event: string, cloudId: string | null = currentCloudId): Promise<void> {
  let row = input;
  if (typeof row.id !== "string" || typeof row.workspace_id !== "string") return;
  if (DOC_CHANGE_COLUMNS.some((column) => !(column in row))) {
    const full = await readRow(row.id as string);
    if (!full || full.workspace_id !== row.workspace_id) {
      console.debug(`[live] cut-down change for ${String(row.id)}: metadata not fetched — left to catch-up`);
      return;
    }
    row = full;
  }
  if (cloudId !== null && currentCloudId !== cloudId) return;
  const id = uuidToUlid(row.id as string);
  const workspaceId = uuidToUlid(row.workspace_id as string);
  if (host().openWorkspaceId() !== workspaceId) return;
  if (row.purged_at) {
    const dropped = await host().dropGoneDocs([id]);
    console.debug(`[live] ${event} doc=${id} purged${dropped.length > 0 ? " — dropped here" : " — nothing to drop here"}`);
    return;
  }
  const { owedPurgeIds } = await import("./purge");
  if ((await owedPurgeIds()).has(id)) return;
  noteCloudTime(Number(row.details_at ?? NaN));
  noteCloudTime(timeOf(row.updated_at));
  const deletedAt = timeOf(row.deleted_at);
  const tombstone = deletedAt !== null;
  let parentId = typeof row.parent_id === "string" ? uuidToUlid(row.parent_id) : null;
  if (!tombstone && parentId !== null && !openPage(parentId)) parentId = null;
  const title = typeof row.title === "string" ? row.title : "";
  const icon = typeof row.icon === "string" ? row.icon : null;
  const iconSymbol = typeof row.icon_symbol === "string" ? row.icon_symbol : null;
  const order = orderOf(row.order);
  const mine = openPage(id);
  const echo =
    !tombstone &&
    !!mine &&
    mine.title === title &&
    mine.icon === icon &&
    (mine.iconSymbol ?? null) === iconSymbol &&
    mine.parentId === parentId &&
    mine.order === order;
  let applied: boolean;
  try {
    applied = await docsUpsertCloudMeta(id, workspaceId, parentId, title, icon, iconSymbol, order, deletedAt, timeOf(row.updated_at), timeOf(row.created_at));
  } catch (error) {
    console.warn(`[live] apply failed for ${id}:`, error);
    return;
  }
  const verdict = applied ? (echo ? "own/no-op echo" : "applied") : "skipped (LWW/dirty)";
  console.debug(`[live] ${event} doc=${id} ${verdict}${tombstone ? " [tombstone]" : ""}`);
  if (!applied || echo) return;
  await host().reloadDocuments();
  const selected = host().selectedId();
  if (tombstone && selected === id) host().setExternallyDeleted(id);
  else if (!tombstone && markedDeleted() === id) host().setExternallyDeleted(null);
  if (!tombstone && selected === id) host().refreshOpenDocMeta();
}

let markedDeleted: () => string | null = () => null;
/** The page marked deleted elsewhere, as the workspace view knows it. */
export function setMarkedDeletedReader(reader: () => string | null): void {
  markedDeleted = reader;
}

export function initCloudRealtime(): void {
  if (started) return;
  started = true;
  useAuthState.subscribe(() => reconcile());
  useWorkspaces.subscribe(() => reconcile());
  reconcile();
  if (typeof window !== "undefined") window.addEventListener("online", retryRealtimeNow);
}

/** Tests only. */
export function resetRealtimeForTests(options: { random?: () => number } = {}): void {
  resetRealtime();
  random = options.random ?? Math.random;
}
export const realtimeState = () => ({ currentCloudId, delay, timer: timer !== null });
