// The plan's small shared state that the queues report to: items waiting for plan room, items
// held because the account is full, and the retries to run when room comes back.
import { create } from "zustand";

export type PlanKind = "docs" | "pictures";
export type HeldKind = "log" | "versions" | "pictures" | "rows";

export const usePlanWaiting = create<{ waiting: Record<PlanKind, number> }>()(() => ({ waiting: { docs: 0, pictures: 0 } }));
export const useCloudFull = create<{ held: Record<string, number>; full: boolean }>()(() => ({ held: {}, full: false }));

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
  const next = { ...held, [kind]: count };
  useCloudFull.setState({ held: next, full: Object.values(next).some((value) => value > 0) });
}

export function registerHeldRetry(kind: string, retry: () => unknown): void {
  heldRetries.set(kind, retry);
}

export function retryHeld(): void {
  for (const retry of heldRetries.values()) retry();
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
  useCloudFull.setState({ held: {}, full: false });
  planRetries.clear();
  heldRetries.clear();
}
