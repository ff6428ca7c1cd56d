// Permanent deletion and the bulk actions of the trash dialog.
import { deleteYDocState, removeDirAll } from "../commands";
import { purgeOwedFor, triggerPurgeFlush } from "../cloud/purge";
import { errorText } from "../shell";
import { useVault } from "./vault";

const joinPath = (base: string, ...parts: string[]) => [base.replace(/\/+$/, ""), ...parts].join("/");

/** The trashed pages below `id` at every depth, through the trash list's parent ids. */
export function trashedBelow(trash: readonly { id: string; parentId: string | null }[], id: string): string[] {
  const found: string[] = [];
  const seen = new Set([id]);
  const stack = [id];
  while (stack.length) {
    const parent = stack.pop()!;
    for (const item of trash) {
      if (item.parentId !== parent || seen.has(item.id)) continue;
      seen.add(item.id);
      found.push(item.id);
      stack.push(item.id);
    }
  }
  return found;
}

async function purgeOne(id: string, owed: { workspaceId: string; account: string } | undefined, folder: string | null) {
  await deleteYDocState(id, owed?.workspaceId ?? null, owed?.account ?? null);
  if (folder) await removeDirAll(joinPath(folder, "files", id)).catch(() => {});
}

/** Deletes pages and their content for good, one at a time; a failed page does not stop the rest. */
export async function purgeDocs(ids: readonly string[], failure = "purgeDoc failed:"): Promise<void> {
  const { activeWorkspaceId: workspaceId, workspaceDir } = useVault.getState();
  if (!workspaceId || useVault.getState().goneWorkspaceId === workspaceId) return;
  const owed = purgeOwedFor(workspaceId);
  for (const id of ids) {
    try {
      await purgeOne(id, owed, workspaceDir);
    } catch (error) {
      console.warn(failure, errorText(error));
      useVault.setState({ error: errorText(error) });
    }
  }
  if (owed) triggerPurgeFlush();
}

export const purgeDoc = (id: string) => purgeDocs([id]);

/** Restores every trashed page, one at a time. */
export async function restoreAllTrash(): Promise<void> {
  const vault = useVault.getState();
  for (const item of await vault.loadTrash()) await useVault.getState().restoreDoc(item.id);
}

/** Deletes every trashed page for good. */
export async function emptyTrash(): Promise<void> {
  const trash = await useVault.getState().loadTrash();
  await purgeDocs(
    trash.map((item) => item.id),
    "emptyTrash item failed:",
  );
}
