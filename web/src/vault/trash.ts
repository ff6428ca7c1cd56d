// Permanent deletion and the bulk actions of the trash dialog.
import { deleteYDocState, deleteYDocStates, docsListTrashedColumns, docsListTrashedFirst, docsTrashedBefore, getMeta, setMeta, type DocColumns } from "../commands";
import { isSharedSpace, purgeOwedFor, triggerPurgeFlush } from "./cloudPort";
import { errorText } from "../shell";
import { removePagesFiles } from "./pageFiles";
import { buildTree, idsBelow, nodesFromColumns, type DocNode, type DocTreeNode } from "./pageTree";
import { useVault, type TrashedDoc } from "./vault";
import { useWorkspaces } from "./workspaces";

export const TRASH_AUTO_EMPTY_DAYS = 30;
export const TRASH_CLOCK_KEY = "trash-auto-empty-since";
const DAY_MS = 24 * 60 * 60 * 1000;
/** Pages deleted in one write by the 30-day rule; between writes it checks the workspace is still open. */
const AUTO_EMPTY_BATCH = 1000;

/** The trash items of a listing of trashed pages by column. */
export function trashFromColumns(columns: DocColumns): TrashedDoc[] {
  return nodesFromColumns(columns).map((node) => ({
    id: node.id,
    title: node.title,
    icon: node.icon,
    iconSymbol: node.iconSymbol,
    parentId: node.parent_id,
  }));
}

/** The first `count` trashed pages in the list's order and how many there are in all: what a
 * long trash draws first, read without the rest. Null when the read fails. */
export async function loadTrashFirst(count: number): Promise<{ items: TrashedDoc[]; total: number } | null> {
  const workspaceId = useVault.getState().activeWorkspaceId;
  if (!workspaceId) return null;
  try {
    const first = await docsListTrashedFirst(workspaceId, count);
    return { items: trashFromColumns(first), total: first.total };
  } catch (error) {
    console.warn("loadTrash failed:", errorText(error));
    return null;
  }
}

/** The trashed pages below `id` at every depth, through the trash list's parent ids. */
export function trashedBelow(trash: readonly { id: string; parentId: string | null }[], id: string): string[] {
  return idsBelow(trash, (item) => item.id, (item) => item.parentId, id);
}

/** Deletes pages and their content for good, in one write; when that is refused, one at a time,
 * so that a failed page does not stop the rest. Answers the pages deleted. */
export async function purgeDocs(ids: readonly string[], failure = "purgeDoc failed:"): Promise<readonly string[]> {
  const { activeWorkspaceId: workspaceId, workspaceDir } = useVault.getState();
  if (!workspaceId || useVault.getState().goneWorkspaceId === workspaceId) return [];
  const owed = purgeOwedFor(workspaceId);
  const queue = [owed?.workspaceId ?? null, owed?.account ?? null] as const;
  let deleted: readonly string[] = [];
  if (ids.length > 1) deleted = await deleteYDocStates(ids, ...queue).then(() => ids, () => []);
  if (deleted.length === 0) {
    const one: string[] = [];
    for (const id of ids) {
      try {
        await deleteYDocState(id, ...queue);
        one.push(id);
      } catch (error) {
        console.warn(failure, errorText(error));
        useVault.setState({ error: errorText(error) });
      }
    }
    deleted = one;
  }
  await removePagesFiles(workspaceDir, workspaceId, deleted);
  if (owed) triggerPurgeFlush();
  return deleted;
}

export const purgeDoc = (id: string) => purgeDocs([id]);

/**
 * The trashed pages as their own forest, each page after its trashed parent and siblings in their
 * order: restored in the list's own order a page could come first and bring back only its nearest
 * trashed parents, and the tree would come back in pieces.
 */
function parentsFirst(trash: readonly DocNode[]): DocNode[] {
  const out: DocNode[] = [];
  const stack: DocTreeNode[] = buildTree(trash).reverse();
  for (let node = stack.pop(); node; node = stack.pop()) {
    out.push(node);
    for (let index = node.children.length - 1; index >= 0; index--) stack.push(node.children[index]!);
  }
  return out;
}

/** Restores every trashed page, parents before their sub-pages. */
export async function restoreAllTrash(): Promise<void> {
  const workspaceId = useVault.getState().activeWorkspaceId;
  if (!workspaceId) return;
  let trash: DocNode[];
  try {
    trash = nodesFromColumns(await docsListTrashedColumns(workspaceId));
  } catch (error) {
    console.warn("loadTrash failed:", errorText(error));
    return;
  }
  await useVault.getState().restoreDocs(parentsFirst(trash).map((node) => node.id));
}

/** Deletes every trashed page for good; answers the pages deleted. */
export async function emptyTrash(): Promise<readonly string[]> {
  const trash = await useVault.getState().loadTrash();
  return purgeDocs(
    trash.map((item) => item.id),
    "emptyTrash item failed:",
  );
}

/** Only a workspace that lives on this device alone: listed, never bound to the cloud, not shared. */
function emptiesLocally(workspaceId: string): boolean {
  if (isSharedSpace(workspaceId)) return false;
  const workspace = useWorkspaces.getState().workspaces.find((entry) => entry.id === workspaceId);
  return !!workspace && workspace.cloudId === null;
}

/** The moment this device started the 30-day rule; set to now when missing or unreadable. */
async function trashClock(now: number): Promise<number> {
  const since = Number(await getMeta(TRASH_CLOCK_KEY));
  if (Number.isFinite(since) && since > 0) return since;
  await setMeta(TRASH_CLOCK_KEY, String(now));
  return now;
}

/** Deletes for good the pages trashed more than 30 days ago in a local workspace; answers how many. */
export async function autoEmptyLocalTrash(now = Date.now()): Promise<number> {
  const { activeWorkspaceId: workspaceId, workspaceDir, goneWorkspaceId } = useVault.getState();
  if (!workspaceId || goneWorkspaceId === workspaceId || !emptiesLocally(workspaceId)) return 0;
  const stillOpen = () => useVault.getState().activeWorkspaceId === workspaceId;
  let count = 0;
  try {
    const cutoff = now - TRASH_AUTO_EMPTY_DAYS * DAY_MS;
    // A device that has just started the rule keeps the trash it found for a full 30 days.
    if ((await trashClock(now)) > cutoff) return 0;
    const old = await docsTrashedBefore(workspaceId, cutoff);
    for (let from = 0; from < old.length && stillOpen(); from += AUTO_EMPTY_BATCH) {
      const batch = old.slice(from, from + AUTO_EMPTY_BATCH);
      await deleteYDocStates(batch, null, null);
      count += batch.length;
      await removePagesFiles(workspaceDir, workspaceId, batch);
    }
  } catch (error) {
    console.warn("autoEmptyLocalTrash failed (tried again next open):", errorText(error));
    return 0;
  } finally {
    if (count > 0 && stillOpen()) useVault.setState((state) => ({ trashTick: state.trashTick + 1 }));
  }
  return count;
}
