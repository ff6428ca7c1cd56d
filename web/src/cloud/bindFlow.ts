// When workspaces get their cloud row: the binding at every sign-in (the account's cloud
// workspaces come here, this computer's unbound ones go up as far as the plan takes them), the
// binding of a workspace made later, the retries, and moving a local-only workspace's pages into
// a synced one.
import { ulid } from "ulid";
import { currentUserId, isSignedIn } from "../vault/authStore";
import { registerTeardown } from "./teardown";
import { dataDir, docsCreate, docsList, docsListTrashed, docsLookup, docsMoveWorkspace, getMeta, movePath, pathExists, setMeta, workspacePlanStats } from "../commands";
import { isWorkspaceGone } from "../vault/status";
import { localLanded } from "../vault/updateLog";
import { bytesToBase64, emptyPageState } from "../vault/content";
import { refreshRetentionPolicy } from "../versions/retention";
import type { WorkspaceEntry } from "../vault/settings";
import { isSupabaseConfigured } from "./config";
import { registerUnboundWorkspaceHook, registerWake, supabase, syncEnabled } from "./client";
import { classify, isWorkspaceDeleted, planRefusal, syncErrorOf } from "./errors";
import { host } from "./host";
import { uuidToUlid } from "../vault/cloudIds";
import { answerWorkspaceChoice, askWorkspaceChoice, allFit, byRecentUse, isHeldFromCloud, loadLocalOnly, localOnlyLoaded, markLocalOnly, placeWorkspaces, setAwaitingChoice, type Candidate } from "./binding";
import { noteDocsMade, showPlanDialog, usePlanDialogs, type WorkspaceChoiceRequest } from "./planGuards";
import { checkDocs, checkPictureBytes, planReadOutcome, planUsageSignedIn, predictedUsage, usageForRefusal } from "./planUsage";
import { syncActiveVaultImages } from "./pictures";
import { BACKFILL_DELAY_MS, triggerRefsBackfill } from "./picturesBackfill";
import { mintWorkspace, syncActiveWorkspace } from "./pushQueue";
import { checkDeletedWorkspaces } from "./purge";
import { sharingPort } from "./sharingPort";

export const MOVE_INTO_KEY = "move-into-journal";
export const CLOUD_WORKSPACE_FALLBACK_NAME = "Workspace";

export interface CloudWorkspace {
  id: string;
  name: string;
}

// ---- module state (none persisted)
let planStepUser: string | null = null;
const pendingBinds = new Set<string>();
const waitingForPlanStep = new Set<string>();
const mints = new Map<string, Promise<string>>();
let needsRetry = false;
let reconciling: Promise<boolean> | null = null;

export const planStepDone = (userId: string | null): boolean => userId !== null && planStepUser === userId;
export function markPlanStepDone(userId: string): void {
  planStepUser = userId;
}

/** Sign-out: the next account starts its own plan step. */
export function resetPlanStep(): void {
  planStepUser = null;
  setAwaitingChoice([]);
  waitingForPlanStep.clear();
  pendingBinds.clear();
  needsRetry = false;
  // An open question belongs to the account that left; answering nothing keeps every mark as it was.
  if (usePlanDialogs.getState().choice) answerWorkspaceChoice([]);
}

const workspaceOf = (id: string): WorkspaceEntry | undefined => host().workspaces().find((workspace) => workspace.id === id);

/** One mint per workspace at a time; a second request joins the first. */
function mintOnce(id: string): Promise<string> {
  const running = mints.get(id);
  if (running) return running;
  const workspace = workspaceOf(id);
  const run = (async () => {
    if (!workspace) throw new Error(`workspace ${id} is not on this computer`);
    const cloudId = await mintWorkspace(id, workspace.name);
    await host().setWorkspaceCloudId(id, cloudId);
    pendingBinds.delete(id);
    return cloudId;
  })().finally(() => mints.delete(id));
  mints.set(id, run);
  return run;
}

/** The open workspace's pages and pictures go up; the reference backfill follows a little later. */
function startPushing(): void {
  void syncActiveWorkspace().catch((error) => console.warn("[cloud bind] seeding the push queue failed:", error));
  void syncActiveVaultImages().catch((error) => console.warn("[cloud bind] seeding the picture queue failed:", error));
  triggerRefsBackfill(BACKFILL_DELAY_MS);
  void refreshRetentionPolicy().catch(() => {});
}

