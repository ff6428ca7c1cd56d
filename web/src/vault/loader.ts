// The loading screen shown while a cloud workspace's page tree is pulled for the first time on
// this device: its "slow" and "offline" views, a minimum showing time and retries with backoff.
// Without the cloud it never begins. Also the marks that remember which trees were pulled.
import { create } from "zustand";
import { getMeta, setMeta } from "../commands";
import { errorText } from "../shell";

export const MIN_SHOW_MS = 1200;
export const SLOW_AFTER_MS = 10_000;
export const RETRY_BASE_MS = 1000;
export const RETRY_CAP_MS = 60_000;
export const RETRY_JITTER = 0.25;

export type LoaderView = "loading" | "slow" | "offline";
export interface LoaderRecord {
  reason: "workspace" | "signIn";
  startedAt: number;
  shown: boolean;
  workspaceId: string | null;
  treeIn: boolean;
  offline: boolean;
  attempt: number;
}

interface LoaderState {
  loader: LoaderRecord | null;
  view: LoaderView;
  begin(reason: LoaderRecord["reason"], workspaceId?: string | null): void;
  shown(): void;
  workspaceOpened(workspaceId: string, flags: { needsLoader: boolean; treeLocal: boolean }): void;
  treeLoaded(workspaceId: string): void;
  failed(workspaceId: string | null, kind: string, retry: () => void): void;
  retryNow(): void;
  reconciled(): void;
  end(): void;
}

/** The wait before retry number `attempt` (1 = the first failure), without its random share. */
export function retryDelay(attempt: number): number {
  return Math.min(RETRY_BASE_MS * 2 ** (attempt - 1), RETRY_CAP_MS);
}

export const treeIsLocal = ({ pulledBefore, localDocs }: { pulledBefore: boolean; localDocs: number }) => pulledBefore || localDocs > 0;
export const needsLoader = (flags: { pulledBefore: boolean; localDocs: number; signedIn: boolean; bound: boolean }) =>
  flags.signedIn && flags.bound && !treeIsLocal(flags);

// Whether a workspace's tree comes from the cloud (signed in and bound). The cloud side installs
// it; until then, and with the cloud off, no workspace waits for a pull.
let treeFromCloud: (workspaceId: string) => boolean = () => false;
export function setTreeFromCloudCheck(check: ((workspaceId: string) => boolean) | null): void {
  treeFromCloud = check ?? (() => false);
}

export function viewOf(loader: LoaderRecord | null, now: number): LoaderView {
  if (!loader) return "loading";
  if (loader.offline) return "offline";
  return now - loader.startedAt >= SLOW_AFTER_MS ? "slow" : "loading";
}

let slowTimer: ReturnType<typeof setTimeout> | null = null;
let endTimer: ReturnType<typeof setTimeout> | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let pendingRetry: (() => void) | null = null;

const clear = (timer: ReturnType<typeof setTimeout> | null) => {
  if (timer) clearTimeout(timer);
  return null;
};

export const useWorkspaceLoader = create<LoaderState>()((set, get) => {
  /** Every change of the loader goes through here: view, slow timer, and the end once the tree is in. */
  const change = (loader: LoaderRecord | null) => {
    endTimer = clear(endTimer);
    slowTimer = clear(slowTimer);
    if (!loader) return set({ loader: null, view: "loading" });
    const now = Date.now();
    set({ loader, view: viewOf(loader, now) });
    const untilSlow = loader.startedAt + SLOW_AFTER_MS - now;
    if (untilSlow > 0) {
      slowTimer = setTimeout(() => {
        const current = get().loader;
        if (current) set({ view: viewOf(current, Date.now()) });
      }, untilSlow);
    }
    if (loader.treeIn) endTimer = setTimeout(() => get().end(), Math.max(0, MIN_SHOW_MS - (now - loader.startedAt)));
  };

  return {
    loader: null,
    view: "loading",
    begin(reason, workspaceId = null) {
      if (get().loader) return;
      change({ reason, startedAt: Date.now(), shown: false, workspaceId, treeIn: false, offline: false, attempt: 0 });
    },
    shown() {
      const loader = get().loader;
      if (loader && !loader.shown) change({ ...loader, shown: true, startedAt: Date.now() });
    },
    workspaceOpened(workspaceId, { needsLoader: needed, treeLocal }) {
      const loader = get().loader;
      if (loader) {
        change({ ...loader, workspaceId, treeIn: treeLocal, offline: false, attempt: 0 });
        return;
      }
      // The vault knows whether the tree is here; whether it would come from the cloud is asked here.
      if (needed || (!treeLocal && treeFromCloud(workspaceId))) get().begin("workspace", workspaceId);
    },
    treeLoaded(workspaceId) {
      const loader = get().loader;
      if (loader && loader.workspaceId === workspaceId) change({ ...loader, treeIn: true, offline: false, attempt: 0 });
    },
    failed(workspaceId, kind, retry) {
      const loader = get().loader;
      if (!loader || loader.workspaceId !== workspaceId || loader.treeIn) return;
      if (kind === "permanent") return get().end();
      const attempt = loader.attempt + 1;
      const delay = retryDelay(attempt);
      pendingRetry = retry;
      retryTimer = clear(retryTimer);
      retryTimer = setTimeout(() => get().retryNow(), delay + Math.random() * RETRY_JITTER * delay);
      change({ ...loader, attempt, offline: true });
    },
    retryNow() {
      retryTimer = clear(retryTimer);
      const retry = pendingRetry;
      pendingRetry = null;
      retry?.();
    },
    reconciled() {
      const loader = get().loader;
      if (loader && loader.workspaceId === null) get().end();
    },
    end() {
      slowTimer = clear(slowTimer);
      endTimer = clear(endTimer);
      retryTimer = clear(retryTimer);
      pendingRetry = null;
      set({ loader: null, view: "loading" });
    },
  };
});

// ---- Tree-pulled marks: "ws-tree-pulled:" and the workspace id in the meta table.
const pulled = new Set<string>();
const markedThisRun = new Set<string>();
export const treePulledKey = (workspaceId: string) => `ws-tree-pulled:${workspaceId}`;

export async function isTreePulled(workspaceId: string): Promise<boolean> {
  if (pulled.has(workspaceId)) return true;
  try {
    const value = await getMeta(treePulledKey(workspaceId));
    if (value === null) return false;
    pulled.add(workspaceId);
    return true;
  } catch {
    return false;
  }
}

export async function markTreePulled(workspaceId: string): Promise<void> {
  pulled.add(workspaceId);
  if (markedThisRun.has(workspaceId)) return;
  markedThisRun.add(workspaceId);
  try {
    await setMeta(treePulledKey(workspaceId), "1");
  } catch (error) {
    markedThisRun.delete(workspaceId);
    console.warn("[tree] couldn't record the pulled tree:", errorText(error));
  }
}

/** Forgets the cached marks (not the stored ones). */
export function forgetTreesPulled(): void {
  pulled.clear();
  markedThisRun.clear();
}
