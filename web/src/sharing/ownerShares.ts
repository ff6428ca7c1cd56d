// The list of everything the user shares, read from the cloud, kept on this device, and published
// as a snapshot by root page for the sidebar mark and the move and delete sentences.
import { create } from "zustand";
import { currentUserId, useAuthState } from "../vault/authStore";
import { registerWake, supabase } from "../cloud/client";
import { getMeta, setMeta } from "../commands/store";
import { classify, syncErrorOf } from "../cloud/errors";
import { uuidToUlid } from "../vault/cloudIds";
import { NOT_LOADED, type OwnerEntry, type OwnerSnapshot, type ShareRole } from "./wording";

export const OWNER_SHARES_KEY = "owner-shares";
const BACKOFF_BASE = 1_000;
const BACKOFF_CAP = 60_000;
const LONGEST_TIMER = 2_147_483_647;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface OwnerShareRow extends OwnerEntry {
  expiresAt: number | null;
}

export const useOwnerShareList = create<{ uid: string | null; rows: OwnerShareRow[]; readAt: number | null; snapshot: OwnerSnapshot }>()(() => ({
  uid: null,
  rows: [],
  readAt: null,
  snapshot: NOT_LOADED,
}));

interface Wiring {
  gate: () => boolean;
  heldChanged: () => void;
}
let wiring: Wiring = { gate: () => true, heldChanged: () => {} };
let running = false;
let rerun = false;
let off = false;
let backoff = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let triggerTimer: ReturnType<typeof setTimeout> | null = null;
let expiryTimer: ReturnType<typeof setTimeout> | null = null;
let loadingFor: string | null = null;
const listeners = new Set<() => void>();
export const ownerStats = { reads: 0, lastError: null as string | null };

export function setOwnerSharesWiring(next: Partial<Wiring>): void {
  wiring = { ...wiring, ...next };
}

export const ownerSharesSnapshot = (): OwnerSnapshot => useOwnerShareList.getState().snapshot;
export const ownerSharesHeld = (): boolean => useOwnerShareList.getState().rows.length > 0;
export const useIsSharedRoot = (page: string | null | undefined): boolean =>
  useOwnerShareList((state) => !!page && (state.snapshot.byRoot.get(page)?.length ?? 0) > 0);

export function subscribeOwnerShares(callback: () => void): () => void {
  listeners.add(callback);
  return () => listeners.delete(callback);
}

/** Rows of `my_shares` the UI can trust; anything malformed is dropped. */
export function parseOwnerRows(data: unknown): OwnerShareRow[] {
  if (!Array.isArray(data)) return [];
  const rows: OwnerShareRow[] = [];
  for (const raw of data as Record<string, unknown>[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const { role, status, email } = raw;
    if (role !== "view" && role !== "edit") continue;
    if (status !== "accepted" && status !== "invited") continue;
    if (typeof email !== "string" || email === "") continue;
    if (status === "accepted" && typeof raw.user_id !== "string") continue;
    if (status === "invited" && typeof raw.invite_id !== "string") continue;
    if (typeof raw.root_id !== "string" || !UUID.test(raw.root_id)) continue;
    const name = typeof raw.name === "string" && raw.name.trim() !== "" ? raw.name : null;
    const expires = typeof raw.expires_at === "string" ? Date.parse(raw.expires_at) : NaN;
    rows.push({
      rootId: uuidToUlid(raw.root_id),
      userId: status === "accepted" ? (raw.user_id as string) : null,
      inviteId: status === "invited" ? (raw.invite_id as string) : null,
      name,
      email,
      role: role as ShareRole,
      status,
      expiresAt: Number.isFinite(expires) ? expires : null,
    });
  }
  return rows;
}

const sameEntry = (a: OwnerEntry, b: OwnerEntry) =>
  a.userId === b.userId && a.inviteId === b.inviteId && a.name === b.name && a.email === b.email && a.role === b.role && a.status === b.status;

function sameSnapshot(a: OwnerSnapshot, b: OwnerSnapshot): boolean {
  if (a.loaded !== b.loaded || a.byRoot.size !== b.byRoot.size) return false;
  for (const [root, entries] of a.byRoot) {
    const other = b.byRoot.get(root);
    if (!other || other.length !== entries.length || entries.some((entry, at) => !sameEntry(entry, other[at]))) return false;
  }
  return true;
}

export function publish(now = Date.now()): void {
  if (expiryTimer) clearTimeout(expiryTimer);
  expiryTimer = null;
  const { uid, readAt, rows, snapshot } = useOwnerShareList.getState();
  let next: OwnerSnapshot = NOT_LOADED;
  if (uid !== null && readAt !== null) {
    const byRoot = new Map<string, OwnerEntry[]>();
    let soonest = Infinity;
    for (const row of rows) {
      if (row.status === "invited" && row.expiresAt !== null) {
        if (row.expiresAt <= now) continue;
        soonest = Math.min(soonest, row.expiresAt);
      }
      const { expiresAt: _expires, ...entry } = row;
      byRoot.set(row.rootId, [...(byRoot.get(row.rootId) ?? []), entry]);
    }
    next = { loaded: true, byRoot };
    if (soonest !== Infinity) expiryTimer = setTimeout(() => publish(), Math.min(LONGEST_TIMER, soonest - now + 50));
  }
  if (sameSnapshot(snapshot, next)) return;
  useOwnerShareList.setState({ snapshot: next });
  for (const listener of listeners) listener();
}

function own(uid: string | null): void {
  if (useOwnerShareList.getState().uid === uid) return;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  backoff = 0;
  off = false;
  useOwnerShareList.setState({ uid, rows: [], readAt: null });
  publish();
}

const ROW_KEYS = (row: Record<string, unknown>) =>
  typeof row.rootId === "string" &&
  typeof row.email === "string" &&
  (row.role === "view" || row.role === "edit") &&
  (row.status === "accepted" || row.status === "invited");

async function loadKept(uid: string): Promise<void> {
  if (loadingFor === uid) return;
  loadingFor = uid;
  try {
    const text = await getMeta(OWNER_SHARES_KEY).catch(() => null);
    if (!text) return;
    let kept: { uid?: unknown; readAt?: unknown; rows?: unknown };
    try {
      kept = JSON.parse(text);
    } catch {
      return;
    }
    const state = useOwnerShareList.getState();
    if (kept.uid !== uid || state.uid !== uid || !Array.isArray(kept.rows)) return;
    if (!(kept.rows as Record<string, unknown>[]).every((row) => typeof row === "object" && row !== null && ROW_KEYS(row))) return;
    if (typeof kept.readAt !== "number" || (state.readAt !== null && kept.readAt <= state.readAt)) return;
    useOwnerShareList.setState({ rows: kept.rows as OwnerShareRow[], readAt: kept.readAt });
    publish();
  } finally {
    loadingFor = null;
  }
}

export async function ownerSharesLaunch(uid: string): Promise<void> {
  own(uid);
  if (useOwnerShareList.getState().readAt === null) await loadKept(uid);
  if (ownerSharesHeld()) wiring.heldChanged();
}

export async function ownerSharesSignedIn(uid: string): Promise<void> {
  own(uid);
  off = false;
  if (useOwnerShareList.getState().readAt === null) await loadKept(uid);
  if (useOwnerShareList.getState().uid === uid) await refreshOwnerShares();
}

function scheduleRetry(): void {
  if (retryTimer) return;
  backoff = backoff === 0 ? BACKOFF_BASE : Math.min(BACKOFF_CAP, backoff * 2);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void refreshOwnerShares();
  }, backoff + Math.random() * backoff * 0.25);
}

