// Cloud bookkeeping: page metadata from the cloud, cursors, the outbox and feedback.
import { call, replyBytes } from "./call";
import type { CloudMetaOutcome, CloudMetaRow, Cursor, Dropped, FeedbackItem, OutboxStats, PageCursor } from "./records";

export const ydocListUnsynced = () => call<string[]>("ydoc_list_unsynced");
export const docsUpsertCloudMeta = (
  id: string,
  workspaceId: string,
  parentId: string | null,
  title: string,
  icon: string | null,
  iconSymbol: string | null,
  order: number,
  deletedAt: number | null,
  cloudMetaAt: number | null,
  createdAt: number | null,
) =>
  call<boolean>("docs_upsert_cloud_meta", {
    id,
    workspaceId,
    parentId,
    title,
    icon,
    iconSymbol,
    order,
    deletedAt,
    cloudMetaAt,
    createdAt,
  });
export const docsUpsertCloudMetaBatch = (
  rows: CloudMetaRow[],
) =>
  call<CloudMetaOutcome[]>("docs_upsert_cloud_meta_batch", {
    rows,
  });
export const feedbackOutboxAdd = (item: FeedbackItem) => call<null>("feedback_outbox_add", { item });
export const feedbackOutboxPending = () => call<FeedbackItem[]>("feedback_outbox_pending");
export const feedbackOutboxAttempt = (
  id: string,
  error: string,
) =>
  call<null>("feedback_outbox_attempt", {
    id,
    error,
  });
export const feedbackOutboxSettle = (
  id: string,
  state: string,
  error: string | null,
) =>
  call<null>("feedback_outbox_settle", {
    id,
    state,
    error,
  });
export const docDropGone = (id: string) => call<Dropped>("doc_drop_gone", { id });
export const docsKnownToCloud = (workspaceId: string) => call<string[]>("docs_known_to_cloud", { workspaceId });
export const docsTrashedUnsynced = (workspaceId: string) => call<string[]>("docs_trashed_unsynced", { workspaceId });
export const cloudCursors = (workspace: string) => call<PageCursor[]>("cloud_cursors", { workspace });
export const cloudCursorSet = (
  doc: string,
  seq: number,
  reset: boolean,
  from: number | null,
) =>
  call<boolean>("cloud_cursor_set", {
    doc,
    seq,
    reset,
    from,
  });
export const cloudCursorGet = (doc: string) => call<Cursor | null>("cloud_cursor_get", { doc });
export const markCloudRowLanded = (doc: string) => call<boolean>("cloud_row_landed", { doc });
export const cloudMarkUnsure = (doc: string) => call<boolean>("cloud_mark_unsure", { doc });
export const cloudMarkSyncedIfClean = (doc: string) => call<boolean>("cloud_mark_synced_if_clean", { doc });
export const cloudOutboxStats = () => call<OutboxStats>("cloud_outbox_stats");
export const cloudOutboxPending = () => call<string[]>("cloud_outbox_pending");
export const cloudOutboxSettle = (
  doc: string,
  upTo: number,
  epoch: number | null,
) =>
  call<boolean>("cloud_outbox_settle", {
    doc,
    upTo,
    epoch,
  });
/** The outbox envelope of one page, as bytes. */
export const cloudOutboxTake = async (doc: string, limit: number | null) =>
  replyBytes(await call<unknown>("cloud_outbox_take", { doc, limit }));
