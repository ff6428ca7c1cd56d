// The page's side of full-text search: the folded query, one refold of stale titles, and the
// order results are shown in.
import { docsSearch as docsSearchCommand, docsWriteFolds as docsWriteFoldsCommand, type FoldDue, type FoldWrite, type SearchAnswer, type SearchHit } from "../commands";
import { foldForIndex, foldQuery, searchSnippet, SEARCH_FOLD_VERSION } from "./fold";
import { markSearch } from "./searchMarks";

export interface SearchResult {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  snippet: string;
  titleMatch: boolean;
}

/** One `FoldWrite` per due, each present text folded for the index. */
export function foldWritesFor(dues: readonly FoldDue[]): FoldWrite[] {
  const folded = (raw: string | null) => (raw === null ? null : { raw, fold: foldForIndex(raw) });
  return dues.map((due) => ({ id: due.id, title: folded(due.title), bodyText: folded(due.bodyText) }));
}

export function docsWriteFolds(dues: readonly FoldDue[]): Promise<number> {
  return docsWriteFoldsCommand(foldWritesFor(dues), SEARCH_FOLD_VERSION);
}

/** Runs a search, refolds the titles it found stale once, and runs it again. */
export async function withFreshTitles<T extends { staleTitles: FoldDue[] }>(
  search: () => Promise<T>,
  writeFolds: (dues: FoldDue[]) => Promise<unknown> = docsWriteFolds,
): Promise<T> {
  const first = await search();
  if (first.staleTitles.length === 0) return first;
  try {
    await writeFolds(first.staleTitles);
  } catch (error) {
    console.warn("search: could not refold titles", error);
    return first;
  }
  return search();
}

const ELLIPSIS = "\u2026";

/** The snippet of the whole search text, cut from the piece of it the hit carries. */
export function hitSnippet(hit: Pick<SearchHit, "bodyText" | "bodyMatch" | "textBefore" | "textAfter">, text: string): string {
  const snippet = searchSnippet(hit.bodyText, text, hit.bodyMatch);
  if (snippet === "") return snippet;
  // Words beyond the piece are words beyond the snippet's edge.
  const head = hit.textBefore && !snippet.startsWith(ELLIPSIS) ? ELLIPSIS : "";
  const tail = hit.textAfter && !snippet.endsWith(ELLIPSIS) ? ELLIPSIS : "";
  return head + snippet + tail;
}

export type SearchCommand = (workspaceId: string, query: string[][][], foldVersion: number, titlesOnly: boolean) => Promise<SearchAnswer>;

export async function docsSearch(
  workspaceId: string,
  text: string,
  command: SearchCommand = docsSearchCommand,
  writeFolds?: (dues: FoldDue[]) => Promise<unknown>,
): Promise<SearchResult[]> {
  const groups = foldQuery(text);
  if (groups.length === 0) return [];
  // A single letter shows title matches alone, so nothing else is asked for.
  const titlesOnly = isOneLetterQuery(text);
  const answer = await withFreshTitles(() => command(workspaceId, groups, SEARCH_FOLD_VERSION, titlesOnly), writeFolds);
  markSearch("fetched");
  return answer.hits.map((hit) => ({
    id: hit.id,
    title: hit.title,
    icon: hit.icon,
    iconSymbol: hit.iconSymbol,
    snippet: hitSnippet(hit, text),
    titleMatch: hit.titleMatch,
  }));
}

const graphemes = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

export function isOneLetterQuery(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return false;
  if (!graphemes) return [...trimmed].length === 1;
  let count = 0;
  for (const _ of graphemes.segment(trimmed)) if (++count > 1) return false;
  return count === 1;
}

export function orderSearchResults<R extends { id: string; titleMatch: boolean }>(text: string, results: readonly R[]): R[] {
  const kept: R[] = [];
  const at = new Map<string, number>();
  for (const result of results) {
    const index = at.get(result.id);
    if (index === undefined) {
      at.set(result.id, kept.length);
      kept.push(result);
    } else if (result.titleMatch && !kept[index]!.titleMatch) {
      kept[index] = result;
    }
  }
  const titles = kept.filter((result) => result.titleMatch);
  if (isOneLetterQuery(text)) return titles;
  return [...titles, ...kept.filter((result) => !result.titleMatch)];
}
