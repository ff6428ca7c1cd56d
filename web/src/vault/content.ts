// How the vault and the editor reach a page's content. The update-log client provides the real
// implementation (`setPageContent`); until one is installed every read finds no content log and
// edits stay in memory.
import * as Y from "yjs";
import { docHold, docRelease } from "../commands";

export type ReadStatus = "content" | "no-content" | "no-document";

export interface ReadAnswer {
  status: ReadStatus;
  /** The whole page as one version-1 Yjs update; null when there is none. */
  state: Uint8Array | null;
}

export interface CommitAnswer {
  outcome: string;
  hadLocal: boolean;
  version: number | null;
}

export interface PageContent {
  readDoc(id: string, hold: boolean): Promise<ReadAnswer>;
  holdDoc(id: string): Promise<boolean>;
  releaseDoc(id: string): Promise<void>;
  /** From now on every update of `ydoc` is logged for page `id`. */
  observeUpdates(id: string, ydoc: Y.Doc): void;
  /** Writes what is still queued. */
  commitUpdates(id: string): Promise<CommitAnswer>;
  /** Flushes, folds and checks the page's log, then stops observing. */
  closeUpdates(id: string, ydoc: Y.Doc): Promise<void>;
}

const unconnected: PageContent = {
  async readDoc() {
    return { status: "no-document", state: null };
  },
  holdDoc: (id) => docHold(id),
  async releaseDoc(id) {
    await docRelease(id);
  },
  observeUpdates() {},
  async commitUpdates() {
    return { outcome: "none", hadLocal: false, version: null };
  },
  async closeUpdates() {},
};

let current: PageContent = unconnected;

export function setPageContent(content: PageContent | null): void {
  current = content ?? unconnected;
}

export function pageContent(): PageContent {
  return current;
}

/** The state of a new empty page. */
export function emptyPageState(): Uint8Array {
  return Y.encodeStateAsUpdate(new Y.Doc());
}

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let index = 0; index < bytes.length; index += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(index, index + 0x8000));
  }
  return btoa(text);
}
