// The document worker's protocol: one message per request, answered by id. The same table of
// operations serves the worker script and the page thread (`inThread`).
import { foldForIndex } from "../search/fold";
import { foldDoc, mergeState, sameDocument, textOf, writerDiff, type Comparison, type FoldResult, type SetAside } from "./compare";

export type Bytes = Uint8Array;

export type WorkerRequest =
  | { id: number; op: "merge"; snapshot: Bytes | null; rows: Bytes[] }
  | { id: number; op: "fold"; snapshot: Bytes | null; rows: Bytes[]; withText: boolean }
  | { id: number; op: "diff"; base: Bytes | null; next: Bytes }
  | { id: number; op: "text"; state: Bytes }
  | { id: number; op: "same"; a: Bytes; b: Bytes }
  | { id: number; op: "foldTexts"; texts: string[] };

/** The merge's answer also names inputs that did not decode (`setAside`); other answers leave it out. */
export type WorkerAnswer = { id: number; ok: unknown; setAside?: SetAside[] } | { id: number; error: string };

export interface DocumentOperations {
  /** The merged state; inputs that did not decode are left out and reported to `onSetAside`. */
  merge(snapshot: Bytes | null, rows: Bytes[], onSetAside?: (setAside: SetAside[]) => void): Promise<Bytes>;
  fold(snapshot: Bytes | null, rows: Bytes[], withText: boolean): Promise<FoldResult>;
  diff(base: Bytes | null, next: Bytes): Promise<Bytes>;
  text(state: Bytes): Promise<string>;
  same(a: Bytes, b: Bytes): Promise<Comparison>;
  /** Each text folded for the search index. */
  foldTexts(texts: string[]): Promise<string[]>;
}

/** Runs one request; the answer and the buffers it created (to transfer rather than copy). */
export function runRequest(request: WorkerRequest): { answer: WorkerAnswer; transfer: ArrayBuffer[] } {
  const { id } = request;
  try {
    switch (request.op) {
      case "merge": {
        const setAside: SetAside[] = [];
        const state = mergeState(request.snapshot, request.rows, setAside);
        const transfer = state === request.snapshot ? [] : [state.buffer as ArrayBuffer];
        return { answer: { id, ok: state, setAside }, transfer };
      }
      case "fold": {
        const result = foldDoc(request.snapshot, request.rows, request.withText);
        const transfer = [result.log.buffer as ArrayBuffer];
        if (result.state) transfer.push(result.state.buffer as ArrayBuffer);
        return { answer: { id, ok: result }, transfer };
      }
      case "diff":
        return { answer: { id, ok: writerDiff(request.base, request.next) }, transfer: [] };
      case "text":
        return { answer: { id, ok: textOf(request.state) }, transfer: [] };
      case "foldTexts":
        return { answer: { id, ok: request.texts.map(foldForIndex) }, transfer: [] };
      default: {
        // Anything else is answered as a comparison.
        const { a, b } = request as { a: Bytes; b: Bytes };
        return { answer: { id, ok: sameDocument(a, b) }, transfer: [] };
      }
    }
  } catch (error) {
    return { answer: { id, error: error instanceof Error ? error.message : String(error) }, transfer: [] };
  }
}

/** The same operations on the page thread. */
export const inThread: DocumentOperations = {
  async merge(snapshot, rows, onSetAside) {
    const setAside: SetAside[] = [];
    const state = mergeState(snapshot, rows, setAside);
    if (setAside.length > 0) onSetAside?.(setAside);
    return state;
  },
  async fold(snapshot, rows, withText) {
    return foldDoc(snapshot, rows, withText);
  },
  async diff(base, next) {
    return writerDiff(base, next);
  },
  async text(state) {
    return textOf(state);
  },
  async same(a, b) {
    return sameDocument(a, b);
  },
  async foldTexts(texts) {
    return texts.map(foldForIndex);
  },
};
