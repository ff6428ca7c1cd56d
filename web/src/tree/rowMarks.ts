// What the tree's rows show besides their title: the kept-offline check and the mark of pictures
// too large to sync. Both are derived once per change of their inputs, never per row.
import { effectiveOfflineIds } from "../vault/storageEviction";
import type { DocNode } from "../vault/pageTree";

/** Every page that is marked, or has a marked page somewhere below it. */
export function withAncestors(documents: readonly Pick<DocNode, "id" | "parent_id">[], marked: ReadonlySet<string>): Set<string> {
  if (marked.size === 0) return new Set();
  const parentOf = new Map(documents.map((doc) => [doc.id, doc.parent_id]));
  const out = new Set<string>();
  for (const id of marked) {
    let at: string | null | undefined = id;
    // A loop in the parent chain ends the walk at the first page seen twice.
    while (at != null && !out.has(at)) {
      out.add(at);
      at = parentOf.get(at);
    }
  }
  return out;
}

/**
 * The pages whose row shows the offline check: kept offline (itself or through an ancestor), with
 * their content here, neither they nor a page below them downloading right now, and not just
 * downloaded (that mark passes on its own after a moment).
 */
export function offlineDoneIds(
  documents: readonly DocNode[],
  downloading: readonly string[],
  marks: ReadonlyMap<string, "downloading" | "completed"> = new Map(),
): Set<string> {
  const marked = new Set(documents.filter((doc) => doc.offlineAvailable).map((doc) => doc.id));
  if (marked.size === 0) return new Set();
  const kept = effectiveOfflineIds(
    documents.map((doc) => ({ id: doc.id, parentId: doc.parent_id })),
    marked,
  );
  const fetching = [...marks].filter(([, status]) => status === "downloading").map(([id]) => id);
  const busy = withAncestors(documents, new Set([...downloading, ...fetching]));
  const done = new Set<string>();
  for (const doc of documents) {
    if (kept.has(doc.id) && !doc.onlineOnly && !busy.has(doc.id) && marks.get(doc.id) !== "completed") done.add(doc.id);
  }
  return done;
}
