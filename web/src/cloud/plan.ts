// The plan's small shared state that the queues report to: items waiting for plan room, items
// held because the account is full, and the retries to run when room comes back.
import { create } from "zustand";
import type { HeldKind } from "../versions/cloud";

export type PlanKind = "docs" | "pictures";
export type { HeldKind };

export const usePlanWaiting = create<{ waiting: Record<PlanKind, number> }>()(() => ({ waiting: { docs: 0, pictures: 0 } }));
/** The storage record behind the "account full" view; the same shape the import check reads. */
export interface CloudStorageUsage {
  documentBytes: number;
  versionBytes: number;
  objectBytes: number;
  totalBytes: number;
  quotaBytes: number | null;
  unlimited: boolean;
}

export const useCloudFull = create<{ held: Record<string, number>; full: boolean; usage: CloudStorageUsage | null }>()(() => ({ held: {}, full: false, usage: null }));

let usageReader: (() => Promise<CloudStorageUsage | null>) | null = null;

export function setUsageReader(read: (() => Promise<CloudStorageUsage | null>) | null): void {
  usageReader = read;
}

/** Reads the storage record again; a failed or empty read keeps the one already known. While
 * something is held, figures that moved and now leave room send the held changes again. */
export async function refreshCloudUsage(): Promise<void> {
  if (!usageReader) return;
  try {
    const usage = await usageReader();
    if (!usage) return;
    const before = useCloudFull.getState().usage;
    useCloudFull.setState({ usage });
    if (before && useCloudFull.getState().full && figuresMoved(before, usage) && hasRoom(usage)) runHeldRetries();
  } catch (error) {
    console.warn("[cloud full] reading the storage record failed:", error);
  }
}

const figuresMoved = (a: CloudStorageUsage, b: CloudStorageUsage): boolean =>
  a.quotaBytes !== b.quotaBytes || a.unlimited !== b.unlimited || a.totalBytes !== b.totalBytes;
const hasRoom = (usage: CloudStorageUsage): boolean => usage.unlimited || usage.quotaBytes === null || usage.totalBytes < usage.quotaBytes;

/** Shortest time between two storage reads asked for by the plan figures moving elsewhere. */
export const FIGURES_READ_EVERY_MS = 5_000;
let lastFiguresRead = -Infinity;

/** The plan's figures may have moved (the live channel, a catch-up, a plan read): while the account
 * is full the storage record is read again, which retries the held changes if room came back. */
export function notePlanFigures(): void {
  if (!isCloudFull()) return;
  const at = Date.now();
  if (at - lastFiguresRead < FIGURES_READ_EVERY_MS) return;
  lastFiguresRead = at;
  void refreshCloudUsage();
}

export const isCloudFull = (): boolean => useCloudFull.getState().full;

export function resetCloudFull(): void {
  stopHeldRetry();
  lastFiguresRead = -Infinity;
  useCloudFull.setState({ held: {}, full: false, usage: null });
}

const planRetries = new Map<PlanKind, () => unknown>();
const heldRetries = new Map<string, () => unknown>();
const refusedListeners = new Set<() => void>();
const purgeListeners = new Set<(count: number) => void>();
const doorbells = new Set<() => void>();

export function setPlanWaiting(kind: PlanKind, count: number): void {
  const waiting = usePlanWaiting.getState().waiting;
  if (waiting[kind] !== count) usePlanWaiting.setState({ waiting: { ...waiting, [kind]: count } });
}

export function registerPlanRetry(kind: PlanKind, retry: () => unknown): void {
  planRetries.set(kind, retry);
}

/** Room came back: every queue that waits for it tries again. */
export function retryPlanWaiting(): void {
  for (const retry of planRetries.values()) retry();
}

export function setHeld(kind: string, count: number): void {
  const held = useCloudFull.getState().held;
  if ((held[kind] ?? 0) === count) return;
  const wasFull = useCloudFull.getState().full;
  const next = { ...held, [kind]: count };
  const full = Object.values(next).some((value) => value > 0);
  useCloudFull.setState({ held: next, full });
  if (!wasFull && count > 0) void refreshCloudUsage();
  if (full && heldTimer === null) armHeldRetry();
  if (!full) stopHeldRetry();
}

/** The wait before the count-th retry of held changes: 5 s doubling, never more than a minute, so
 * room made where no notice reaches this computer is found within a minute or so. */
export function heldRetryMs(count: number): number {
  return Math.min(60_000, 5_000 * 2 ** Math.max(0, count - 1));
}

let heldTimer: ReturnType<typeof setTimeout> | null = null;
let heldTries = 0;

function armHeldRetry(): void {
  heldTries += 1;
  heldTimer = setTimeout(() => {
    heldTimer = null;
    if (!isCloudFull()) return;
    retryHeld();
    if (isCloudFull() && heldTimer === null) armHeldRetry();
  }, heldRetryMs(heldTries));
}

function stopHeldRetry(): void {
  if (heldTimer !== null) clearTimeout(heldTimer);
  heldTimer = null;
  heldTries = 0;
}

export function registerHeldRetry(kind: string, retry: () => unknown): void {
  heldRetries.set(kind, retry);
}

/** Room may have come back: each queue that holds something tries again, then the record is read. */
export function retryHeld(): void {
  if (!runHeldRetries()) return;
  void refreshCloudUsage();
}

function runHeldRetries(): boolean {
  const held = useCloudFull.getState().held;
  if (!Object.values(held).some((count) => count > 0)) return false;
  for (const [kind, retry] of heldRetries) {
    if ((held[kind] ?? 0) <= 0) continue;
    try {
      const running = retry();
      if (running instanceof Promise) running.catch((error: unknown) => console.warn(`[cloud full] retrying ${kind} failed:`, error));
    } catch (error) {
      console.warn(`[cloud full] retrying ${kind} failed:`, error);
    }
  }
  return true;
}

/** A queue met the plan's limit: the figures should be read again. */
export function notePlanRefused(): void {
  for (const listener of refusedListeners) listener();
}
export function onPlanRefused(listener: () => void): () => void {
  refusedListeners.add(listener);
  return () => refusedListeners.delete(listener);
}

export function notePurgeLanded(count: number): void {
  for (const listener of purgeListeners) listener(count);
}
export function onPurgeLanded(listener: (count: number) => void): () => void {
  purgeListeners.add(listener);
  return () => purgeListeners.delete(listener);
}

/** The live channel's "doc" notices ring here: the plan figures may have moved. */
export function onDoorbell(): void {
  notePlanFigures();
  for (const ring of doorbells) ring();
}
export function listenDoorbell(ring: () => void): () => void {
  doorbells.add(ring);
  return () => doorbells.delete(ring);
}

/** The wait after the count-th plan refusal of one item: 15 s doubling to 15 min, plus up to a quarter. */
export function planBackoffMs(count: number, random: () => number = Math.random): number {
  const wait = Math.min(900_000, 15_000 * 2 ** Math.max(0, count - 1));
  return wait + random() * wait * 0.25;
}

/** Tests only. */
export function resetPlanForTests(): void {
  usePlanWaiting.setState({ waiting: { docs: 0, pictures: 0 } });
  resetCloudFull();
  usageReader = null;
  planRetries.clear();
  heldRetries.clear();
}