function releaseWaitingBinds(uid: string): void {
  const waiting = [...waitingForPlanStep];
  waitingForPlanStep.clear();
  for (const id of waiting) {
    if (workspaceOf(id)?.owner === uid) void bindLocalWorkspace(id);
  }
}

/** What became of a failed mint, for the two callers that keep going. */
async function mintFailed(id: string, error: unknown, refusedNames: string[]): Promise<"handled" | "other"> {
  if (isWorkspaceDeleted(error)) {
    await host().workspaceDeletedElsewhere(id);
    return "handled";
  }
  if (planRefusal(error) === "workspaces") {
    pendingBinds.delete(id);
    await markLocalOnly([id]).catch((failure) => console.warn("[cloud reconcile] could not keep the local-only marks:", failure));
    refusedNames.push(workspaceOf(id)?.name ?? "");
    return "handled";
  }
  return "other";
}

async function readCloudWorkspaces(): Promise<CloudWorkspace[]> {
  const { data, error, status } = await supabase().from("workspaces").select("id, name");
  if (error) throw syncErrorOf(error, status);
  return ((data ?? []) as { id: unknown; name: unknown }[])
    .filter((row) => typeof row.id === "string")
    .map((row) => ({ id: row.id as string, name: typeof row.name === "string" && row.name !== "" ? row.name : CLOUD_WORKSPACE_FALLBACK_NAME }));
}

async function candidateFigures(ids: string[], activeId: string | null): Promise<Candidate[]> {
  const out: Candidate[] = [];
  for (const id of ids) {
    const stats = await workspacePlanStats(id);
    out.push({ id, name: workspaceOf(id)?.name ?? "", docs: stats.docs, pictureBytes: stats.pictureBytes, lastEdit: stats.lastEdit, active: id === activeId });
  }
  return out;
}

/** The sign-in binding; answers whether it got through. The question, when one is needed, is
 * asked once it has returned. */
async function bindAtSignIn(): Promise<{ done: boolean; ask: WorkspaceChoiceRequest | null }> {
  const uid = currentUserId();
  if (!isSupabaseConfigured() || !isSignedIn() || !uid) return { done: false, ask: null };

  let cloud: CloudWorkspace[];
  try {
    cloud = await readCloudWorkspaces();
  } catch (error) {
    needsRetry = true;
    console.warn("[cloud reconcile] workspace fetch failed; retry on reconnect:", error);
    host().loaderFailed("", classify(error), () => void reconcileOnSignIn());
    return { done: false, ask: null };
  }
  needsRetry = false;
  await checkDeletedWorkspaces().catch((error) => console.warn("[cloud reconcile] reading workspace tombstones failed:", error));
  const now = new Date().toISOString();
  const kept = cloud.filter((workspace) => !isWorkspaceGone(uuidToUlid(workspace.id)) && !isWorkspaceGone(workspace.id));
  const handles = kept.map((workspace): WorkspaceEntry => {
    const id = uuidToUlid(workspace.id);
    return { id, name: workspace.name, added_at: workspaceOf(id)?.added_at ?? now, cloudId: workspace.id, owner: uid };
  });
  if (handles.length > 0) await host().upsertWorkspaces(handles);

  await loadLocalOnly().catch((error) => console.warn("[cloud reconcile] could not read the local-only marks:", error));
  await planUsageSignedIn(uid).catch((error) => console.warn("[cloud reconcile] reading the plan failed:", error));
  void sharingPort().ownerSharesSignedIn(uid).catch(() => {});

  const activeId = host().activeWorkspaceId();
  const candidates = host()
    .workspaces()
    .filter((workspace) => workspace.cloudId === null && workspace.owner === uid && !isHeldFromCloud(workspace.id))
    .map((workspace) => workspace.id)
    .sort((a, b) => (a === activeId ? -1 : b === activeId ? 1 : 0));

  let toBind = candidates;
  let ask: WorkspaceChoiceRequest | null = null;
  if (candidates.length > 0) {
    const usage = predictedUsage();
    if (usage) {
      try {
        const figures = await candidateFigures(candidates, activeId);
        if (!allFit(usage, figures)) {
          setAwaitingChoice(candidates);
          toBind = [];
          const cloudNames = host()
            .workspaces()
            .filter((workspace) => workspace.owner === uid && workspace.cloudId !== null)
            .map((workspace) => workspace.name);
          ask = { usage, cloudNames, candidates: figures, preChecked: placeWorkspaces(usage, figures).sync.map((one) => one.id) };
        }
      } catch (error) {
        console.warn("[cloud reconcile] could not read the workspaces' figures:", error);
      }
    } else if (planReadOutcome() === "transient") {
      setAwaitingChoice(candidates);
      toBind = [];
      needsRetry = true;
    }
  }
  markPlanStepDone(uid);

  const refused: string[] = [];
  for (const id of toBind) {
    try {
      await mintOnce(id);
    } catch (error) {
      if ((await mintFailed(id, error, refused)) === "handled") continue;
      needsRetry = true;
      console.warn("[cloud reconcile] mint failed; retry on reconnect:", error);
      releaseWaitingBinds(uid);
      return { done: false, ask: null };
    }
  }
  if (refused.length > 0) showPlanDialog({ kind: "stayOnMac", names: refused });
  releaseWaitingBinds(uid);

  const active = host().activeWorkspaceId();
  if (active && workspaceOf(active)) startPushing();
  else if (kept.length > 0) {
    const first = workspaceOf(uuidToUlid(kept[0]!.id));
    if (first) await host().openWorkspace(first.id);
  } else startPushing();
  return { done: true, ask };
}

