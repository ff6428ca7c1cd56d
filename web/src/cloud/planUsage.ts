// The account's plan: its figures as last read, predicted between reads from what this device did,
// and the checks that refuse up front what would not fit.
import { create } from "zustand";
import { getMeta, setMeta } from "../commands/store";
import { syncEnabled, supabase } from "./client";
import { classify, syncErrorOf } from "./errors";
import { notePlanFigures, planBackoffMs, retryPlanWaiting, usePlanWaiting } from "./plan";

export const UNLIMITED = -1;
export const MB = 1_000_000;
export const PICTURES_FULL_SLACK = MB;
export const STALE_FOR_REFUSAL_MS = 60_000;
export const FRESH_READ_TIMEOUT_MS = 1_500;
export const PLAN_USAGE_KEY = "plan-usage";
export const DOC_LIMIT_NOTICED_KEY = "plan-doc-limit-noticed";

export interface WorkspaceDocs {
  workspaceId: string;
  docs: number;
  docsInTrash: number;
}

export interface PlanUsage {
  workspaces: number;
  docs: number;
  docsInTrash: number;
  pictureBytes: number;
  maxWorkspaces: number;
  maxDocs: number;
  maxPictureBytes: number;
  docsByWorkspace: WorkspaceDocs[];
}

function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isInteger(value) ? value : null;
  if (typeof value === "string" && /^-?\d+$/.test(value)) return Number(value);
  return null;
}
const count = (value: unknown): number | null => {
  const n = numberOf(value);
  return n !== null && n >= 0 ? n : null;
};
const limit = (value: unknown): number | null => {
  const n = numberOf(value);
  return n !== null && (n > 0 || n === UNLIMITED) ? n : null;
};