export async function refreshOwnerShares(): Promise<void> {
  if (running) {
    rerun = true;
    return;
  }
  const uid = useOwnerShareList.getState().uid;
  if (uid === null || off || !wiring.gate()) return;
  running = true;
  const heldBefore = ownerSharesHeld();
  ownerStats.reads += 1;
  try {
    const { data, error, status } = await supabase().rpc("my_shares");
    if (error) throw syncErrorOf(error, status);
    const rows = parseOwnerRows(data);
    if (useOwnerShareList.getState().uid === uid) {
      const readAt = Date.now();
      useOwnerShareList.setState({ rows, readAt });
      publish();
      await setMeta(OWNER_SHARES_KEY, JSON.stringify({ uid, readAt, rows })).catch((keepError) =>
        console.warn("[owner shares] the list was not kept on this device:", keepError),
      );
      backoff = 0;
    }
  } catch (error) {
    ownerStats.lastError = error instanceof Error ? error.message : String(error);
    if (classify(error) === "transient") scheduleRetry();
    else {
      off = true;
      console.warn("[owner shares] the list was not read:", error);
    }
  } finally {
    running = false;
    if (ownerSharesHeld() !== heldBefore) wiring.heldChanged();
    if (rerun) {
      rerun = false;
      void refreshOwnerShares();
    }
  }
}

export function triggerOwnerShares(delay = 300): void {
  if (triggerTimer) clearTimeout(triggerTimer);
  triggerTimer = setTimeout(() => {
    triggerTimer = null;
    void refreshOwnerShares();
  }, delay);
}

export function resetOwnerShares(): void {
  for (const timer of [retryTimer, triggerTimer, expiryTimer]) if (timer) clearTimeout(timer);
  retryTimer = triggerTimer = expiryTimer = null;
  backoff = 0;
  off = false;
  rerun = false;
  useOwnerShareList.setState({ uid: null, rows: [], readAt: null });
  publish();
}

let initialized = false;
export function initOwnerShares(): void {
  if (initialized) return;
  initialized = true;
  const follow = () => {
    const { status } = useAuthState.getState();
    const uid = status === "signedIn" ? currentUserId() : null;
    if (uid === null) {
      if (useOwnerShareList.getState().uid !== null) resetOwnerShares();
    } else if (uid !== useOwnerShareList.getState().uid) void ownerSharesLaunch(uid);
  };
  follow();
  useAuthState.subscribe(follow);
  registerWake("ownerShares", () => {
    if (!retryTimer) return;
    clearTimeout(retryTimer);
    retryTimer = null;
    void refreshOwnerShares();
  });
  if (typeof window !== "undefined") window.addEventListener("online", () => void refreshOwnerShares());
}

/** Tests only. */
export function resetOwnerSharesForTests(): void {
  resetOwnerShares();
  running = false;
  loadingFor = null;
  listeners.clear();
  wiring = { gate: () => true, heldChanged: () => {} };
  ownerStats.reads = 0;
  ownerStats.lastError = null;
}