/** The user's answer to the choice: the chosen ones go up, the rest stay on this computer. */
async function bindAfterChoice(request: WorkspaceChoiceRequest): Promise<void> {
  const chosen = new Set(await askWorkspaceChoice(request));
  if (!syncEnabled()) return;
  const unchosen = request.candidates.filter((candidate) => !chosen.has(candidate.id)).map((candidate) => candidate.id);
  await markLocalOnly(unchosen).catch((error) => console.warn("[cloud reconcile] could not keep the local-only marks:", error));
  setAwaitingChoice([]);
  const refused: string[] = [];
  for (const candidate of [...request.candidates].sort(byRecentUse)) {
    if (!chosen.has(candidate.id)) continue;
    const workspace = workspaceOf(candidate.id);
    if (!workspace || workspace.cloudId !== null) continue;
    try {
      await mintOnce(candidate.id);
    } catch (error) {
      if ((await mintFailed(candidate.id, error, refused)) === "handled") continue;
      pendingBinds.add(candidate.id);
      console.warn("[cloud reconcile] mint after the choice failed; retry:", error);
    }
  }
  if (refused.length > 0) showPlanDialog({ kind: "stayOnMac", names: refused });
  startPushing();
}

/** The sign-in binding, one at a time; the workspace loader hears when it is over. */
export function reconcileOnSignIn(): Promise<void> {
  reconciling ??= bindAtSignIn()
    .then(({ done, ask }) => {
      if (ask) void bindAfterChoice(ask).catch((error) => console.warn("[cloud reconcile] binding the chosen workspaces failed:", error));
      return done;
    })
    .catch((error) => {
      needsRetry = true;
      console.warn("[cloud reconcile] the sign-in binding stopped:", error);
      return false;
    })
    .finally(() => {
      reconciling = null;
      host().reconciled();
    });
  return reconciling.then(() => undefined);
}

/** Binds one workspace made or found unbound after sign-in. */
export async function bindLocalWorkspace(id: string): Promise<void> {
  if (!syncEnabled()) return;
  if (!localOnlyLoaded()) await loadLocalOnly().catch(() => {});
  const workspace = workspaceOf(id);
  if (!workspace || workspace.cloudId !== null || isHeldFromCloud(id)) return;
  const uid = currentUserId();
  if (!planStepDone(uid)) {
    waitingForPlanStep.add(id);
    return;
  }
  if (mints.has(id)) return;
  try {
    await mintOnce(id);
    startPushing();
  } catch (error) {
    const refused: string[] = [];
    if ((await mintFailed(id, error, refused)) === "handled") {
      if (refused.length > 0) showPlanDialog({ kind: "stayOnMac", names: refused });
      return;
    }
    pendingBinds.add(id);
    console.warn("[cloud bind] workspace mint failed; retry on reconnect:", error);
  }
}

export function retryReconcileNow(): void {
  if (needsRetry && !reconciling) void reconcileOnSignIn();
}

