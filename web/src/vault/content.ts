// How the vault and the editor reach a page's content: the update-log client, behind one small
// interface so that tests can stand in for it.
import * as Y from "yjs";
import * as log from "./updateLog";

export type ReadStatus = "content" | "no-content" | "no-document";

export interface ReadAnswer {
  status: ReadStatus;
  /** The whole page as one version-1 Yjs update; null when there is none. */
  state: Uint8Array | null;
  /** Given back to `observeUpdates`, so a document built from this read gets what landed after it. */
  landed?: number;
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
  /** From now on every update of `ydoc` is logged for page `id`; `landedAtRead` is the `landed` of the read it was built from. */
  observeUpdates(id: string, ydoc: Y.Doc, landedAtRead?: number): void;
  /** Writes what is still queued. */
  commitUpdates(id: string): Promise<CommitAnswer>;
  /** Flushes, folds and checks the page's log, then stops observing. */
  closeUpdates(id: string, ydoc: Y.Doc): Promise<void>;
}

const updateLogContent: PageContent = {
  async readDoc(id, hold) {
    const answer = await log.readDoc(id, { hold });
    return { status: answer.status, state: answer.state, landed: answer.landed };
  },
  holdDoc: (id) => log.holdDoc(id),
  async releaseDoc(id) {
    await log.releaseDoc(id);
  },
  observeUpdates: (id, ydoc, landedAtRead) => log.observeUpdates(id, ydoc, landedAtRead),
  async commitUpdates(id) {
    const answer = await log.commitUpdates(id);
    return { outcome: answer.outcome, hadLocal: answer.hadLocal, version: answer.version };
  },
  closeUpdates: (id, ydoc) => log.closeUpdates(id, ydoc),
};

let current: PageContent = updateLogContent;

export function setPageContent(content: PageContent | null): void {
  current = content ?? updateLogContent;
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
  // Passed as an argument list, not spread: spreading a byte array walks it as an iterator, many
  // times slower on a large import.
  for (let index = 0; index < bytes.length; index += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(index, index + 0x8000) as unknown as number[]);
  }
  return btoa(text);
}
