// The checks the owners of an action run before making pages, workspaces, imports or pictures
// that the plan would not take, and the dialog store they report to.
import { create } from "zustand";
import { isSharedSpace } from "./access";
import { claimDocLimitNews, checkWorkspace, docsCheck, noteDocCreated, picturesCheck, pictureCounted, predictedUsage, reachesDocLimit, usageForRefusal, usePlanUsage, type PlanUsage } from "./planUsage";
import type { PlanDialog } from "./planWording";

export interface WorkspaceChoiceRequest {
  usage: PlanUsage;
  cloudNames: string[];
  candidates: { id: string; name: string; docs: number; pictureBytes: number; lastEdit: number; active: boolean }[];
  preChecked: string[];
}

export const usePlanDialogs = create<{ dialog: PlanDialog | null; choice: WorkspaceChoiceRequest | null }>()(() => ({ dialog: null, choice: null }));
export const showPlanDialog = (dialog: PlanDialog): void => usePlanDialogs.setState({ dialog });
export const closePlanDialog = (): void => usePlanDialogs.setState({ dialog: null });
export const resetPlanDialogs = (): void => usePlanDialogs.setState({ dialog: null, choice: null });

/** Who the plan counts: bound or unbound workspaces of this account, not local-only nor someone else's. */
export interface PlanWiring {
  isHeldFromCloud: (workspaceId: string) => boolean;
  cloudIdOf: (workspaceId: string) => string | null;
  uploadedHashes: () => Promise<readonly string[]>;
}
let wiring: PlanWiring = { isHeldFromCloud: () => false, cloudIdOf: () => null, uploadedHashes: async () => [] };
export function setPlanWiring(next: Partial<PlanWiring>): void {
  wiring = { ...wiring, ...next };
}

export function countsForPlan(workspaceId: string | null | undefined): boolean {
  return !!workspaceId && usePlanUsage.getState().uid !== null && !wiring.isHeldFromCloud(workspaceId) && !isSharedSpace(workspaceId);
}

export async function guardNewDocs(workspaceId: string | null, n = 1): Promise<boolean> {
  if (!countsForPlan(workspaceId)) return true;
  if ((await docsCheck(n)).ok) return true;
  showPlanDialog({ kind: "docRefusal" });
  return false;
}

export async function guardImportDocs(workspaceId: string | null, name: string, count: number): Promise<boolean> {
  if (workspaceId ? !countsForPlan(workspaceId) : usePlanUsage.getState().uid === null) return true;
  const check = await docsCheck(count);
  if (check.ok) return true;
  showPlanDialog({ kind: "importRefusal", name, count, room: check.room });
  return false;
}

export async function guardNewWorkspace(): Promise<boolean> {
  if (usePlanUsage.getState().uid === null || checkWorkspace(predictedUsage())) return true;
  if (checkWorkspace(await usageForRefusal())) return true;
  showPlanDialog({ kind: "workspaceLimit" });
  return false;
}

export async function noteDocsMade(workspaceId: string | null, pageIds: readonly string[], options: { news?: boolean } = {}): Promise<void> {
  if (!workspaceId || !countsForPlan(workspaceId) || pageIds.length === 0) return;
  const before = predictedUsage();
  for (const id of pageIds) noteDocCreated(id, wiring.cloudIdOf(workspaceId));
  if (options.news === false || !before || before.maxDocs === -1) return;
  if (reachesDocLimit(before, pageIds.length) && (await claimDocLimitNews(before.maxDocs))) showPlanDialog({ kind: "docLimitNews" });
}

export async function pictureFits(hash: string, bytes: number): Promise<boolean> {
  if (pictureCounted(hash)) return true;
  if ((await picturesCheck(bytes)).ok) return true;
  const uploaded: readonly string[] = await wiring.uploadedHashes().catch(() => [] as readonly string[]);
  return uploaded.includes(hash);
}
