// Page actions of the menus that the store does not carry itself: duplicating a page, copying
// its link, marking it available offline, and the copy of a shared page into the user's own space.
import { ulid } from "ulid";
import { docsCreate, docsSaveMeta, docsSetOfflineAvailable } from "../commands";
import { errorText } from "../shell";
import { pageLink, writeClipboardFlavours } from "../editor/blockIds";
import { buildSearchText, type ContentNode } from "../search/foldSearchText";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";
import { repointYDocImages, carryOwnDownloads } from "../pictures/refs";
import { copyImagesInto } from "../pictures/cache";
import { duplicateToMine as copyToMine, fetchDocContent, guardNewDocs, noteDocsMade } from "../vault/cloudPort";
import { bytesToBase64, pageContent } from "../vault/content";
import { DEFAULT_TITLE, useVault, type DocNode } from "../vault/vault";

export const OFFLINE_NEEDS_NETWORK = "You need an internet connection to make documents available offline.";

const isGone = (id: string): boolean => {
  const state = useVault.getState();
  return state.goneOpenDocId === id || (state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId);
};

/** Actions marked "unless gone" do nothing on a page deleted elsewhere or in a workspace deleted elsewhere. */
export const pageIsGone = isGone;

export function copyDocLink(id: string): void {
  const copied = writeClipboardFlavours({ "text/plain": pageLink(id) });
  useVault.getState().showToast(copied ? { title: "Link copied." } : { title: "Couldn’t copy the link.", status: "error" });
}

/** Where the copy goes among the siblings sorted by order: right after its source, all renumbered 1..n. */
export function placeCopy(siblings: readonly DocNode[], sourceId: string, copy: DocNode): DocNode[] {
  const sorted = [...siblings].filter((node) => node.id !== copy.id).sort((a, b) => a.order - b.order);
  const at = sorted.findIndex((node) => node.id === sourceId);
  sorted.splice(at < 0 ? sorted.length : at + 1, 0, copy);
  return sorted.map((node, index) => ({ ...node, order: index + 1 }));
}

// The Markdown module's reader comes with its converters, which no first page needs: it loads with
// the first copy.
async function searchTextOf(state: Uint8Array): Promise<string | null> {
  try {
    const { yDocStateToJson } = await import("../markdown/docState");
    return buildSearchText(yDocStateToJson(state) as ContentNode);
  } catch (error) {
    console.warn("no search text for this new document yet:", errorText(error));
    return null;
  }
}

async function readForCopy(page: DocNode): Promise<{ state: Uint8Array } | { transient: boolean }> {
  const first = await pageContent().readDoc(page.id, false);
  if (first.status === "content" && first.state) return { state: first.state };
  const fetched = await fetchDocContent(page.id);
  if (!fetched.ok) return { transient: fetched.transient };
  const again = await pageContent().readDoc(page.id, false);
  return again.status === "content" && again.state ? { state: again.state } : { transient: false };
}

/** A copy "<title> (2)" right after the page, with its own copies of the page's pictures. */
export async function duplicateDoc(id: string): Promise<string | null> {
  const vault = useVault.getState();
  const workspaceId = vault.activeWorkspaceId;
  const source = vault.documents.find((doc) => doc.id === id);
  if (!workspaceId || !source || isGone(id)) return null;
  const title = source.title || DEFAULT_TITLE;
  try {
    if (!(await guardNewDocs(workspaceId, 1))) return null;
    const read = await readForCopy(source);
    if (!("state" in read)) {
      vault.showToast(
        read.transient
          ? { title: `Couldn’t duplicate “${title}”`, description: "Check your connection.", status: "error" }
          : { title: `Couldn’t duplicate “${title}”.`, status: "error" },
      );
      return null;
    }
    const copyId = ulid();
    const { state, copies } = repointYDocImages(read.state, copyId);
    const text = await searchTextOf(state);
    const copy: DocNode = { ...source, id: copyId, title: `${title} (2)`, onlineOnly: false, offlineAvailable: false };
    const siblings = useVault.getState().documents.filter((doc) => doc.parent_id === source.parent_id);
    const placed = placeCopy(siblings, source.id, copy);
    const placedCopy = placed.find((node) => node.id === copyId)!;
    await docsCreate(
      copyId, workspaceId, copy.parent_id, copy.title, copy.icon, copy.iconSymbol, placedCopy.order, bytesToBase64(state), null, null,
      text, text === null ? null : SEARCH_TEXT_VERSION, text === null ? null : foldForIndex(text), text === null ? null : SEARCH_FOLD_VERSION,
    );
    await noteDocsMade(workspaceId, [copyId]).catch(() => {});
    await carryOwnDownloads(id, copyId, state).catch(() => {});
    const workspaceDir = useVault.getState().workspaceDir;
    if (workspaceDir && copies.length) await copyImagesInto(workspaceDir, copies, { localOnly: true });
    const before = new Map(siblings.map((node) => [node.id, node.order]));
    for (const node of placed) {
      if (node.id === copyId || before.get(node.id) === node.order) continue;
      await docsSaveMeta(node.id, node.parent_id, node.title, node.icon, node.iconSymbol, node.order);
    }
    if (useVault.getState().activeWorkspaceId !== workspaceId) return copyId;
    await useVault.getState().reloadDocuments();
    await useVault.getState().selectDoc(copyId);
    return copyId;
  } catch (error) {
    console.warn("duplicateDoc failed:", errorText(error));
    useVault.setState({ error: errorText(error) });
    return null;
  }
}

/** Marks or unmarks a page as kept on this device; the cache's reconciliation fetches what is missing. */
export async function setOfflineAvailable(id: string, available: boolean, afterMark?: () => Promise<void>): Promise<void> {
  const vault = useVault.getState();
  const workspaceId = vault.activeWorkspaceId;
  if (!workspaceId || isGone(id)) return;
  if (available && typeof navigator !== "undefined" && navigator.onLine === false) {
    useVault.setState({ error: OFFLINE_NEEDS_NETWORK });
    return;
  }
  try {
    await docsSetOfflineAvailable(id, available);
  } catch (error) {
    console.warn("setOfflineAvailable failed:", errorText(error));
    vault.showToast({ title: "Couldn't update the offline setting", description: "Try again.", status: "error" });
    return;
  }
  if (useVault.getState().activeWorkspaceId !== workspaceId) return;
  await useVault.getState().reloadDocuments();
  if (available) await afterMark?.();
}

/** Copies a shared page into the user's own space; the sharing part loads on first use. */
export async function duplicateToMine(id: string): Promise<void> {
  await copyToMine(id);
}
