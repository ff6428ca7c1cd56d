// Changing a page that is not open: its stored content is read into a document of its own, changed,
// and the difference appended to the page's log as one external change made on this device.
import * as Y from "yjs";
import { readDoc, writeUpdate } from "../vault/updateLog";

export interface StoredPages {
  read(docId: string): Promise<Uint8Array | null>;
  append(docId: string, base: Uint8Array, next: Uint8Array, source: string): Promise<boolean>;
}

export const storedPages: StoredPages = {
  async read(docId) {
    const read = await readDoc(docId);
    return read.status === "content" ? read.state : null;
  },
  async append(docId, base, next, source) {
    return (await writeUpdate(docId, base, next, source, "local")).outcome === "appended";
  },
};

/** Loads a stored state into a fresh document; null when the bytes are no page. */
export function docFromState(state: Uint8Array): Y.Doc | null {
  const doc = new Y.Doc();
  try {
    Y.applyUpdate(doc, state);
    return doc;
  } catch {
    doc.destroy();
    return null;
  }
}

/**
 * Runs `apply` on the stored page; when it changed something, appends the change under `source`.
 * A page without stored content is left alone. Answers whether the change was appended.
 */
export async function changeStoredPage(pages: StoredPages, docId: string, source: string, apply: (doc: Y.Doc) => boolean): Promise<boolean> {
  const state = await pages.read(docId);
  if (!state) return false;
  const doc = docFromState(state);
  if (!doc) return false;
  try {
    if (!apply(doc)) return false;
    return await pages.append(docId, state, Y.encodeStateAsUpdate(doc), source);
  } finally {
    doc.destroy();
  }
}
