// How far the current sync run has got, by workspace: page rows going up, pictures going up and
// pages coming down. A run keeps its totals until all of it is done, and its last second is held
// so the button can show the run complete before it goes.
import { create } from "zustand";
import { downloadsByWorkspace, useDownloads } from "./offline";
import { useWorkspaces } from "../vault/workspaces";
import { imageScope, imagesByWorkspace, useImageSync } from "./pictures";
import { queuedByWorkspace, useSync } from "./pushQueue";
import { advanceRun, type ProgressKind, type ProgressRow } from "./syncStatus";

export const RUN_HOLD_MS = 1000;

export interface ProgressGroup {
  wsId: string;
  wsName: string;
  documents: ProgressRow | null;
  images: ProgressRow | null;
  downloads: ProgressRow | null;
}
export interface SyncProgress {
  remaining: number;
  total: number;
  groups: ProgressGroup[];
}
export const useSyncProgress = create<SyncProgress>()(() => ({ remaining: 0, total: 0, groups: [] }));

/** Where the counts come from; tests put in their own. */
export interface ProgressSources {
  documents(): { wsId: string; wsName: string; count: number }[];
  images(): { wsId: string; count: number }[];
  imageScope(): string | null;
  downloads(): { wsId: string; count: number }[];
  workspaceName(wsId: string): string | null;
}

const liveSources: ProgressSources = {
  documents: queuedByWorkspace,
  images: imagesByWorkspace,
  imageScope,
  downloads: downloadsByWorkspace,
  workspaceName: (wsId) => useWorkspaces.getState().workspaces.find((workspace) => workspace.id === wsId)?.name ?? null,
};
let sources = liveSources;

export function rowsNow(from: ProgressSources): Omit<ProgressRow, "total">[] {
  const documents = from.documents();
  const nameOf = (wsId: string) => documents.find((group) => group.wsId === wsId && group.wsName !== "")?.wsName ?? from.workspaceName(wsId) ?? "";
  const row = (kind: ProgressKind, wsId: string, remaining: number, wsName = nameOf(wsId)) => ({ key: `${kind}:${wsId}`, wsId, wsName, kind, remaining });
  return [
    ...documents.map((group) => row("documents", group.wsId, group.count, group.wsName || nameOf(group.wsId))),
    ...from.images().map((group) => row("images", group.wsId, group.count)),
    ...from.downloads().map((group) => row("downloads", group.wsId, group.count)),
  ];
}

const groupTotal = (group: ProgressGroup) => (group.documents?.total ?? 0) + (group.images?.total ?? 0) + (group.downloads?.total ?? 0);

/** The run's rows by workspace: the largest first, then by name, then by id. */
export function groupsOf(run: readonly ProgressRow[]): ProgressGroup[] {
  const groups = new Map<string, ProgressGroup>();
  for (const row of run) {
    const group = groups.get(row.wsId) ?? { wsId: row.wsId, wsName: row.wsName, documents: null, images: null, downloads: null };
    if (!group.wsName) group.wsName = row.wsName;
    group[row.kind] = row;
    groups.set(row.wsId, group);
  }
  return [...groups.values()].sort(
    (a, b) => groupTotal(b) - groupTotal(a) || a.wsName.localeCompare(b.wsName) || (a.wsId < b.wsId ? -1 : a.wsId > b.wsId ? 1 : 0),
  );
}

let run: ProgressRow[] = [];
let holdTimer: ReturnType<typeof setTimeout> | null = null;

function publish(): void {
  const next: SyncProgress = {
    remaining: run.reduce((sum, row) => sum + row.remaining, 0),
    total: run.reduce((sum, row) => sum + row.total, 0),
    groups: groupsOf(run),
  };
  if (JSON.stringify(next) !== JSON.stringify(useSyncProgress.getState())) useSyncProgress.setState(next);
}

export function recomputeProgress(): void {
  const now = rowsNow(sources);
  // New work during the held last second starts a new run.
  if (holdTimer && now.some((row) => row.remaining > 0)) {
    clearTimeout(holdTimer);
    holdTimer = null;
    run = [];
  }
  const next = advanceRun(run, now, sources.imageScope());
  if (next.length > 0) run = next;
  else if (run.length > 0 && !holdTimer) {
    run = run.map((row) => ({ ...row, remaining: 0 }));
    holdTimer = setTimeout(() => {
      holdTimer = null;
      run = [];
      publish();
    }, RUN_HOLD_MS);
  }
  publish();
}

let stop: (() => void) | null = null;

/** Once, when the page loads: the run follows the row queue, the picture queue and the downloads. */
export function startSyncProgress(): () => void {
  if (stop) return stop;
  const offs = [useSync.subscribe(recomputeProgress), useImageSync.subscribe(recomputeProgress), useDownloads.subscribe(recomputeProgress)];
  recomputeProgress();
  stop = () => {
    for (const off of offs) off();
    stop = null;
  };
  return stop;
}

/** Tests only. */
export function resetSyncProgressForTests(next: Partial<ProgressSources> | null = null): void {
  stop?.();
  if (holdTimer) clearTimeout(holdTimer);
  holdTimer = null;
  run = [];
  sources = next ? { ...liveSources, ...next } : liveSources;
  useSyncProgress.setState({ remaining: 0, total: 0, groups: [] });
}
