// Writes into a shared space that the owner's full space or plan refused: told once, retried later.
import { limitRefusal, planRefusal } from "./errors";
import { host } from "./host";
import { planBackoffMs } from "./plan";
import { useShares } from "./access";

export type HeldKind = "picture" | "page";

const told = new Set<string>();
const refusals = new Map<string, number>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();

export const ownerSpaceRefusal = (error: unknown): boolean => planRefusal(error) === "pictures" || limitRefusal(error) === "full";
export const ownerDocsRefusal = (error: unknown): boolean => planRefusal(error) === "docs";

export function ownerNameOfOwner(ownerId: string): string | null {
  return useShares.getState().shares.find((share) => share.ownerId === ownerId)?.ownerName ?? null;
}

export function ownerFullText(name: string | null, kind: HeldKind = "picture"): string {
  const trimmed = name?.trim() ?? "";
  return trimmed ? `${trimmed}’s space is full, so this ${kind} can’t be added.` : `The owner’s space is full, so this ${kind} can’t be added.`;
}

export function holdForOwner(key: string, tellKey: string, ownerId: string, retry: (key: string) => unknown, kind: HeldKind): number {
  const toldKey = `${kind}:${tellKey}`;
  if (!told.has(toldKey)) {
    told.add(toldKey);
    host().showToast({ description: ownerFullText(ownerNameOfOwner(ownerId), kind), status: "warning" });
  }
  const count = (refusals.get(key) ?? 0) + 1;
  refusals.set(key, count);
  const wait = planBackoffMs(count);
  const previous = timers.get(key);
  if (previous) clearTimeout(previous);
  timers.set(
    key,
    setTimeout(() => {
      timers.delete(key);
      retry(key);
    }, wait),
  );
  return wait;
}

export function ownerTookIt(key: string): void {
  refusals.delete(key);
  const timer = timers.get(key);
  if (timer) clearTimeout(timer);
  timers.delete(key);
}

export function resetOwnerFull(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  refusals.clear();
  told.clear();
}
