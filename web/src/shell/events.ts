import { nuvelGlobals } from "./globals";

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

const listeners = new Map<string, Set<EventHandler>>();

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // A copy, so a handler that unlistens (or listens) during dispatch does not disturb this round.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[nuvel] event handler for "${name}" failed`, error);
    }
  }
}

/** Installs the function the back end calls to deliver events. Safe to call more than once. */
export function installEventShim(): void {
  const globals = nuvelGlobals();
  if (globals.__nuvelEmit === dispatch) return;
  globals.__nuvelEmit = dispatch;
}

/** Registers `handler` for back-end event `name`; the returned function removes it. */
export function listen<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  installEventShim();
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry = handler as EventHandler;
  set.add(entry);
  return () => {
    const current = listeners.get(name);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(name);
  };
}

/** Delivers an event as if the back end had sent it (fake back end, tests). */
export function emitLocally(name: string, payload: unknown): void {
  dispatch(name, payload);
}
