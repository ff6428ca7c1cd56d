// What happens to one shared page at a time: leaving, a refused write, a view-only change,
// opening a shared page.
import { docsLookup } from "../commands/pages";
import { host } from "../cloud/host";
import { supabase } from "../cloud/client";
import { ulidToUuid } from "../vault/cloudIds";
import { refreshAccess, sharedAccess, sharedViewSettle, spaceOfDoc, useShares, setAccessEnded } from "../cloud/access";
import { endShare, finishEndings, noteLeft, reconcileShares, sharedStats, sharingEnabled, sharingOn, syncChannels, triggerShares } from "./sync";
import { copyResultText, DUPLICATE_FAILED_TOAST, type CopyAnswer } from "./wording";
import type { CopyResult } from "./copyToMine";

export const DUPLICATING_TOAST = "Duplicating…";
const DUPLICATING_MS = 60_000;
const OUTCOME_MS = 4_000;

export function copyAnswerOf(result: CopyResult): CopyAnswer {
  switch (result.result) {
    case "done": return { kind: "done", picturesMissing: result.picturesMissing };
    case "overLimit": return { kind: "overLimit", limit: result.limit };
    case "failed": return { kind: "failed" };
    default: return { kind: result.result };
  }
}

let duplicating = false;

/** The page menu's "Duplicate to my docs": one copy at a time; a second press while one runs does nothing. */
export async function duplicateToMine(page: string): Promise<CopyResult | null> {
  if (duplicating) return null;
  duplicating = true;
  try {
    host().showToast({ title: DUPLICATING_TOAST, status: "info" }, DUPLICATING_MS);
    const { duplicateSharedToMine } = await import("./copyToMine");
    const result = await duplicateSharedToMine(page);
    if (result.result === "done") {
      const active = host().activeWorkspaceId();
      if (result.workspaceId !== active || host().openWorkspaceId() !== result.workspaceId) await host().openWorkspace(result.workspaceId);
      await host().selectDoc(result.rootCopyId);
    }
    const text = copyResultText(copyAnswerOf(result));
    if (text) host().showToast(text, OUTCOME_MS);
    else host().dismissToast();
    return result;
  } catch (error) {
    console.warn("[copy to mine] duplicating failed:", error);
    host().showToast(DUPLICATE_FAILED_TOAST);
    return null;
  } finally {
    duplicating = false;
  }
}

export async function leaveShare(root: string): Promise<boolean> {
  if (!sharingEnabled()) return false;
  try {
    const { data, error } = await supabase().rpc("share_leave", { p_root: ulidToUuid(root) });
    if (error || data !== true) return false;
  } catch {
    return false;
  }
  noteLeft(root);
  await endShare(root, "left");
  await finishEndings();
  await syncChannels();
  return true;
}

export async function leavePage(page: string): Promise<boolean> {
  const roots = useShares.getState().rootsOfDoc.get(page) ?? [];
  if (roots.length === 0) return false;
  let all = true;
  for (const root of roots) if (!(await leaveShare(root))) all = false;
  if (useShares.getState().accessEnded?.reason === "left") setAccessEnded(null);
  if (all) {
    const active = host().activeWorkspaceId();
    if (active && host().openWorkspaceId() !== active) await host().openWorkspace(active);
    if (host().selectedId() === page) await host().selectDoc(null);
  }
  return all;
}

export async function sharedRefused(page: string): Promise<void> {
  if (!sharingEnabled() || sharedAccess(page) === null) return;
  let role: unknown;
  try {
    const { data, error } = await supabase().rpc("page_role", { p_page: ulidToUuid(page) });
    if (error) return;
    role = data;
  } catch {
    return;
  }
  if (role === "view") await dropViewChange(page);
  triggerShares(0);
}

export async function dropViewChange(page: string): Promise<void> {
  const wasOpen = host().selectedId() === page;
  if (wasOpen) await host().selectDoc(null);
  try {
    await sharedViewSettle(page);
  } catch (error) {
    console.warn(`[shares] ${page}'s view-only change was not dropped:`, error);
  }
  await refreshAccess().catch(() => {});
  if (wasOpen && host().selectedId() === null) {
    await host().reloadDocuments();
    await host().selectDoc(page);
  }
}

export async function settleView(page: string): Promise<void> {
  await sharedViewSettle(page).catch(() => {});
}

export async function openSharedPage(page: string, anchor: string | null = null): Promise<boolean> {
  let space = spaceOfDoc(page);
  if (space === null && sharingEnabled() && sharingOn()) {
    const found = await docsLookup([page]).catch(() => []);
    if (found.some((row) => row.id === page)) return false;
    await reconcileShares();
    space = spaceOfDoc(page);
  }
  if (space === null) return false;
  if (host().openWorkspaceId() !== space) await host().openWorkspace(space);
  await host().selectDoc(page, anchor);
  return true;
}

export function installDebugHook(): void {
  if (typeof window === "undefined") return;
  (window as unknown as Record<string, unknown>).__nuvelShares = {
    stats: () => ({ ...sharedStats }),
    shares: () => useShares.getState().shares,
    accessEnded: () => useShares.getState().accessEnded,
    access: (page: string) => sharedAccess(page),
    reconcile: () => reconcileShares(),
    open: (page: string) => openSharedPage(page),
    leave: (root: string) => leaveShare(root),
  };
}
