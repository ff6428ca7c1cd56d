// Page rows, workspaces, trash and the page cache.
import { call } from "./call";
import type { CacheEntryRow, CacheUsage, DocColumns, DocColumnsFirst, DocDetailsRow, DocInfo, DocLookupRow, DocMeta, DocMetaRow, DocWithContentRow, PurgeItem, TrashOwed, WorkspacePlanStats } from "./records";

export const deleteYDocState = (
  id: string,
  workspaceId: string | null,
  account: string | null,
) =>
  call<null>("ydoc_delete", {
    id,
    workspaceId,
    account,
  });
/** Many pages deleted for good in one write: all of them or none. */
export const deleteYDocStates = (ids: readonly string[], workspaceId: string | null, account: string | null) =>
  call<null>("ydoc_delete", { ids, workspaceId, account });
export const docInfo = (id: string) => call<DocInfo | null>("doc_info", { id });
export const docsCreate = (
  id: string,
  workspaceId: string,
  parentId: string | null,
  title: string,
  icon: string | null,
  iconSymbol: string | null,
  order: number,
  crdtStateB64: string,
  createdAt: number | null,
  updatedAt: number | null,
  bodyText: string | null,
  bodyTextV: number | null,
  bodyFold: string | null,
  foldVersion: number | null,
) =>
  call<null>("docs_create", {
    id,
    workspaceId,
    parentId,
    title,
    icon,
    iconSymbol,
    order,
    crdtStateB64,
    createdAt,
    updatedAt,
    bodyText,
    bodyTextV,
    bodyFold,
    foldVersion,
  });
export const docsSaveMeta = (
  id: string,
  parentId: string | null,
  title: string,
  icon: string | null,
  iconSymbol: string | null,
  order: number,
) =>
  call<null>("docs_save_meta", {
    id,
    parentId,
    title,
    icon,
    iconSymbol,
    order,
  });
/** Many pages' details in one write: all of them or none. */
export const docsSaveMetaMany = (rows: readonly DocDetailsRow[]) => call<null>("docs_save_meta", { rows });
export const docsList = (workspaceId: string) => call<DocMetaRow[]>("docs_list", { workspaceId });
/** The same listing by column: a fraction of the size for a large workspace. */
export const docsListColumns = (workspaceId: string) => call<DocColumns>("docs_list", { workspaceId, columns: true });
export const docsListTrashed = (workspaceId: string) => call<DocMetaRow[]>("docs_list_trashed", { workspaceId });
/** The trashed pages by column, as `docsListColumns` lists the live ones. */
export const docsListTrashedColumns = (workspaceId: string) => call<DocColumns>("docs_list_trashed", { workspaceId, columns: true });
/** Only the first `first` trashed pages of that listing, with the whole trash's count. */
export const docsListTrashedFirst = (workspaceId: string, first: number) => call<DocColumnsFirst>("docs_list_trashed", { workspaceId, columns: true, first });
export const docsLookup = (ids: string[]) => call<DocLookupRow[]>("docs_lookup", { ids });
export const docsSetDeleted = (id: string, deleted: boolean) => call<null>("docs_set_deleted", { id, deleted });
/** Many pages to the Trash or back in one write: all of them or none. */
export const docsSetDeletedMany = (ids: readonly string[], deleted: boolean) => call<null>("docs_set_deleted", { ids, deleted });
export const workspacePurge = (workspaceId: string) => call<number>("workspace_purge", { workspaceId });
export const workspaceDocCount = (workspaceId: string) => call<number>("workspace_doc_count", { workspaceId });
export const docsTouchOpened = (id: string) => call<null>("docs_touch_opened", { id });
export const docsSetOfflineAvailable = (
  id: string,
  available: boolean,
) =>
  call<null>("docs_set_offline_available", {
    id,
    available,
  });
export const docsOfflineAvailableIds = (
  workspaceId: string,
) =>
  call<string[]>("docs_offline_available_ids", {
    workspaceId,
  });
export const ydocEvict = (id: string) => call<boolean>("ydoc_evict", { id });
export const cacheEntries = () => call<CacheEntryRow[]>("cache_entries");
export const docsWithContent = () => call<DocWithContentRow[]>("docs_with_content");
export const cacheUsage = () => call<CacheUsage>("cache_usage");
export const purgeOutboxPending = () => call<PurgeItem[]>("purge_outbox_pending");
export const purgeOutboxAttempt = (
  ids: string[],
  error: string,
) =>
  call<null>("purge_outbox_attempt", {
    ids,
    error,
  });
export const purgeOutboxSettle = (ids: string[]) => call<null>("purge_outbox_settle", { ids });
export const docsTrashedBefore = (
  workspaceId: string,
  before: number,
) =>
  call<string[]>("docs_trashed_before", {
    workspaceId,
    before,
  });
export const docsTrashOwed = (workspaceId: string) => call<TrashOwed[]>("docs_trash_owed", { workspaceId });
export const docsTrashPushed = (
  id: string,
  owed: string,
  pushed: DocMeta | null,
) =>
  call<null>("docs_trash_pushed", {
    id,
    owed,
    pushed,
  });
export const workspacePlanStats = (
  workspaceId: string,
) =>
  call<WorkspacePlanStats>("workspace_plan_stats", {
    workspaceId,
  });
export const docsMoveWorkspace = (
  source: string,
  target: string,
  parent: string,
) =>
  call<number>("docs_move_workspace", {
    source,
    target,
    parent,
  });
