// The background saves that are failing right now, by key, with the last error of each. A key
// leaves once it is saved, so whatever shows this stays up exactly while something is unsaved.
import { create } from "zustand";

interface SaveTroubleState {
  failing: ReadonlyMap<string, unknown>;
}

export const useSaveTrouble = create<SaveTroubleState>()(() => ({ failing: new Map() }));

export function saveFailing(key: string, error: unknown): void {
  const failing = new Map(useSaveTrouble.getState().failing);
  failing.set(key, error);
  useSaveTrouble.setState({ failing });
}

export function saveLanded(key: string): void {
  const { failing } = useSaveTrouble.getState();
  if (!failing.has(key)) return;
  const next = new Map(failing);
  next.delete(key);
  useSaveTrouble.setState({ failing: next });
}

/** The error of the most recent failure still unsaved, or undefined when every save landed. */
export function latestSaveError(failing: ReadonlyMap<string, unknown>): unknown {
  let last: unknown;
  for (const error of failing.values()) last = error;
  return last;
}
