// Pages other accounts share with the user: which roots are shared, their spaces' rows and
// content, live channels, and the ending of shares that vanished.
import type { RealtimeChannel } from "@supabase/supabase-js";
import { cloudCursors, docDropGone, docsKnownToCloud, docsUpsertCloudMetaBatch } from "../commands/cloud";
import { dataDir } from "../commands/store";
import { removeDirAll } from "../commands/files";
import type { CloudMetaRow, Share } from "../commands/records";
import { currentUserId, sessionEndedElsewhere, useAuthState } from "../vault/authStore";
import { isSupabaseConfigured } from "../cloud/config";
import { isSyncPaused, registerWake, supabase } from "../cloud/client";
import { classify, PAGE_ROWS, readAllRows, syncErrorOf } from "../cloud/errors";
import { host, openPage } from "../cloud/host";
import { rejoinsOnItsOwn } from "../cloud/channelRejoin";
import { ulidToUuid, uuidToUlid } from "../vault/cloudIds";
import { notePageAuthors } from "../cloud/authors";
import { useFlags } from "../cloud/flags";
import { behindCloud, pullDoc, schedulePull } from "../cloud/pull";
import { dropQueuedDocs, syncSharedSpace } from "../cloud/pushQueue";
import { timeOf, orderOf, type CloudPageRow } from "../cloud/tree";
import {
  noteCreatedBy,
  planShares,
  refreshAccess,
  sharedAccess,
  sharedSpacePrune,
  sharesForget,
  sharesList,
  sharesMarkEnding,
  sharesPut,
  setAccessEnded,
  useShares,
  type CloudRoot,
  type EndingReason,
} from "../cloud/access";
import { initOwnerShares, ownerSharesHeld as ownerListHeld, ownerSharesSnapshot, refreshOwnerShares, setOwnerSharesWiring, subscribeOwnerShares } from "./ownerShares";
import { ownerSharesChanged, setOwnerSharesReader } from "./questions";
import { sharingOn } from "./sharedMark";

export const COLUMNS = "id, parent_id, title, icon, icon_symbol, order, updated_at, deleted_at, created_at, purged_at, created_by, content_updated_by";
export const BACKOFF_BASE = 1000;
export const BACKOFF_CAP = 60_000;
const CHANNEL_BACKOFF_CAP = 15_000;

const hints = { left: new Set<string>(), removed: new Set<string>(), touched: new Set<string>() };
export const sharedStats = { passes: 0, added: 0, ended: 0, dropped: 0, lastError: null as string | null };
let running = false;
let rerun = false;
let backoffMs = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let triggerTimer: ReturnType<typeof setTimeout> | null = null;
let meChannel: { uid: string; channel: RealtimeChannel } | null = null;
const shareChannels = new Map<string, RealtimeChannel>();
let channelTimer: ReturnType<typeof setTimeout> | null = null;
let channelBackoff = 0;
let initialized = false;
let ownerSharesHeld: () => boolean = () => false;
let refreshOwnerSide: () => void = () => {};

/** The owner side (the user's own shares) plugs in here when it starts. */
export function setOwnerSide(side: { held: () => boolean; refresh: () => void }): void {
  ownerSharesHeld = side.held;
  refreshOwnerSide = side.refresh;
}

export { sharingOn };
const signedInUid = () => (useAuthState.getState().status === "signedIn" ? currentUserId() : null);
export const sharingEnabled = (): boolean => isSupabaseConfigured() && signedInUid() !== null && !isSyncPaused();

export function toRoots(rows: unknown): CloudRoot[] {
  const roots: CloudRoot[] = [];
  for (const row of Array.isArray(rows) ? (rows as Record<string, unknown>[]) : []) {
    if (row.role !== "view" && row.role !== "edit") continue;
    let rootId: string;
    try {
      rootId = uuidToUlid(String(row.root_id));
    } catch {
      continue;
    }
    roots.push({
      rootId,
      role: row.role,
      ownerId: String(row.owner_id ?? ""),
      ownerName: typeof row.owner_name === "string" ? row.owner_name : null,
      ownerEmail: typeof row.owner_email === "string" ? row.owner_email : null,
      title: typeof row.title === "string" ? row.title : null,
      sharedAt: timeOf(row.shared_at),
    });
  }
  return roots;
}

