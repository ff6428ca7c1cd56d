// Pages made by imports: written through `docs_create` with their search text, then shown.
import { docsCreate } from "../commands";
import { buildSearchText, type ContentNode } from "../search/foldSearchText";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";
import { errorText } from "../shell";
import { nextOrder } from "../tree/tree";
import { bytesToBase64 } from "../vault/content";
import { useVault } from "../vault/vault";
import { yDocStateToJson } from "./docState";

export interface ImportedPage {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol?: string | null;
  parentId?: string | null;
  order?: number;
  crdtState: Uint8Array;
  createdAt?: number | null;
  updatedAt?: number | null;
}

function searchTextOf(state: Uint8Array): string | null {
  try {
    return buildSearchText(yDocStateToJson(state) as ContentNode);
  } catch {
    return null;
  }
}

async function writePage(workspaceId: string, page: ImportedPage, order: number): Promise<void> {
  const text = searchTextOf(page.crdtState);
  await docsCreate(
    page.id,
    workspaceId,
    page.parentId ?? null,
    page.title,
    page.icon,
    page.iconSymbol ?? null,
    order,
    bytesToBase64(page.crdtState),
    page.createdAt ?? null,
    page.updatedAt ?? null,
    text,
    text === null ? null : SEARCH_TEXT_VERSION,
    text === null ? null : foldForIndex(text),
    text === null ? null : SEARCH_FOLD_VERSION,
  );
}

/** One page at the top level after the last page, then selected. Null when nothing was made. */
export async function createImportedDoc(page: ImportedPage): Promise<string | null> {
  const vault = useVault.getState();
  const workspaceId = vault.activeWorkspaceId;
  if (!workspaceId) {
    console.warn("createImportedDoc called with no active workspace");
    return null;
  }
  try {
    await writePage(workspaceId, { ...page, parentId: null }, nextOrder(vault.documents, null));
  } catch (error) {
    console.warn("createImportedDoc failed:", errorText(error));
    useVault.setState({ error: errorText(error) });
    return null;
  }
  await useVault.getState().reloadDocuments();
  await useVault.getState().selectDoc(page.id);
  return page.id;
}

/** Many pages, parents before their children; keeps what was made when one fails, and throws. */
export async function createImportedDocs(pages: ImportedPage[], options: { workspaceId: string }): Promise<string[]> {
  const byId = new Map(pages.map((page) => [page.id, page]));
  const depth = (page: ImportedPage) => {
    let count = 0;
    const seen = new Set<string>();
    for (let parent = page.parentId ?? null; parent && byId.has(parent) && !seen.has(parent); parent = byId.get(parent)!.parentId ?? null) {
      seen.add(parent);
      count++;
    }
    return count;
  };
  const ordered = pages.map((page, index) => ({ page, index, depth: depth(page) })).sort((a, b) => a.depth - b.depth || a.index - b.index);
  let done = 0;
  try {
    for (const { page } of ordered) {
      await writePage(options.workspaceId, page, page.order ?? done + 1);
      done++;
    }
  } catch (error) {
    console.warn(`createImportedDocs failed after ${done}/${pages.length}:`, errorText(error));
    useVault.setState({ error: errorText(error) });
    throw error;
  }
  const vault = useVault.getState();
  if (vault.activeWorkspaceId === options.workspaceId) await vault.reloadDocuments();
  return ordered.map(({ page }) => page.id);
}
