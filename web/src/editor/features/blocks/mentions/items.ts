// The rows of the "@" menu: recently used pages first, never the open page.
import type { DocNode } from "../../../../vault/pageTree";

export const DEFAULT_COUNT = 10;
export const SEARCH_LIMIT = 50;

export interface MentionItem {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  /** The ancestors' titles, outermost first, joined with " / ". */
  path: string;
}

export function buildMentionItems(documents: readonly DocNode[], mruIds: readonly string[], openId: string | null, query: string): MentionItem[] {
  const byId = new Map(documents.map((doc) => [doc.id, doc]));
  const candidates = documents.filter((doc) => doc.id !== openId);
  const rank = new Map(mruIds.map((id, index) => [id, index]));
  const wanted = query.trim().toLowerCase();
  let chosen: DocNode[];
  if (!wanted) {
    const recent = mruIds.filter((id) => id !== openId && byId.has(id)).map((id) => byId.get(id)!);
    const seen = new Set(recent.map((doc) => doc.id));
    // Page ids sort by creation time: newest first.
    const rest = candidates.filter((doc) => !seen.has(doc.id)).sort((a, b) => (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
    chosen = [...recent, ...rest].slice(0, DEFAULT_COUNT);
  } else {
    const last = Number.MAX_SAFE_INTEGER;
    chosen = candidates
      .filter((doc) => doc.title.toLowerCase().includes(wanted))
      .sort((a, b) => (rank.get(a.id) ?? last) - (rank.get(b.id) ?? last) || a.title.localeCompare(b.title))
      .slice(0, SEARCH_LIMIT);
  }
  return chosen.map((doc) => ({ id: doc.id, title: doc.title, icon: doc.icon, iconSymbol: doc.iconSymbol, path: ancestorPath(byId, doc) }));
}

function ancestorPath(byId: ReadonlyMap<string, DocNode>, doc: DocNode): string {
  const titles: string[] = [];
  const seen = new Set([doc.id]);
  let parent = doc.parent_id ? byId.get(doc.parent_id) : undefined;
  // Concurrent moves can loop a parent chain: stop at the first repeat.
  while (parent && !seen.has(parent.id)) {
    seen.add(parent.id);
    titles.unshift(parent.title);
    parent = parent.parent_id ? byId.get(parent.parent_id) : undefined;
  }
  return titles.join(" / ");
}