export function toMetaRow(row: CloudPageRow, space: string): CloudMetaRow {
  return {
    id: uuidToUlid(row.id),
    workspaceId: space,
    parentId: row.parent_id ? uuidToUlid(row.parent_id) : null,
    title: row.title ?? "",
    icon: row.icon ?? null,
    iconSymbol: row.icon_symbol ?? null,
    order: orderOf(row.order),
    deletedAt: timeOf(row.deleted_at),
    cloudMetaAt: timeOf(row.updated_at),
    createdAt: timeOf(row.created_at),
  };
}

function noteMakers(rows: readonly CloudPageRow[]): void {
  const pairs: [string, string | null][] = [];
  for (const row of rows) {
    try {
      pairs.push([uuidToUlid(row.id), row.created_by ?? null]);
    } catch {
      // Left out of the makers.
    }
  }
  noteCreatedBy(pairs);
  notePageAuthors(rows);
}

async function hasAccess(page: string): Promise<boolean | null> {
  try {
    const { data, error } = await supabase().rpc("page_role", { p_page: ulidToUuid(page) });
    return error ? null : data !== null && data !== undefined;
  } catch {
    return null;
  }
}

const spaceDir = async (space: string) => `${(await dataDir()).replace(/[/\\]+$/, "")}/workspaces/${space}`;

async function removePageFiles(space: string, ids: readonly string[]): Promise<void> {
  const dir = await spaceDir(space).catch(() => null);
  if (!dir) return;
  for (const id of ids) {
    await removeDirAll(`${dir}/attachments/${id}`).catch(() => {});
    await removeDirAll(`${dir}/files/${id}`).catch(() => {});
  }
}

// ---- reconcile pass

export async function reconcileShares(): Promise<void> {
  if (running) {
    rerun = true;
    return;
  }
  running = true;
  try {
    await refreshAccess();
    if (useShares.getState().shares.some((share) => share.ending !== null)) await finishEndings();
    if (!sharingEnabled()) return;
    const flag = sharingOn();
    if (!flag && useShares.getState().shares.length === 0) {
      await syncChannels();
      return;
    }
    sharedStats.passes += 1;
    const answer = await supabase().rpc("shared_with_me");
    if (answer.error) throw syncErrorOf(answer.error, answer.status);
    const roots = toRoots(answer.data);
    const stored = useShares.getState().shares;
    let plan = planShares(stored, roots, hints);
    if (plan.end.some((ending) => ending.reason !== "left")) {
      const gone = await ownerGoneRoots();
      if (gone.size > 0) plan = planShares(stored, roots, { ...hints, ownerGone: gone });
    }
    for (const ending of plan.end) await endShare(ending.rootId, ending.reason);
    if (flag) {
      await addRoots(plan.add);
      if (plan.update.length > 0) await sharesPut(plan.update);
    }
    await finishEndings();
    await refreshAccess();
    if (flag) {
      const spaces = [...new Set(useShares.getState().shares.filter((share) => share.ending === null).map((share) => share.space))];
      for (const space of spaces) await pullSpace(space);
    }
    await syncChannels();
    backoffMs = 0;
    sharedStats.lastError = null;
  } catch (error) {
    sharedStats.lastError = error instanceof Error ? error.message : String(error);
    if (classify(error) === "transient") scheduleRetry();
    else console.warn("[shares] the shared pages were not brought up to date:", error);
  } finally {
    running = false;
    if (rerun) {
      rerun = false;
      setTimeout(() => void reconcileShares(), 0);
    }
  }
}

