// The keyboard's input direction, as the back end reports it: one value for the whole page.
import { listen } from "../../../../shell";
import { readKeyboardDirection } from "../../../../commands/shell";

export type KeyboardDirection = "rtl" | "ltr" | "unknown";

let current: KeyboardDirection = "unknown";
const listeners = new Set<(direction: KeyboardDirection) => void>();

export const keyboardDirection = (): KeyboardDirection => current;

export function onKeyboardDirection(listener: (direction: KeyboardDirection) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setKeyboardDirection(value: unknown): void {
  const next: KeyboardDirection = value === "rtl" || value === "ltr" ? value : "unknown";
  if (next === current) return;
  current = next;
  for (const listener of [...listeners]) listener(next);
}

/** Follows the back end's reports; asks once when none has come by the time the listener is in place. */
export function followKeyboardLanguage(): () => void {
  let heard = false;
  const stop = listen("keyboard-direction", (payload) => {
    heard = true;
    setKeyboardDirection(payload);
  });
  readKeyboardDirection().then(
    (direction) => {
      if (!heard) setKeyboardDirection(direction);
    },
    () => {},
  );
  return stop;
}
