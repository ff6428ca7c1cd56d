// Search text, folds and the full-text index.
import { call } from "./call";
import type { FoldDue, FoldWrite, Missing, SearchAnswer, ServerText, TextRebuild, TitleMatches } from "./records";

export const docsSetBodyText = (
  id: string,
  bodyText: string,
  version: number,
  bodyFold: string,
  foldVersion: number,
) =>
  call<null>("docs_set_body_text", {
    id,
    bodyText,
    version,
    bodyFold,
    foldVersion,
  });
export const docsRebuildBodyText = (
  id: string,
  bodyText: string,
  version: number,
  bodyFold: string,
  foldVersion: number,
) =>
  call<boolean>("docs_rebuild_body_text", {
    id,
    bodyText,
    version,
    bodyFold,
    foldVersion,
  });
/** Each row written only where the stored text is older, all in one store write; answers the rows written. */
export const docsRebuildBodyTexts = (
  rows: TextRebuild[],
  version: number,
  foldVersion: number,
) =>
  call<number>("docs_rebuild_body_texts", {
    rows,
    version,
    foldVersion,
  });
export const docsBodyTextPending = (
  version: number,
  afterId: string | null,
  limit: number,
) =>
  call<string[]>("docs_body_text_pending", {
    version,
    afterId,
    limit,
  });
export const docsSearch = (
  workspaceId: string,
  query: string[][][],
  foldVersion: number,
  titlesOnly = false,
) =>
  call<SearchAnswer>("docs_search", {
    workspaceId,
    query,
    foldVersion,
    titlesOnly,
  });
export const docsSearchTitles = (
  workspaceId: string,
  query: string[][][],
  labels: string[],
  foldVersion: number,
) =>
  call<TitleMatches>("docs_search_titles", {
    workspaceId,
    query,
    labels,
    foldVersion,
  });
export const docsFoldPending = (
  foldVersion: number,
  afterId: string | null,
  limit: number,
) =>
  call<FoldDue[]>("docs_fold_pending", {
    foldVersion,
    afterId,
    limit,
  });
export const docsWriteFolds = (
  writes: FoldWrite[],
  foldVersion: number,
) =>
  call<number>("docs_write_folds", {
    writes,
    foldVersion,
  });
export const docsFtsRebuild = () => call<null>("docs_fts_rebuild");
export const searchTextMissing = (
  workspace: string,
  limit: number,
) =>
  call<Missing>("search_text_missing", {
    workspace,
    limit,
  });
export const searchTextApply = (rows: ServerText[]) => call<number>("search_text_apply", { rows });