async function ownerGoneRoots(): Promise<Set<string>> {
  try {
    const { data, error } = await supabase().rpc("share_endings_mine");
    if (error) return new Set();
    const gone = new Set<string>();
    for (const row of (data ?? []) as { root_id?: unknown; reason?: unknown }[]) {
      if (row.reason !== "owner_gone") continue;
      try {
        gone.add(uuidToUlid(String(row.root_id)));
      } catch {
        // Not a page id.
      }
    }
    return gone;
  } catch {
    return new Set();
  }
}

function scheduleRetry(): void {
  if (retryTimer) return;
  backoffMs = backoffMs === 0 ? BACKOFF_BASE : Math.min(BACKOFF_CAP, backoffMs * 2);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void reconcileShares();
  }, backoffMs + Math.random() * backoffMs * 0.25);
}

export function triggerShares(delay = 300): void {
  if (triggerTimer) clearTimeout(triggerTimer);
  triggerTimer = setTimeout(() => {
    triggerTimer = null;
    void reconcileShares();
  }, delay);
}

async function addRoots(roots: readonly CloudRoot[]): Promise<void> {
  if (roots.length === 0) return;
  const { data, error, status } = await supabase()
    .from("documents")
    .select("id, workspace_id")
    .in("id", roots.map((root) => ulidToUuid(root.rootId)));
  if (error) throw syncErrorOf(error, status);
  const spaceOf = new Map(((data ?? []) as { id: string; workspace_id: string }[]).map((row) => [uuidToUlid(row.id), row.workspace_id]));
  const own = new Set(host().workspaces().map((workspace) => workspace.id));
  const rows: Share[] = [];
  for (const root of roots) {
    const spaceCloud = spaceOf.get(root.rootId);
    if (!spaceCloud) continue;
    const space = uuidToUlid(spaceCloud);
    if (own.has(space)) continue;
    rows.push({ ...root, space, spaceCloud, ending: null, endingUnsent: false });
  }
  if (rows.length === 0) return;
  await sharesPut(rows);
  sharedStats.added += rows.length;
}

export async function endShare(rootId: string, reason: EndingReason): Promise<void> {
  await sharesMarkEnding(rootId, reason);
  sharedStats.ended += 1;
  await refreshAccess();
}

export async function finishEndings(): Promise<void> {
  const ending = (await sharesList()).filter((share) => share.ending !== null);
  const spaces = [...new Set(ending.map((share) => share.space))];
  for (const space of spaces) {
    const first = ending.find((share) => share.space === space)!;
    const selected = host().selectedId();
    if (selected && useShares.getState().spaceOfDoc.get(selected) === space) {
      const access = sharedAccess(selected);
      if (access === "none" || access === null) closeIfOpen([selected], { reason: first.ending!, rootId: first.rootId, unsent: first.endingUnsent });
    }
    const pagesBefore = (await host().listPages(space).catch(() => [])).map((page) => page.id);
    const pruned = await sharedSpacePrune(space);
    const remaining = new Set((await host().listPages(space).catch(() => [])).map((page) => page.id));
    const dropped = pagesBefore.filter((id) => !remaining.has(id));
    dropQueuedDocs(dropped);
    sharedStats.dropped += pruned.dropped;
    const note = useShares.getState().accessEnded;
    if (note && pruned.unsent > 0 && (dropped.includes(note.docId) || pruned.remaining === 0)) setAccessEnded({ ...note, unsent: true });
    if (pruned.remaining === 0) {
      await removeDirAll(await spaceDir(space)).catch(() => {});
    } else await removePageFiles(space, dropped);
    for (const share of ending.filter((candidate) => candidate.space === space)) {
      await sharesForget(share.rootId);
      hints.left.delete(share.rootId);
      hints.removed.delete(share.rootId);
      hints.touched.delete(share.rootId);
    }
    await refreshAccess();
    if (host().openWorkspaceId() === space) {
      if (pruned.remaining === 0) await leaveSpace();
      else await host().reloadDocuments();
    }
  }
}