/** The record of "my_plan_usage" (object or its JSON text), or null when any figure breaks its rule. */
export function parsePlanUsage(answer: unknown): PlanUsage | null {
  let raw = answer;
  if (typeof raw === "string") {
    try {
      raw = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const fields = {
    workspaces: count(r.workspaces),
    docs: count(r.docs),
    docsInTrash: count(r.docs_in_trash),
    pictureBytes: count(r.picture_bytes),
    maxWorkspaces: limit(r.max_workspaces),
    maxDocs: limit(r.max_docs),
    maxPictureBytes: limit(r.max_picture_bytes),
  };
  if (Object.values(fields).some((value) => value === null)) return null;
  const docsByWorkspace: WorkspaceDocs[] = [];
  if (Array.isArray(r.docs_by_workspace)) {
    for (const entry of r.docs_by_workspace as unknown[]) {
      if (typeof entry !== "object" || entry === null) continue;
      const e = entry as Record<string, unknown>;
      const docs = count(e.docs);
      const docsInTrash = count(e.docs_in_trash);
      if (typeof e.workspace_id !== "string" || docs === null || docsInTrash === null) continue;
      docsByWorkspace.push({ workspaceId: e.workspace_id, docs, docsInTrash });
    }
  }
  return { ...(fields as Omit<PlanUsage, "docsByWorkspace">), docsByWorkspace };
}

const limited = (value: number): boolean => value !== UNLIMITED;
export const isExempt = (u: PlanUsage): boolean => !limited(u.maxDocs) && !limited(u.maxPictureBytes) && !limited(u.maxWorkspaces);
export const docsFull = (u: PlanUsage): boolean => limited(u.maxDocs) && u.docs >= u.maxDocs;
export const picturesFull = (u: PlanUsage): boolean => limited(u.maxPictureBytes) && u.maxPictureBytes - u.pictureBytes < PICTURES_FULL_SLACK;
export const wholeMb = (bytes: number): number => Math.floor(bytes / MB);
export const limitMb = (bytes: number): number => Math.round(bytes / MB);
export const picturesShownMb = (u: PlanUsage): number => (picturesFull(u) ? limitMb(u.maxPictureBytes) : wholeMb(u.pictureBytes));

export type Band = "full" | "red" | "amber" | "accent" | "hidden";
export interface Reading {
  kind: "docs" | "pictures";
  fraction: number;
  full: boolean;
  band: Band;
}

const bandOf = (fraction: number, full: boolean): Band =>
  full ? "full" : fraction >= 0.9 ? "red" : fraction >= 0.7 ? "amber" : fraction >= 0.5 ? "accent" : "hidden";

export function readings(u: PlanUsage): Reading[] {
  const out: Reading[] = [];
  if (limited(u.maxDocs)) {
    const fraction = u.docs / u.maxDocs;
    out.push({ kind: "docs", fraction, full: docsFull(u), band: bandOf(fraction, docsFull(u)) });
  }
  if (limited(u.maxPictureBytes)) {
    const fraction = u.pictureBytes / u.maxPictureBytes;
    out.push({ kind: "pictures", fraction, full: picturesFull(u), band: bandOf(fraction, picturesFull(u)) });
  }
  return out;
}

export function fuller(u: PlanUsage): Reading | null {
  const [first, second] = readings(u);
  if (!second) return first ?? null;
  if (first.full !== second.full) return first.full ? first : second;
  return second.fraction > first.fraction ? second : first;
}

export function amberReading(u: PlanUsage): Reading | null {
  const top = fuller(u);
  return top && (top.full || top.fraction >= 0.7) ? top : null;
}

export type Check = { ok: true } | { ok: false; room: number };

export function checkDocs(u: PlanUsage | null, n: number): Check {
  if (!u || !limited(u.maxDocs)) return { ok: true };
  const room = Math.max(0, u.maxDocs - u.docs);
  return n <= room ? { ok: true } : { ok: false, room };
}

export function checkPictureBytes(u: PlanUsage | null, bytes: number): boolean {
  if (!u || !limited(u.maxPictureBytes) || bytes <= 0) return true;
  return bytes <= Math.max(0, u.maxPictureBytes - u.pictureBytes);
}

export const checkWorkspace = (u: PlanUsage | null): boolean => !u || !limited(u.maxWorkspaces) || u.maxWorkspaces - u.workspaces >= 1;

export const reachesDocLimit = (u: PlanUsage, n: number): boolean => limited(u.maxDocs) && u.docs < u.maxDocs && u.docs + n >= u.maxDocs;

// ---- The figures between reads ----

export const usePlanUsage = create<{ uid: string | null; usage: PlanUsage | null; readAt: number | null; rev: number }>()(() => ({
  uid: null,
  usage: null,
  readAt: null,
  rev: 0,
}));

interface Made {
  at: number;
  space: string | null;
}
const deltas = {
  made: new Map<string, Made>(),
  landed: new Map<string, Made>(),
  purged: new Map<string, number>(),
  pictures: new Map<string, { bytes: number; at: number }>(),
  uploaded: new Map<string, number>(),
};
const bump = () => usePlanUsage.setState((state) => ({ rev: state.rev + 1 }));
const hasUser = () => usePlanUsage.getState().uid !== null;

export function noteDocCreated(page: string, space: string | null, now = Date.now()): void {
  if (!hasUser()) return;
  deltas.made.set(page, { at: now, space });
  bump();
}

export function noteRowLanded(page: string, now = Date.now()): void {
  const made = deltas.made.get(page);
  if (!hasUser() || !made) return;
  deltas.made.delete(page);
  deltas.landed.set(page, { at: now, space: made.space });
  bump();
}

/** Permanent deletions the cloud confirmed; a page that never reached the cloud just stops counting. */
export function notePurgesLanded(pages: readonly string[], now = Date.now()): void {
  if (!hasUser()) return;
  for (const page of pages) {
    if (deltas.made.delete(page)) continue;
    deltas.purged.set(page, now);
  }
  bump();
}

export function notePictureAdded(hash: string, bytes: number, now = Date.now()): void {
  if (!hasUser() || deltas.pictures.has(hash)) return;
  deltas.pictures.set(hash, { bytes, at: now });
  bump();
}

export function notePictureUploaded(hash: string, now = Date.now()): void {
  if (!hasUser() || !deltas.pictures.has(hash)) return;
  deltas.uploaded.set(hash, now);
  bump();
}

export const pictureCounted = (hash: string): boolean => deltas.pictures.has(hash);

export function predictedUsage(): PlanUsage | null {
  const usage = usePlanUsage.getState().usage;
  if (!usage) return null;
  const byWorkspace = usage.docsByWorkspace.map((entry) => ({ ...entry }));
  for (const made of [...deltas.made.values(), ...deltas.landed.values()]) {
    if (made.space === null) continue;
    const entry = byWorkspace.find((one) => one.workspaceId === made.space);
    if (entry) entry.docs += 1;
    else byWorkspace.push({ workspaceId: made.space, docs: 1, docsInTrash: 0 });
  }
  let bytes = 0;
  for (const picture of deltas.pictures.values()) bytes += picture.bytes;
  return {
    ...usage,
    docs: Math.max(0, usage.docs + deltas.made.size + deltas.landed.size - deltas.purged.size),
    pictureBytes: usage.pictureBytes + bytes,
    docsByWorkspace: byWorkspace,
  };
}

/** A fresh read covers what happened before it began. */
function rebase(start: number): void {
  for (const [page, landed] of deltas.landed) if (landed.at < start) deltas.landed.delete(page);
  for (const [page, at] of deltas.purged) if (at < start) deltas.purged.delete(page);
  for (const [hash, at] of deltas.uploaded) {
    if (at < start) {
      deltas.uploaded.delete(hash);
      deltas.pictures.delete(hash);
    }
  }
}

// ---- Reading ----

export type ReadAnswer = { ok: true; usage: PlanUsage | null } | { ok: false; kind: "transient" | "permanent" };
export type PlanReadOutcome = "none" | "ok" | "transient" | "permanent";

let reader: (() => Promise<ReadAnswer>) | null = null;
let inFlight: Promise<PlanUsage | null> | null = null;
let failures = 0;
let notBefore = 0;
let off = false;
let outcome: PlanReadOutcome = "none";
let now: () => number = Date.now;

export const planReadOutcome = (): PlanReadOutcome => outcome;
export function setPlanReader(next: (() => Promise<ReadAnswer>) | null): void {
  reader = next;
}

export async function readPlanUsage(): Promise<ReadAnswer> {
  if (!syncEnabled()) return { ok: true, usage: null };
  try {
    const { data, error, status } = await supabase().rpc("my_plan_usage");
    if (error) {
      const kind = classify(syncErrorOf(error, status));
      console.warn(`[plan] usage read failed (${kind}):`, error.message);
      return { ok: false, kind };
    }
    if (data === null) return { ok: true, usage: null };
    const usage = parsePlanUsage(data);
    if (!usage) {
      console.warn("[plan] usage answer unusable; showing nothing");
      return { ok: false, kind: "permanent" };
    }
    return { ok: true, usage };
  } catch (error) {
    console.warn("[plan] usage read failed:", error);
    return { ok: false, kind: classify(error) };
  }
}

export function refreshPlanUsage(options: { force?: boolean; maxAgeMs?: number } = {}): Promise<PlanUsage | null> {
  const { uid, readAt } = usePlanUsage.getState();
  if (!reader || uid === null || off) return Promise.resolve(predictedUsage());
  if (inFlight) return inFlight;
  if (!options.force) {
    if (options.maxAgeMs !== undefined && readAt !== null && now() - readAt < options.maxAgeMs) return Promise.resolve(predictedUsage());
    if (now() < notBefore) return Promise.resolve(predictedUsage());
  }
  const run = readOnce(uid, reader).finally(() => {
    inFlight = null;
  });
  inFlight = run;
  return run;
}

async function readOnce(uid: string, read: () => Promise<ReadAnswer>): Promise<PlanUsage | null> {
  const start = now();
  let answer: ReadAnswer;
  try {
    answer = await read();
  } catch {
    answer = { ok: false, kind: "transient" };
  }
  if (usePlanUsage.getState().uid !== uid) return predictedUsage();
  if (answer.ok) {
    outcome = "ok";
    failures = 0;
    notBefore = 0;
    rebase(start);
    usePlanUsage.setState((state) => ({ usage: answer.usage, readAt: start, rev: state.rev + 1 }));
    await setMeta(PLAN_USAGE_KEY, JSON.stringify({ uid, readAt: start, usage: answer.usage })).catch((error) =>
      console.warn("[plan] could not keep the usage:", error),
    );
    await afterRead(answer.usage);
  } else if (answer.kind === "permanent") {
    outcome = "permanent";
    off = true;
  } else {
    outcome = "transient";
    failures += 1;
    notBefore = now() + planBackoffMs(failures);
  }
  return predictedUsage();
}

async function afterRead(usage: PlanUsage | null): Promise<void> {
  notePlanFigures();
  const waiting = usePlanWaiting.getState().waiting;
  const docsRoom = !usage || !limited(usage.maxDocs) || usage.docs < usage.maxDocs;
  const picturesRoom = !usage || !limited(usage.maxPictureBytes) || usage.pictureBytes < usage.maxPictureBytes;
  if ((waiting.docs > 0 && docsRoom) || (waiting.pictures > 0 && picturesRoom)) {
    try {
      retryPlanWaiting();
    } catch (error) {
      console.warn("[plan] retrying failed:", error);
    }
  }
  if (usage && limited(usage.maxDocs) && usage.docs < usage.maxDocs - 1) {
    const noticed = await getMeta(DOC_LIMIT_NOTICED_KEY).catch(() => null);
    if (noticed) await setMeta(DOC_LIMIT_NOTICED_KEY, "").catch(() => {});
  }
}

/** True the first time the doc-limit news is due for this limit. */
export async function claimDocLimitNews(maxDocs: number): Promise<boolean> {
  const noticed = await getMeta(DOC_LIMIT_NOTICED_KEY).catch(() => null);
  if (noticed === String(maxDocs)) return false;
  await setMeta(DOC_LIMIT_NOTICED_KEY, String(maxDocs)).catch(() => {});
  return true;
}

/** Figures good enough to refuse on: recent ones, or a fresh read given a moment. */
export async function usageForRefusal(): Promise<PlanUsage | null> {
  const { readAt } = usePlanUsage.getState();
  if (readAt !== null && now() - readAt < STALE_FOR_REFUSAL_MS) return predictedUsage();
  const read = refreshPlanUsage({ force: true });
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([read, new Promise((resolve) => (timer = setTimeout(resolve, FRESH_READ_TIMEOUT_MS)))]);
  clearTimeout(timer);
  return predictedUsage();
}

export async function docsCheck(n: number): Promise<{ ok: boolean; room: number; usage: PlanUsage | null }> {
  const first = checkDocs(predictedUsage(), n);
  if (first.ok) return { ok: true, room: Infinity, usage: predictedUsage() };
  const usage = await usageForRefusal();
  const second = checkDocs(usage, n);
  return second.ok ? { ok: true, room: Infinity, usage } : { ok: false, room: second.room, usage };
}

export async function picturesCheck(bytes: number): Promise<{ ok: boolean; usage: PlanUsage | null }> {
  if (checkPictureBytes(predictedUsage(), bytes)) return { ok: true, usage: predictedUsage() };
  const usage = await usageForRefusal();
  return { ok: checkPictureBytes(usage, bytes), usage };
}

function clearAll(uid: string | null): void {
  for (const map of Object.values(deltas)) map.clear();
  failures = 0;
  notBefore = 0;
  off = false;
  outcome = "none";
  usePlanUsage.setState((state) => ({ uid, usage: null, readAt: null, rev: state.rev + 1 }));
  usePlanWaiting.setState({ waiting: { docs: 0, pictures: 0 } });
}

let loading: { uid: string; run: Promise<void> } | null = null;

async function loadKept(uid: string): Promise<void> {
  const text = await getMeta(PLAN_USAGE_KEY).catch(() => null);
  if (!text || usePlanUsage.getState().uid !== uid) return;
  try {
    const kept = JSON.parse(text) as { uid?: unknown; readAt?: unknown; usage?: Record<string, unknown> | null };
    if (kept.uid !== uid || typeof kept.readAt !== "number" || !kept.usage) return;
    const u = kept.usage;
    const usage = parsePlanUsage({
      workspaces: u.workspaces,
      docs: u.docs,
      docs_in_trash: u.docsInTrash,
      picture_bytes: u.pictureBytes,
      max_workspaces: u.maxWorkspaces,
      max_docs: u.maxDocs,
      max_picture_bytes: u.maxPictureBytes,
      docs_by_workspace: Array.isArray(u.docsByWorkspace)
        ? (u.docsByWorkspace as Record<string, unknown>[]).map((e) => ({ workspace_id: e?.workspaceId, docs: e?.docs, docs_in_trash: e?.docsInTrash }))
        : [],
    });
    const state = usePlanUsage.getState();
    if (!usage || (state.readAt !== null && state.readAt >= kept.readAt)) return;
    usePlanUsage.setState({ usage, readAt: kept.readAt, rev: state.rev + 1 });
  } catch {
    // an unreadable copy is simply not used
  }
}

function load(uid: string): Promise<void> {
  if (loading?.uid === uid) return loading.run;
  clearAll(uid);
  const run = loadKept(uid).finally(() => {
    if (loading?.uid === uid) loading = null;
  });
  loading = { uid, run };
  return run;
}

export function planUsageLaunch(uid: string): Promise<void> {
  return usePlanUsage.getState().uid === uid ? Promise.resolve() : load(uid);
}

export async function planUsageSignedIn(uid: string): Promise<void> {
  if (loading?.uid === uid) await loading.run;
  else if (usePlanUsage.getState().uid !== uid) await load(uid);
  else off = false;
  if (!usePlanUsage.getState().usage) await loadKept(uid);
  await refreshPlanUsage({ force: true });
}

export function resetPlanUsage(): void {
  loading = null;
  inFlight = null;
  clearAll(null);
}

/** Tests only. */
export function setPlanClockForTests(clock: (() => number) | null): void {
  now = clock ?? Date.now;
}
