// Pages kept on this device: the ones marked available offline (and everything below them) are
// downloaded when they are online-only, one at a time, while counting as pending downloads.
import { create } from "zustand";
import { syncEnabled } from "./client";
import { fetchDocContent } from "./pull";
import { errorText } from "../shell";
import { useVault } from "../vault/vault";
import { OFFLINE_NEEDS_NETWORK } from "../tree/menuActions";
import { effectiveOfflineIds } from "../vault/storageEviction";

interface DownloadsState {
  /** Workspace id → ids of the pages being downloaded. */
  pending: Readonly<Record<string, readonly string[]>>;
}

export const useDownloads = create<DownloadsState>()(() => ({ pending: {} }));

export const downloadsRunning = (): boolean => Object.keys(useDownloads.getState().pending).length > 0;

export const downloadsByWorkspace = (): { wsId: string; count: number }[] =>
  Object.entries(useDownloads.getState().pending).map(([wsId, ids]) => ({ wsId, count: ids.length }));

function settle(wsId: string, id: string): void {
  useDownloads.setState(({ pending }) => {
    const left = (pending[wsId] ?? []).filter((entry) => entry !== id);
    const next = { ...pending };
    if (left.length) next[wsId] = left;
    else delete next[wsId];
    return { pending: next };
  });
}

/** Runs `fetch` for each page in turn; a failure is logged and the batch goes on. */
export async function downloadBatch(wsId: string, ids: readonly string[], fetch: (id: string) => Promise<void>): Promise<void> {
  useDownloads.setState(({ pending }) => ({ pending: { ...pending, [wsId]: [...new Set([...(pending[wsId] ?? []), ...ids])] } }));
  for (const id of ids) {
    try {
      await fetch(id);
    } catch (error) {
      console.warn("[downloads] one document failed; the batch goes on:", errorText(error));
    } finally {
      settle(wsId, id);
    }
  }
}

type PageNode = { id: string; parent_id: string | null; offlineAvailable: boolean; onlineOnly: boolean };

export const markedOfflineIds = (nodes: readonly PageNode[]): Set<string> => new Set(nodes.filter((node) => node.offlineAvailable).map((node) => node.id));

/** The online-only pages that are kept offline: they must be downloaded. */
export function offlineDownloadSet(nodes: readonly PageNode[], marked: ReadonlySet<string>): string[] {
  const kept = effectiveOfflineIds(nodes.map((node) => ({ id: node.id, parentId: node.parent_id })), marked);
  return nodes.filter((node) => node.onlineOnly && kept.has(node.id)).map((node) => node.id);
}

export async function reconcileOfflineAvailable({ surfaceErrors = false }: { surfaceErrors?: boolean } = {}): Promise<void> {
  if (!syncEnabled()) return;
  const { documents, activeWorkspaceId } = useVault.getState();
  if (!activeWorkspaceId) return;
  const ids = offlineDownloadSet(documents, markedOfflineIds(documents));
  if (ids.length === 0) return;
  let failed = 0;
  const marks = useVault.getState();
  marks.setOfflineDownloadStatus(ids, "downloading");
  await downloadBatch(activeWorkspaceId, ids, async (id) => {
    const result = await fetchDocContent(id).catch((error: unknown) => ({ ok: false as const, reason: errorText(error) }));
    if (!result.ok) {
      failed++;
      marks.setOfflineDownloadStatus(id, null);
      throw new Error(result.reason);
    }
    marks.setOfflineDownloadStatus(id, "completed");
  });
  if (useVault.getState().activeWorkspaceId === activeWorkspaceId) await useVault.getState().reloadDocuments();
  if (surfaceErrors && failed > 0) useVault.setState({ error: OFFLINE_NEEDS_NETWORK });
}