async function leaveSpace(): Promise<void> {
  const active = host().activeWorkspaceId();
  if (active) await host().openWorkspace(active);
  await host().selectDoc(null);
}

export function closeIfOpen(ids: readonly string[], info: { reason: string; rootId?: string | null; unsent: boolean }): void {
  const selected = host().selectedId();
  if (!selected || !ids.includes(selected)) return;
  const share = useShares.getState().shares.find((candidate) => candidate.rootId === info.rootId);
  const page = openPage(selected);
  setAccessEnded({
    docId: selected,
    rootId: info.rootId ?? selected,
    reason: info.reason,
    unsent: info.unsent,
    ownerName: share?.ownerName ?? null,
    title: page?.title || share?.title || null,
  });
  void host().selectDoc(null);
}

async function readSpaceRows(spaceCloud: string, columns: string, liveOnly: boolean) {
  return readAllRows<CloudPageRow & { log_seq?: unknown }>((after) => {
    let query = supabase().from("documents").select(columns).eq("workspace_id", spaceCloud);
    if (liveOnly) query = query.is("deleted_at", null);
    if (after !== undefined) query = query.gt("id", after);
    return query.order("id", { ascending: true }).limit(PAGE_ROWS) as unknown as PromiseLike<{ data: CloudPageRow[] | null; error: unknown; status: number }>;
  });
}

export async function pullSpace(space: string): Promise<void> {
  const share = useShares.getState().shares.find((candidate) => candidate.space === space && candidate.ending === null);
  if (!share) return;
  const read = await readSpaceRows(share.spaceCloud, COLUMNS, false);
  if (read.error) throw syncErrorOf(read.error as { message?: unknown }, read.status);
  const rows = read.data ?? [];
  noteMakers(rows);
  const meta: CloudMetaRow[] = [];
  for (const row of rows) {
    if (row.purged_at) continue;
    try {
      meta.push(toMetaRow(row, space));
    } catch (error) {
      console.warn(`[shares] skipped a page (${row.id}):`, error);
    }
  }
  const outcomes = await docsUpsertCloudMetaBatch(meta);
  outcomes.forEach((outcome, index) => outcome.error && console.warn(`[shares] skipped a page (${meta[index]!.id}): ${outcome.error}`));
  const listed = new Set(meta.map((row) => row.id));
  const gone: string[] = [];
  for (const id of await docsKnownToCloud(space).catch(() => [] as string[])) {
    if (listed.has(id)) continue;
    if ((await hasAccess(id)) === false) gone.push(id);
  }
  await dropPages(space, gone);
  await refreshAccess();
  host().markTreePulled(space);
  host().treeLoaded(space);
  if (host().openWorkspaceId() === space) await host().reloadDocuments();
  void syncSharedSpace(space).catch(() => {});
  if (host().openWorkspaceId() === space) host().searchTextOnCatchUp();
  await catchUpSpace(share);
}

async function catchUpSpace(share: Share): Promise<void> {
  try {
    const cursors = await cloudCursors(share.space);
    if (cursors.length === 0) return;
    const local = new Map(cursors.map((cursor) => [cursor.id, cursor.seq]));
    const heads = await readSpaceRows(share.spaceCloud, "id, log_seq", true);
    if (heads.error) return;
    for (const row of heads.data ?? []) {
      const id = uuidToUlid(row.id);
      if (local.has(id) && behindCloud(local.get(id) ?? null, Number(row.log_seq ?? 0))) await pullDoc(id).catch(() => {});
    }
  } catch {
    // The next pass catches up again.
  }
}

