// Opening a page address: wherever the page is, with a card first when it lives in another workspace.
import { create } from "zustand";
import { openSharedPage } from "../../../../vault/cloudPort";
import { useVault } from "../../../../vault/vault";
import { useWorkspaces } from "../../../../vault/workspaces";
import type { MentionWhere } from "./classify";
import { whereAre } from "./lookups";

export const WHERE_WAIT_MS = 10_000;
export const PAGE_WAIT_MS = 20_000;

export interface AskFirst {
  anchor: { left: number; top: number; bottom: number };
  title: string;
  workspaceId: string;
  workspaceName: string;
  /** Null for a page in that workspace's Trash: the card opens the Trash. */
  pageId: string | null;
  blockId: string | null;
}

/** The other-workspace card on screen, if any. */
export const useAskFirst = create<{ card: AskFirst | null }>()(() => ({ card: null }));

export type ShowCard = (where: Extract<MentionWhere, { kind: "other" | "trash" }>, pageId: string | null) => void;

export async function openNuvelLink(pageId: string, blockId: string | null, showCard: ShowCard): Promise<void> {
  if (await openSharedPage(pageId, blockId).catch(() => false)) return;
  const where = (await whereAre([pageId], WHERE_WAIT_MS)).get(pageId)!;
  const vault = useVault.getState();
  switch (where.kind) {
    case "here":
      await vault.selectDoc(pageId, blockId);
      return;
    case "other":
      showCard(where, pageId);
      return;
    case "trash":
      if (where.workspaceId === vault.activeWorkspaceId) vault.setTrashOpen(true);
      else showCard(where, null);
      return;
    case "deleted":
      vault.showToast({ title: "This page was deleted.", status: "info" });
      return;
    case "offline":
      vault.showToast({ title: "You're offline", description: "Connect to the internet to open it.", status: "warning" });
      return;
    case "pending":
      return;
  }
}

export async function openInWorkspace(workspaceId: string, pageId: string | null, blockId: string | null): Promise<void> {
  if (useWorkspaces.getState().activeId !== workspaceId) await useWorkspaces.getState().switchWorkspace(workspaceId);
  if (pageId === null) {
    useVault.getState().setTrashOpen(true);
    return;
  }
  if (!(await pageArrives(pageId, PAGE_WAIT_MS))) return;
  await useVault.getState().selectDoc(pageId, blockId);
}

function pageArrives(pageId: string, waitMs: number): Promise<boolean> {
  const present = () => useVault.getState().documents.some((doc) => doc.id === pageId);
  if (present()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const stop = useVault.subscribe(() => present() && done(true));
    const timer = setTimeout(() => done(false), waitMs);
    function done(found: boolean) {
      clearTimeout(timer);
      stop();
      resolve(found);
    }
  });
}

/** A card below `anchor` for a page in another workspace (or in its Trash). */
export function cardShower(anchor: () => DOMRect | null, blockId: string | null): ShowCard {
  return (where, pageId) => {
    const rect = anchor();
    if (!rect || where.workspaceName === null) return;
    useAskFirst.setState({
      card: {
        anchor: { left: rect.left, top: rect.top, bottom: rect.bottom },
        title: where.title,
        workspaceId: where.workspaceId,
        workspaceName: where.workspaceName,
        pageId,
        blockId,
      },
    });
  };
}
