// The live document of every open page. A writer that finds one applies its change there, so
// nothing reaches the store behind an open editor's back.
import type * as Y from "yjs";

/** The Yjs XML fragment that holds a page's editor document. */
export const YJS_FIELD = "default";

/** The origin of transactions that apply changes from the cloud. */
export const REMOTE: unique symbol = Symbol("nuvel-remote-origin");

export function isRemoteOrigin(origin: unknown): boolean {
  return origin === REMOTE;
}

const live = new Map<string, Y.Doc>();

export function registerLiveDoc(id: string, ydoc: Y.Doc): void {
  live.set(id, ydoc);
}

/** Removes the page's entry only when it is this document: a newer one of the same page stays. */
export function unregisterLiveDoc(id: string, ydoc: Y.Doc): void {
  if (live.get(id) === ydoc) live.delete(id);
}

export function getLiveDoc(id: string): Y.Doc | undefined {
  return live.get(id);
}

export function liveDocs(): Y.Doc[] {
  return [...live.values()];
}
