// Search over the open workspace, and opening a found page with find in page holding the query.
import { foldForSearch } from "./updateLog";
import { useVault } from "./vault";
import { docsSearch, orderSearchResults, type SearchResult } from "../search/docsSearch";

/** The open workspace's results in the order shown; empty when none is open or the call fails. */
export async function searchDocs(text: string): Promise<SearchResult[]> {
  const workspaceId = useVault.getState().activeWorkspaceId;
  if (!workspaceId) return [];
  try {
    await foldForSearch();
    return orderSearchResults(text, await docsSearch(workspaceId, text));
  } catch (error) {
    console.warn("searchDocs failed:", error);
    return [];
  }
}

export async function openDocWithFind(id: string, query: string): Promise<void> {
  const vault = useVault.getState();
  await vault.selectDoc(id);
  // Opening clears find, so the query goes in once the page is the selected one.
  if (useVault.getState().selectedId === id) useVault.getState().openFind(query);
}
