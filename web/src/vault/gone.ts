// Pages and workspaces deleted on another device. A page the user has open is not pulled from
// under them: it turns read-only and is dropped once they move away from it.
import { docDropGone } from "../commands/cloud";
import { docsListTrashed } from "../commands";
import { noteGoneDocs } from "./status";
import { flushPending } from "./saveRegistry";
import { errorText } from "../shell";
import { removePageFiles } from "./pageFiles";
import { DEFAULT_TITLE, forgetPrefetch, useVault } from "./vault";

interface GoneOpen {
  id: string;
  workspaceId: string;
  folder: string | null;
}
let goneOpen: GoneOpen | null = null;

const warnGone = (title: string) =>
  useVault.getState().showToast({ title: `“${title || DEFAULT_TITLE}” was deleted on another device.`, status: "warning" });

/** Drops one page here with its files; answers whether the store dropped it and whether it held unpushed work. */
async function dropOne(id: string, workspaceId: string | null, folder: string | null): Promise<{ dropped: boolean; unpushed: boolean }> {
  const answer = await docDropGone(id);
  forgetPrefetch(id);
  if (answer.dropped && workspaceId) await removePageFiles(folder, workspaceId, id, "dropGoneDocs: picture cleanup failed:");
  return answer;
}

export async function dropGoneDocs(ids: readonly string[]): Promise<string[]> {
  const { activeWorkspaceId: workspaceId, workspaceDir, selectedId, documents, externallyDeletedId } = useVault.getState();
  const titles = new Map(documents.map((doc) => [doc.id, doc.title]));
  const dropped: string[] = [];
  let unpushedTitle: string | null = null;
  for (const id of ids) {
    if (id === selectedId && workspaceId) {
      goneOpen = { id, workspaceId, folder: workspaceDir };
      useVault.setState({ goneOpenDocId: id, ...(externallyDeletedId === id ? { externallyDeletedId: null } : {}) });
      continue;
    }
    try {
      const answer = await dropOne(id, workspaceId, workspaceDir);
      if (!answer.dropped) continue;
      dropped.push(id);
      if (answer.unpushed) unpushedTitle = titles.get(id) ?? "";
    } catch (error) {
      console.warn(`dropGoneDocs: ${id} not dropped:`, errorText(error));
    }
  }
  if (dropped.length > 0 && useVault.getState().activeWorkspaceId === workspaceId) await useVault.getState().reloadDocuments();
  if (unpushedTitle !== null) warnGone(unpushedTitle);
  return dropped;
}

/** Runs when the selection moves: the remembered open page goes once the user has left it. */
export function leftGoneOpenDoc(selectedId: string | null): void {
  const gone = goneOpen;
  if (!gone || selectedId === gone.id) return;
  goneOpen = null;
  // On the next turn, so the editor has let go of the page and its last edits are written.
  setTimeout(() => void dropLeftPage(gone), 0);
}

async function dropLeftPage(gone: GoneOpen): Promise<void> {
  await flushPending().catch(() => {});
  const title = useVault.getState().documents.find((doc) => doc.id === gone.id)?.title ?? "";
  try {
    const answer = await dropOne(gone.id, gone.workspaceId, gone.folder);
    if (answer.unpushed) warnGone(title);
  } catch (error) {
    console.warn(`dropGoneDocs: ${gone.id} not dropped:`, errorText(error));
  }
  const vault = useVault.getState();
  if (vault.goneOpenDocId === gone.id) useVault.setState({ goneOpenDocId: null });
  if (vault.activeWorkspaceId === gone.workspaceId) await vault.reloadDocuments();
}

/** The open workspace was deleted elsewhere: it stays readable, refuses changes, and fetches nothing. */
export async function markWorkspaceGone(workspaceId: string): Promise<void> {
  const vault = useVault.getState();
  if (vault.activeWorkspaceId !== workspaceId) return;
  noteGoneDocs(vault.documents.map((doc) => doc.id));
  // Read-only at once; the trashed pages are noted as soon as they are listed.
  useVault.setState((state) => ({
    goneWorkspaceId: workspaceId,
    ...(state.fetchStatus?.phase === "fetching" ? { fetchStatus: { ...state.fetchStatus, phase: "gone" as const, transient: false } } : {}),
  }));
  try {
    noteGoneDocs((await docsListTrashed(workspaceId)).map((row) => row.id));
  } catch (error) {
    console.warn("[workspace gone] trashed pages not listed:", errorText(error));
  }
}

/** Test support. */
export function resetGoneForTests(): void {
  goneOpen = null;
}