export function retryPendingBinds(): void {
  if (!syncEnabled()) return;
  for (const id of [...pendingBinds]) void bindLocalWorkspace(id);
}

// ---- moving a local-only workspace into a synced one

export interface MoveJournal {
  source: string;
  target: string;
  parent: string;
  title: string;
  ids: string[];
}

export function parseMoveJournal(text: string | null): MoveJournal | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown>;
    if (typeof value !== "object" || value === null) return null;
    const { source, target, parent, title, ids } = value;
    if (typeof source !== "string" || typeof target !== "string" || typeof parent !== "string" || !Array.isArray(ids)) return null;
    return { source, target, parent, title: typeof title === "string" ? title : "", ids: ids.filter((id): id is string => typeof id === "string") };
  } catch {
    return null;
  }
}

export async function moveIntoReadiness(sourceId: string): Promise<{ livePages: number; fits: boolean }> {
  const stats = await workspacePlanStats(sourceId);
  const usage = await usageForRefusal();
  const fits = usage !== null && checkDocs(usage, stats.livePages + 1).ok && checkPictureBytes(usage, stats.newPictureBytes);
  return { livePages: stats.livePages, fits };
}

export type MoveAnswer = { result: "refused" } | { result: "moved"; parent: string; ids: string[] };

export async function moveInto(sourceId: string, targetId: string, title: string): Promise<MoveAnswer> {
  if (!(await moveIntoReadiness(sourceId)).fits) return { result: "refused" };
  // Trashed pages travel too: their pictures must not be left behind in the source folder.
  const [live, trashed] = await Promise.all([docsList(sourceId), docsListTrashed(sourceId)]);
  const journal: MoveJournal = { source: sourceId, target: targetId, parent: ulid(), title, ids: [...live, ...trashed].map((row) => row.id) };
  await setMeta(MOVE_INTO_KEY, JSON.stringify(journal));
  await applyMoveJournal(journal);
  return { result: "moved", parent: journal.parent, ids: journal.ids };
}

/** Every step can run again: a move cut short is finished by running the journal once more. */
export async function applyMoveJournal(journal: MoveJournal): Promise<void> {
  const found = await docsLookup([journal.parent]);
  if (!found.some((row) => row.id === journal.parent && row.workspaceId === journal.target)) {
    await docsCreate(journal.parent, journal.target, null, journal.title, null, null, Date.now(), bytesToBase64(emptyPageState()), null, null, null, null, null, null);
  }
  await docsMoveWorkspace(journal.source, journal.target, journal.parent);
  const base = (await dataDir()).replace(/\/+$/, "");
  for (const id of journal.ids) {
    const from = `${base}/workspaces/${journal.source}/attachments/${id}`;
    const to = `${base}/workspaces/${journal.target}/attachments/${id}`;
    if ((await pathExists(from)) && !(await pathExists(to))) await movePath(from, to);
  }
  await setMeta(MOVE_INTO_KEY, "");
  await noteDocsMade(journal.target, [journal.parent, ...journal.ids], { news: false });
  for (const id of [journal.parent, ...journal.ids]) localLanded(id);
}

/** At start-up: a move an earlier run did not finish. */
export async function finishMoveInto(): Promise<MoveJournal | null> {
  const text = await getMeta(MOVE_INTO_KEY);
  const journal = parseMoveJournal(text);
  if (!journal) {
    if (text) await setMeta(MOVE_INTO_KEY, "");
    return null;
  }
  await applyMoveJournal(journal);
  return journal;
}

// ---- start

let started = false;
/** Once: the hooks through which the queues and the workspace list ask for a bind. */
export function initBinding(): void {
  if (started) return;
  started = true;
  registerUnboundWorkspaceHook((id) => void bindLocalWorkspace(id));
  const retry = () => {
    retryReconcileNow();
    retryPendingBinds();
  };
  registerWake("workspaces", retry);
  if (typeof window !== "undefined") window.addEventListener("online", retry);
  registerTeardown("binding", resetPlanStep);
}

/** Tests only. */
export function resetBindFlowForTests(): void {
  planStepUser = null;
  pendingBinds.clear();
  waitingForPlanStep.clear();
  mints.clear();
  needsRetry = false;
  reconciling = null;
}
export const bindFlowState = () => ({ needsRetry, pending: [...pendingBinds], waiting: [...waitingForPlanStep] });
