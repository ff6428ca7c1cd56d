// The page content log: holds, raw reads and appends, folds and its bookkeeping.
import { call, callRaw, replyBytes } from "./call";
import type { LogStats } from "./records";

export const docRelease = (id: string) => call<null>("doc_release", { id });
export const docHold = (id: string) => call<boolean>("doc_hold", { id });
export const updateLogStats = () => call<LogStats>("update_log_stats");
export const updateLogRecordRepair = (
  docId: string,
  moment: string,
  bytes: number,
) =>
  call<null>("update_log_record_repair", {
    docId,
    moment,
    bytes,
  });
export const updateLogRecordFailure = (
  docId: string,
  what: string,
  reason: string,
) =>
  call<null>("update_log_record_failure", {
    docId,
    what,
    reason,
  });
export const updateLogRecordCheck = (
  docId: string,
  moment: string,
  verdict: string,
  detail: string,
) =>
  call<null>("update_log_record_check", {
    docId,
    moment,
    verdict,
    detail,
  });
export const updateLogDocsWithRows = () => call<string[]>("update_log_docs_with_rows");
export interface FoldHeaders {
  epoch: number;
  base: number;
  upTo: number;
  /** Required only when the fold carries search text. */
  textV?: number;
  foldV?: number;
}

export const updateLogFold = (doc: string, fold: Uint8Array, headers: FoldHeaders) =>
  callRaw<boolean>("update_log_fold", fold, {
    "x-nuvel-doc": doc,
    "x-nuvel-epoch": headers.epoch,
    "x-nuvel-base": headers.base,
    "x-nuvel-up-to": headers.upTo,
    "x-nuvel-text-v": headers.textV,
    "x-nuvel-fold-v": headers.foldV,
  });
export interface AppendHeaders {
  source: string;
  first: boolean;
  snapshot: boolean;
  outbox: boolean;
}

/** Appends encoded rows; answers the append's reply record as bytes. */
export const updateLogAppend = async (doc: string, rows: Uint8Array, headers: AppendHeaders) =>
  replyBytes(
    await callRaw<unknown>("update_log_append", rows, {
      "x-nuvel-doc": doc,
      "x-nuvel-source": headers.source,
      "x-nuvel-first": headers.first,
      "x-nuvel-snapshot": headers.snapshot,
      "x-nuvel-outbox": headers.outbox,
    }),
  );
/** The page's read record as bytes; `hold` left out sends no hold header (the debugging reader). */
export const ydocRead = async (doc: string, hold?: boolean) =>
  replyBytes(await callRaw<unknown>("ydoc_read", new Uint8Array(0), { "x-nuvel-doc": doc, "x-nuvel-hold": hold }));