export async function dropPages(space: string, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  closeIfOpen(ids, { reason: "removed", rootId: null, unsent: false });
  dropQueuedDocs(ids);
  for (const id of ids) {
    try {
      if ((await docDropGone(id)).dropped) {
        sharedStats.dropped += 1;
        await removePageFiles(space, [id]);
      }
    } catch (error) {
      console.warn(`[shares] ${id} was not removed this time:`, error);
    }
  }
}

// ---- channels

function teardownChannels(): void {
  const client = supabase();
  if (meChannel) void Promise.resolve(client.removeChannel(meChannel.channel)).catch(() => {});
  meChannel = null;
  for (const channel of shareChannels.values()) void Promise.resolve(client.removeChannel(channel)).catch(() => {});
  shareChannels.clear();
}

function onStatus(status: string): void {
  if (status === "SUBSCRIBED") channelBackoff = 0;
  else if ((status === "CHANNEL_ERROR" || status === "TIMED_OUT") && !channelTimer) retryChannels();
}

function retryChannels(): void {
  channelBackoff = channelBackoff === 0 ? 1000 : Math.min(CHANNEL_BACKOFF_CAP, channelBackoff * 2);
  channelTimer = setTimeout(() => {
    channelTimer = null;
    const channels = [...(meChannel ? [meChannel.channel] : []), ...shareChannels.values()];
    if (channels.some(rejoinsOnItsOwn)) return retryChannels();
    if (channels.length > 0 && channels.every((channel) => channel.state === "joined")) return;
    teardownChannels();
    void syncChannels();
  }, channelBackoff + Math.random() * channelBackoff * 0.25);
}

export async function syncChannels(): Promise<void> {
  const uid = signedInUid();
  const shares = useShares.getState().shares;
  if (!sharingEnabled() || !uid || (!sharingOn() && shares.length === 0 && !ownerSharesHeld())) {
    teardownChannels();
    return;
  }
  try {
    const token = useAuthState.getState().session?.accessToken;
    if (token) await supabase().realtime.setAuth(token);
  } catch {
    // The channels answer for the token.
  }
  if (signedInUid() !== uid) return;
  if (!meChannel || meChannel.uid !== uid) {
    if (meChannel) void Promise.resolve(supabase().removeChannel(meChannel.channel)).catch(() => {});
    const channel = supabase()
      .channel(`me:${uid}`, { config: { private: true } })
      .on("broadcast", { event: "share" }, ({ payload }) => {
        const { r, a } = (payload ?? {}) as { r?: unknown; a?: unknown };
        if (typeof r === "string" && (a === null || a === undefined)) {
          try {
            hints.removed.add(uuidToUlid(r));
          } catch {
            // Not a page id.
          }
        }
        triggerShares(300);
      })
      .on("broadcast", { event: "owned" }, () => refreshOwnerSide())
      .on("broadcast", { event: "session" }, sessionEndedElsewhere)
      .subscribe((status) => {
        onStatus(status);
        if (status === "SUBSCRIBED") {
          triggerShares(300);
          refreshOwnerSide();
        }
      });
    meChannel = { uid, channel };
  }
  const live = new Set(shares.filter((share) => share.ending === null).map((share) => share.rootId));
  for (const [root, channel] of shareChannels) {
    if (live.has(root)) continue;
    void Promise.resolve(supabase().removeChannel(channel)).catch(() => {});
    shareChannels.delete(root);
  }
  for (const root of live) {
    if (shareChannels.has(root)) continue;
    const channel = supabase()
      .channel(`share:${ulidToUuid(root)}`, { config: { private: true } })
      .on("broadcast", { event: "upd" }, ({ payload }) => {
        const { d, s } = (payload ?? {}) as { d?: unknown; s?: unknown };
        if (typeof d !== "string" || isSyncPaused()) return;
        const seq = s === undefined || s === null ? undefined : Number(s);
        schedulePull(uuidToUlid(d), seq !== undefined && Number.isFinite(seq) ? seq : undefined);
      })
      .on("broadcast", { event: "doc" }, ({ payload }) => void onSharedMeta(root, payload).catch(() => {}))
      .subscribe(onStatus);
    shareChannels.set(root, channel);
  }
}

