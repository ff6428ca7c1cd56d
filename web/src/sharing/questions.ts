// The small questions and states of sharing: moving a page where more people see it, leaving a
// shared page, and the owner's list as the sentences read it.
import { create } from "zustand";
import { host, openPage } from "../cloud/host";
import { useShares, topRootOf, ownerNameOf } from "../cloud/access";
import { useVault } from "../vault/vault";
import { NOT_LOADED, lostToast, moveSharePlan, leaveBody, leaveTitle, VIEW_ONLY_NUDGE, type OwnerSnapshot, type PersonOnPage } from "./wording";
import type { MoveOutcome } from "../vault/cloudPort";

// ---- The owner's list as the sentences read it ----

let reader: () => OwnerSnapshot = () => NOT_LOADED;
let changes = 0;
const listeners = new Set<() => void>();
export const useOwnerSharesRev = create<{ rev: number }>()(() => ({ rev: 0 }));

export function setOwnerSharesReader(next: () => OwnerSnapshot): void {
  reader = next;
  ownerSharesChanged();
}
export function ownerSharesChanged(): void {
  changes += 1;
  useOwnerSharesRev.setState({ rev: changes });
  for (const listener of listeners) listener();
}
export const ownerSharesNow = (): OwnerSnapshot => reader();
export function useOwnerShares(): OwnerSnapshot {
  useOwnerSharesRev((state) => state.rev);
  return reader();
}

// ---- Moving a page under a shared page ----

export interface MoveAsk {
  docId: string;
  title: string;
  parentTitle: string;
  gained: PersonOnPage[];
}

export const useShareMoveDialog = create<{ ask: MoveAsk | null }>()(() => ({ ask: null }));
let pending: ((answer: boolean) => void) | null = null;

export function askShareMove(ask: MoveAsk): Promise<boolean> {
  pending?.(false);
  useShareMoveDialog.setState({ ask });
  return new Promise((resolve) => {
    pending = resolve;
  });
}

export function answerShareMove(answer: boolean): void {
  const resolve = pending;
  pending = null;
  useShareMoveDialog.setState({ ask: null });
  resolve?.(answer);
}

export type { MoveOutcome };

export async function moveWithShareCheck(
  docId: string,
  parentId: string | null,
  beforeId: string | null,
  move: (id: string, parentId: string | null, beforeId: string | null) => Promise<void>,
  options: { beforeMove?: () => unknown; onWriteError?: (error: unknown) => void } = {},
): Promise<MoveOutcome> {
  const page = openPage(docId);
  if (!page) return "failed";
  // Without the owner's shares nobody can gain or lose the page: the whole list is not copied.
  const shares = ownerSharesNow();
  const plan = page.parentId === parentId || !shares.loaded ? { gained: [], lost: [] } : moveSharePlan(host().pagesOfOpen(), docId, parentId, shares);
  if (plan.gained.length > 0) {
    const parentTitle = (parentId === null ? undefined : openPage(parentId))?.title ?? "";
    if (!(await askShareMove({ docId, title: page.title, parentTitle, gained: plan.gained }))) return "cancelled";
  }
  await options.beforeMove?.();
  try {
    await move(docId, parentId, beforeId);
  } catch (error) {
    options.onWriteError?.(error);
    return "failed";
  }
  if (openPage(docId)?.parentId !== parentId) return "failed";
  if (plan.lost.length > 0) {
    host().showToast(lostToast(plan.lost, page.title));
    return "moved-toasted";
  }
  return "moved";
}

// ---- Editing a page the user may only view ----

/** The page host's answer to a try at editing a view-only page: one steady toast, not a stack of them. */
export const nudgeViewOnly = (): void => useVault.getState().showToast(VIEW_ONLY_NUDGE, undefined, { steady: true });

// ---- Leaving ----

export const useLeaveDialog = create<{ docId: string | null; busy: boolean }>()(() => ({ docId: null, busy: false }));
export const openLeaveDialog = (docId: string): void => useLeaveDialog.setState({ docId, busy: false });
export const closeLeaveDialog = (): void => useLeaveDialog.setState({ docId: null, busy: false });

/** The leave question for the page the user chose: named after the highest share root above it. */
export function leaveQuestion(docId: string): { title: string; body: string } {
  const root = topRootOf(docId) ?? docId;
  const state = useShares.getState();
  const known = openPage(root);
  const title = known?.title ?? state.shares.find((share) => share.rootId === root)?.title ?? "";
  return { title: leaveTitle(title), body: leaveBody(ownerNameOf(state, docId)) };
}

/** Tests only. */
export function resetQuestionsForTests(): void {
  reader = () => NOT_LOADED;
  pending = null;
  listeners.clear();
  useShareMoveDialog.setState({ ask: null });
  closeLeaveDialog();
}
