// "Show picture" in the sync popover: the first page, in the order the user would come across it,
// that holds one of the pictures too large to sync.
import type { TooLargeEntry } from "../pictures/syncLimit";
import { buildTree, type DocNode, type DocTreeNode } from "../vault/pageTree";
import { host, type HostPage } from "./host";

/** Pages depth first, as the sidebar lists them with everything unfolded. */
export function treeOrder(pages: readonly HostPage[]): string[] {
  const nodes: DocNode[] = pages.map((page) => ({
    id: page.id,
    title: page.title,
    icon: page.icon,
    iconSymbol: page.iconSymbol,
    parent_id: page.parentId,
    order: page.order,
    onlineOnly: false,
    offlineAvailable: false,
  }));
  const out: string[] = [];
  const walk = (list: readonly DocTreeNode[]) => {
    for (const node of list) {
      out.push(node.id);
      walk(node.children);
    }
  };
  walk(buildTree(nodes));
  return out;
}

/** Where the first picture is: the active workspace first, then the others as listed. */
export async function firstTooLargePicture(entries: readonly TooLargeEntry[]): Promise<{ workspaceId: string; pageId: string; hash: string } | null> {
  const active = host().activeWorkspaceId();
  const listed = host().workspaces().map((workspace) => workspace.id);
  const order = active ? [active, ...listed.filter((id) => id !== active)] : listed;
  for (const workspaceId of order) {
    const here = entries.filter((entry) => entry.workspaceId === workspaceId);
    if (here.length === 0) continue;
    let pages: readonly HostPage[];
    try {
      pages = workspaceId === host().openWorkspaceId() ? host().pagesOfOpen() : await host().listPages(workspaceId);
    } catch {
      continue;
    }
    for (const pageId of treeOrder(pages)) {
      const entry = here.find((one) => one.docIds.includes(pageId));
      if (entry) return { workspaceId, pageId, hash: entry.hash };
    }
  }
  return null;
}

/** Opens the page with the first picture, switching workspace first when needed. */
export async function showTooLargePicture(entries: readonly TooLargeEntry[]): Promise<boolean> {
  const found = await firstTooLargePicture(entries);
  if (!found) return false;
  if (host().activeWorkspaceId() !== found.workspaceId) await host().openWorkspace(found.workspaceId);
  await host().selectDoc(found.pageId, `picture:${found.hash}`);
  return true;
}