export async function onSharedMeta(root: string, payload: unknown): Promise<void> {
  const { d } = (payload ?? {}) as { d?: unknown };
  if (typeof d !== "string" || isSyncPaused()) return;
  const page = uuidToUlid(d);
  if (page === root) hints.touched.add(root);
  const share = useShares.getState().shares.find((candidate) => candidate.rootId === root && candidate.ending === null);
  if (!share) return;
  const { data, error } = await supabase().from("documents").select(COLUMNS).eq("id", d).maybeSingle();
  if (error) return;
  const row = data as CloudPageRow | null;
  if (row && !row.purged_at) {
    noteMakers([row]);
    await docsUpsertCloudMetaBatch([toMetaRow(row, share.space)]);
    await refreshAccess();
    if (host().openWorkspaceId() === share.space) await host().reloadDocuments();
    host().refreshOpenDocMeta();
    return;
  }
  if (page === root) {
    triggerShares(0);
    return;
  }
  if ((await hasAccess(page)) === false) {
    const pages = await host().listPages(share.space).catch(() => []);
    const subtree = [page];
    for (let index = 0; index < subtree.length; index++) {
      for (const candidate of pages) if (candidate.parentId === subtree[index] && !subtree.includes(candidate.id)) subtree.push(candidate.id);
    }
    await dropPages(share.space, subtree);
    await refreshAccess();
    if (host().openWorkspaceId() === share.space) await host().reloadDocuments();
  }
}

/** Notes that the user left a root, so its ending reads "left". */
export function noteLeft(root: string): void {
  hints.left.add(root);
}

/** The user's own shares: read while sharing runs, and handed to the move and delete sentences. */
function wireOwnerSide(): void {
  setOwnerSide({ held: ownerListHeld, refresh: () => void refreshOwnerShares() });
  setOwnerSharesWiring({
    gate: () => sharingEnabled() && (sharingOn() || ownerListHeld()),
    heldChanged: () => void syncChannels(),
  });
  setOwnerSharesReader(ownerSharesSnapshot);
  subscribeOwnerShares(ownerSharesChanged);
  initOwnerShares();
}

export function initSharedSync(): void {
  if (initialized) return;
  initialized = true;
  wireOwnerSide();
  let status = useAuthState.getState().status;
  useAuthState.subscribe((state) => {
    if (state.status === status) return;
    status = state.status;
    if (status === "signedIn") void reconcileShares();
    else {
      teardownChannels();
      if (retryTimer) clearTimeout(retryTimer);
      retryTimer = null;
      backoffMs = 0;
    }
  });
  let flag = sharingOn();
  useFlags.subscribe(() => {
    if (sharingOn() === flag) return;
    flag = sharingOn();
    triggerShares(0);
  });
  registerWake("shares", () => {
    if (!retryTimer) return;
    clearTimeout(retryTimer);
    retryTimer = null;
    void reconcileShares();
  });
  if (typeof window !== "undefined") window.addEventListener("online", () => triggerShares(0));
  void reconcileShares();
  void import("./actions").then((actions) => actions.installDebugHook()).catch(() => {});
}

/** Tests only. */
export function resetSharedSyncForTests(): void {
  for (const set of Object.values(hints)) set.clear();
  Object.assign(sharedStats, { passes: 0, added: 0, ended: 0, dropped: 0, lastError: null });
  running = rerun = false;
  backoffMs = 0;
  for (const timer of [retryTimer, triggerTimer, channelTimer]) if (timer) clearTimeout(timer);
  retryTimer = triggerTimer = channelTimer = null;
  meChannel = null;
  shareChannels.clear();
  channelBackoff = 0;
}
export const sharedSyncState = () => ({ backoffMs, retry: retryTimer !== null, channels: [...shareChannels.keys()], me: meChannel?.uid ?? null });
