// Which of the user's workspaces get a cloud row: the plan decides which fit, the user picks when
// not all do, and the rest stay on this computer.
import { create } from "zustand";
import { getMeta, setMeta } from "../commands/store";
import { usePlanDialogs, type WorkspaceChoiceRequest } from "./planGuards";
import { limitMb, type PlanUsage } from "./planUsage";
import { docsWord, joinNames } from "./planWording";

export const LOCAL_ONLY_KEY = "workspaces-local-only";
export const CHOICE_TITLE = "Choose which workspaces sync";
export const CHOICE_FOOTNOTE = "Workspaces you don’t choose stay only on this computer — nothing is lost. You can move them later from Settings → Workspaces.";
export const ALREADY_IN_CLOUD = "Already in Nuvel Cloud";

export interface Candidate {
  id: string;
  name: string;
  docs: number;
  pictureBytes: number;
  lastEdit: number;
  active: boolean;
}

export const useLocalOnly = create<{ ids: string[]; loaded: boolean }>()(() => ({ ids: [], loaded: false }));
const awaiting = new Set<string>();

export const isWorkspaceLocalOnly = (id: string): boolean => useLocalOnly.getState().ids.includes(id);
export const isHeldFromCloud = (id: string): boolean => isWorkspaceLocalOnly(id) || awaiting.has(id);
export const localOnlyLoaded = (): boolean => useLocalOnly.getState().loaded;

export function setAwaitingChoice(ids: readonly string[]): void {
  awaiting.clear();
  for (const id of ids) awaiting.add(id);
}

let loading: Promise<void> | null = null;
export function loadLocalOnly(): Promise<void> {
  loading ??= (async () => {
    const text = await getMeta(LOCAL_ONLY_KEY);
    let ids: string[] = [];
    try {
      const parsed: unknown = text ? JSON.parse(text) : [];
      if (Array.isArray(parsed)) ids = parsed.filter((id): id is string => typeof id === "string");
    } catch {
      ids = [];
    }
    useLocalOnly.setState({ ids, loaded: true });
  })().catch((error) => {
    loading = null;
    throw error;
  });
  return loading;
}

export async function markLocalOnly(ids: readonly string[]): Promise<void> {
  const current = useLocalOnly.getState().ids;
  const added = ids.filter((id) => !current.includes(id));
  if (added.length === 0) return;
  const next = [...current, ...added];
  useLocalOnly.setState({ ids: next });
  await setMeta(LOCAL_ONLY_KEY, JSON.stringify(next));
}

export async function unmarkLocalOnly(id: string): Promise<void> {
  const next = useLocalOnly.getState().ids.filter((one) => one !== id);
  useLocalOnly.setState({ ids: next });
  await setMeta(LOCAL_ONLY_KEY, JSON.stringify(next));
}

/** Latest edit first, then the active one, then by id. */
export function byRecentUse(a: Candidate, b: Candidate): number {
  if (a.lastEdit !== b.lastEdit) return b.lastEdit - a.lastEdit;
  if (a.active !== b.active) return a.active ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

const limited = (value: number) => value !== -1;

/** Why a workspace would not fit together with the ones already taken, or null. */
export function wontFitReason(u: PlanUsage, taken: readonly Candidate[], candidate: Candidate): string | null {
  const all = [...taken, candidate];
  const workspaces = u.workspaces + all.length;
  if (limited(u.maxWorkspaces) && workspaces > u.maxWorkspaces) return `No workspace left: your account would have ${workspaces} of ${u.maxWorkspaces}.`;
  const docs = u.docs + all.reduce((sum, one) => sum + one.docs, 0);
  if (limited(u.maxDocs) && docs > u.maxDocs) return `Too many docs to fit: your account would have ${docs} of ${u.maxDocs}.`;
  const bytes = u.pictureBytes + all.reduce((sum, one) => sum + one.pictureBytes, 0);
  if (limited(u.maxPictureBytes) && bytes > u.maxPictureBytes) {
    return `Too many pictures to fit: your account would have ${Math.ceil(bytes / 1_000_000)} of ${limitMb(u.maxPictureBytes)} MB.`;
  }
  return null;
}

export function placeWorkspaces(u: PlanUsage, candidates: readonly Candidate[]): { sync: Candidate[]; keep: Candidate[] } {
  const sync: Candidate[] = [];
  const keep: Candidate[] = [];
  for (const candidate of [...candidates].sort(byRecentUse)) (wontFitReason(u, sync, candidate) === null ? sync : keep).push(candidate);
  return { sync, keep };
}

export const allFit = (u: PlanUsage, candidates: readonly Candidate[]): boolean => placeWorkspaces(u, candidates).keep.length === 0;

export function limitsWithChecked(u: PlanUsage, checked: readonly Candidate[]): string {
  const parts: string[] = [];
  if (limited(u.maxWorkspaces)) parts.push(`${u.workspaces + checked.length} of ${u.maxWorkspaces} workspaces`);
  if (limited(u.maxDocs)) parts.push(`${u.docs + checked.reduce((sum, one) => sum + one.docs, 0)} of ${u.maxDocs} docs`);
  return parts.join(" · ");
}

export function choiceBody(limits: string, cloudNames: readonly string[]): string {
  const already = cloudNames.length > 0 ? ` ${joinNames(cloudNames)} ${cloudNames.length === 1 ? "is" : "are"} already in Nuvel Cloud.` : "";
  return `Your account can sync ${limits}.${already}`;
}

export function candidateLine(u: PlanUsage, checked: readonly Candidate[], candidate: Candidate): { text: string; disabled: boolean } {
  if (!checked.some((one) => one.id === candidate.id)) {
    const reason = wontFitReason(u, checked, candidate);
    if (reason) return { text: reason, disabled: true };
  }
  const pictures =
    candidate.pictureBytes === 0 ? "no pictures" : candidate.pictureBytes < 1_000_000 ? "under 1 MB of pictures" : `${Math.floor(candidate.pictureBytes / 1_000_000)} MB of pictures`;
  return { text: `${candidate.docs} ${docsWord(candidate.docs)} · ${pictures}`, disabled: false };
}

let answerChoice: ((ids: string[]) => void) | null = null;
let openChoice: Promise<string[]> | null = null;

/** Puts the question on the full-window choice screen; "Continue" answers it. A second ask while
 * one is open shows the newer figures and shares the answer: answering the old one with nothing
 * would keep every workspace off the cloud. */
export function askWorkspaceChoice(request: WorkspaceChoiceRequest): Promise<string[]> {
  usePlanDialogs.setState({ choice: request });
  openChoice ??= new Promise((resolve) => {
    answerChoice = resolve;
  });
  return openChoice;
}

export function answerWorkspaceChoice(ids: string[]): void {
  const answer = answerChoice;
  answerChoice = null;
  openChoice = null;
  usePlanDialogs.setState({ choice: null });
  answer?.(ids);
}

/** Tests only. */
export function resetBindingForTests(): void {
  awaiting.clear();
  loading = null;
  answerChoice = null;
  openChoice = null;
  useLocalOnly.setState({ ids: [], loaded: false });
}
