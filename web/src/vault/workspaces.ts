// The workspace list, the preferences and the page status, with the start-up chain.
import { create } from "zustand";
import { getMeta, workspacePurge, removeDirAll, type EncryptionStatus } from "../commands";
import { errorText } from "../shell";
import {
  consumeUpdateRelaunch,
  getDataOwner,
  getOfflineChoice,
  isDbUnusable,
  isWorkspaceGone,
  noteWorkspaceGone,
  oweRemoval,
  removalsOwed,
  setOfflineChoice,
  settleRemoval,
  statusForLockKind,
  type DbUnusableStatus,
  type PageStatus,
} from "./status";
import {
  applyTheme,
  colorOf,
  getThemeMode,
  holdNeutralAccent,
  holdThemeMode,
  resolveThemeId,
  type NeutralAccent,
  type ThemeMode,
} from "./theme";
import {
  defaultPrefs,
  loadAppSettings,
  makeWorkspace,
  saveAppSettings,
  settingsPath,
  type AppSettings,
  type Prefs,
  type WorkspaceEntry,
} from "./settings";
import { cloudOn, deleteCloudWorkspace, dropQueuedFor } from "./cloudPort";
import { currentUserId } from "./authStore";
import { flushPending, startFlushingEverything } from "./saveRegistry";
import { registerQuitCleanup } from "./saveOnQuit";
import { applyLayoutPrefs, askListEarly, askWorkspaceEarly, dropListEarly, noteListEarly, onLayoutPrefsChange, useVault } from "./vault";
import { finishMoveInto, finishStoppedSharedCopy, MOVE_INTO_JOURNAL_KEY, SHARED_COPY_JOURNAL_KEY } from "./journals";
import { markTreePulled, useWorkspaceLoader } from "./loader";
import type { DocIconWeight, HighlightStyle, SidebarDensity } from "./settings";

type WorkspaceBinder = (workspace: WorkspaceEntry) => void | Promise<void>;
let binder: WorkspaceBinder | null = null;

/** The cloud side's function that binds a newly added workspace. */
export function registerWorkspaceBinder(bind: WorkspaceBinder | null): void {
  binder = bind;
}

/** How the start-up chain reaches the store: the wrappers of `encryption_status` and `retry_unlock`. */
export interface StoreGate {
  encryptionStatus(): Promise<EncryptionStatus>;
  retryUnlock(): Promise<EncryptionStatus | null>;
}

export type RetryVerdict = "no-verdict" | "unlocked" | DbUnusableStatus;

interface WorkspacesState {
  status: PageStatus;
  /** Why the store is unusable, as the back end put it; null while it is usable. */
  lockReason: string | null;
  workspaces: WorkspaceEntry[];
  activeId: string | null;
  /** Workspaces deleted on another device during this run. */
  goneIds: string[];
  lastOpenedId: string | null;
  viewerId: string | null;
  offlineMode: boolean;
  relaunchFor: string | null;
  lockReturning: boolean;
  prefs: Prefs;
  theme: string;
  cloudHintSeenProviders: string[];
  missingNotice: string | null;

  bootstrap(gate: StoreGate): Promise<void>;
  retryDbUnlock(): Promise<RetryVerdict>;
  openVisible(): Promise<void>;
  switchWorkspace(id: string): Promise<void>;
  addWorkspace(name: string): Promise<WorkspaceEntry>;
  renameWorkspace(id: string, name: string): void;
  upsertWorkspaces(records: WorkspaceEntry[]): void;
  setWorkspaceCloudId(id: string, cloudId: string): void;
  enterViewer(accountId: string): void;
  setViewer(accountId: string): Promise<void>;
  clearForWipe(): Promise<void>;
  setOpenLastOnLaunch(value: boolean): void;
  setShowBreadcrumb(value: boolean): void;
  setSidebarDensity(value: SidebarDensity): void;
  setDocIconWeight(value: DocIconWeight): void;
  setHighlightStyle(value: HighlightStyle): void;
  setAutoDownloadUpdates(value: boolean): void;
  /** `owed`: the list when the caller asked it sooner. */
  finishRemovalsOwed(owed?: Promise<string[]>): Promise<void>;
  deleteWorkspace(id: string): Promise<void>;
  workspaceDeletedElsewhere(id: string): Promise<void>;
  useOffline(): Promise<void>;
  requestSignIn(): void;
  lock(): void;
  setTheme(themeId: string): void;
  setThemeMode(mode: ThemeMode): void;
  setNeutralAccent(accent: NeutralAccent): void;
  setPref<K extends keyof Prefs>(key: K, value: Prefs[K]): void;
  dismissMissingNotice(): void;
}

let gate: StoreGate | null = null;

// The chain's first two answers (the settings file and the store gate) need nothing of each other:
// `askStartEarly` sends both before the page's first render and `bootstrap` takes them.
let early: { settings: Promise<AppSettings>; status: Promise<EncryptionStatus> } | null = null;

/** Sends the start-up chain's first questions now; the next `bootstrap` uses their answers. */
export function askStartEarly(storeGate: StoreGate): void {
  if (!early) early = startQuestions(storeGate);
  // Asked after the chain's own first questions, which are answered first.
  askListEarly();
}

function startQuestions(storeGate: StoreGate): NonNullable<typeof early> {
  const asked = { settings: loadAppSettings(), status: storeGate.encryptionStatus() };
  // Its failure is the chain's to report, once `bootstrap` awaits it.
  asked.status.catch(() => {});
  return asked;
}
// The store's own settings write and local removal, for the quit clean-up and the leaving watch.
let persistNow: () => Promise<void> = async () => {};
let removeGoneLocally: (id: string) => Promise<void> = async () => {};

export function visibleWorkspaces(state: Pick<WorkspacesState, "workspaces" | "viewerId" | "offlineMode">) {
  if (state.viewerId) return state.workspaces.filter((workspace) => workspace.owner === state.viewerId);
  if (state.offlineMode) return state.workspaces.filter((workspace) => workspace.owner === null);
  return [];
}

export const useWorkspaces = create<WorkspacesState>()((set, get) => {
  /** Writes the whole settings file; a failure is logged and changes nothing else. */
  const persist = async () => {
    const state = get();
    try {
      await saveAppSettings({
        version: 1,
        workspaces: state.workspaces,
        lastOpenedWorkspaceId: state.activeId,
        theme: state.theme,
        prefs: state.prefs,
        cloudHintSeenProviders: state.cloudHintSeenProviders,
      });
    } catch (error) {
      console.warn("saveAppSettings failed (continuing):", errorText(error));
    }
  };

  /** Forgets a workspace on this device; a failed purge or folder deletion never keeps it listed. */
  const removeLocally = async (workspaceId: string) => {
    const wasOpen = get().activeId === workspaceId;
    if (wasOpen) {
      startFlushingEverything();
      useVault.getState().closeVault();
    }
    await workspacePurge(workspaceId).catch((error) => console.warn("workspacePurge failed (continuing to unlist):", errorText(error)));
    try {
      const folder = (await settingsPath()).replace(/\/settings\.json$/, "");
      await removeDirAll(`${folder}/workspaces/${workspaceId}`).catch(() => {});
    } catch {
      // The folder stays; the workspace still leaves the list.
    }
    set((state) => ({
      workspaces: state.workspaces.filter((workspace) => workspace.id !== workspaceId),
      activeId: wasOpen ? null : state.activeId,
      lastOpenedId: state.lastOpenedId === workspaceId ? null : state.lastOpenedId,
    }));
    if (wasOpen) await get().openVisible();
    else await persist();
  };

  persistNow = persist;
  removeGoneLocally = removeLocally;

  /** Start-up after the store gate: journalled work, then how the visible workspace opens. */
  const afterGate = async () => {
    // Three reads of the store's own marks, which no journalled work changes: asked while it runs.
    const marks = Promise.all([
      consumeUpdateRelaunch(),
      cloudOn() ? getDataOwner() : null,
      cloudOn() ? getOfflineChoice() : false,
    ]);
    marks.catch(() => {});
    // The journals' reads go together too; their work is still done one after another, and none
    // of it writes another's journal.
    const owed = removalsOwed();
    const moveJournal = getMeta(MOVE_INTO_JOURNAL_KEY);
    const copyJournal = getMeta(SHARED_COPY_JOURNAL_KEY);
    moveJournal.catch(() => {});
    copyJournal.catch(() => {});
    // A journal with work left changes pages: a page list asked before it is no longer the store's.
    const journalled = Promise.all([owed, moveJournal.catch(() => null), copyJournal.catch(() => null)]).then(
      ([removals, move, copy]) => removals.length > 0 || Boolean(move) || Boolean(copy),
    );
    if (await journalled) dropListEarly();
    await get().finishRemovalsOwed(owed);
    await finishMoveInto(moveJournal).catch((error) =>
      console.warn("[move into] finishing a journaled move failed (kept):", errorText(error)),
    );
    await finishStoppedSharedCopy(copyJournal).catch((error) =>
      console.warn("[copy to mine] cleaning a stopped copy failed (kept):", errorText(error)),
    );
    const [relaunchFor, owner, offline] = await marks;
    set({ relaunchFor });

    if (cloudOn() && owner !== null) {
      if (offline) {
        set({ offlineMode: true, viewerId: null });
        await get().openVisible();
      }
      // Otherwise the account session opens the workspaces.
      return;
    }
    set({ offlineMode: true, viewerId: null });
    await get().openVisible();
  };

  return {
    status: "boot",
    lockReason: null,
    workspaces: [],
    goneIds: [],
    activeId: null,
    lastOpenedId: null,
    viewerId: null,
    offlineMode: false,
    relaunchFor: null,
    lockReturning: true,
    prefs: defaultPrefs(),
    theme: "dark-yellow",
    cloudHintSeenProviders: [],
    missingNotice: null,

    async bootstrap(storeGate) {
      gate = storeGate;
      const asked = early ?? startQuestions(storeGate);
      early = null;
      const settings = await asked.settings;
      holdThemeMode(settings.prefs.themeMode);
      holdNeutralAccent(settings.prefs.neutralAccent);
      applyLayoutPrefs(settings.prefs);
      onLayoutPrefsChange((key, value) => get().setPref(key, value));
      const theme = resolveThemeId(getThemeMode(), colorOf(settings.theme));
      set({
        workspaces: settings.workspaces,
        prefs: settings.prefs,
        theme,
        cloudHintSeenProviders: settings.cloudHintSeenProviders,
        lastOpenedId: settings.lastOpenedWorkspaceId,
      });
      applyTheme(theme);

      const answer = await asked.status;
      if (answer.locked) {
        const reason = answer.reason ? ` ${answer.reason}` : "";
        console.warn(`[encryption] DB unusable at startup (${answer.kind ?? "locked"}):${reason}`);
        // Whatever the list asked early answered, the store is read again once it opens.
        dropListEarly();
        set({ status: statusForLockKind(answer.kind), lockReason: answer.reason });
        return;
      }

      // Without the cloud the last open workspace is the one that opens: its saved state and open
      // page are asked now, while the journals run, rather than once its tree is being listed.
      const last = settings.lastOpenedWorkspaceId;
      if (!cloudOn() && last && settings.workspaces.some((workspace) => workspace.id === last && workspace.owner === null)) askWorkspaceEarly(last);
      else dropListEarly();
      try {
        await afterGate();
      } catch (error) {
        // An open store that cannot be read is unusable: say so rather than load forever.
        console.warn("[encryption] the store opened but could not be read:", errorText(error));
        set({ status: "dbUnavailable" });
      }
    },

    async retryDbUnlock() {
      if (!gate) return "no-verdict";
      const answer = await gate.retryUnlock();
      if (!answer) return "no-verdict";
      if (!answer.locked) return "unlocked";
      const reason = answer.reason ? ` ${answer.reason}` : "";
      console.warn(`[encryption] retry still unusable (${answer.kind ?? "unavailable"}):${reason}`);
      const status = statusForLockKind(answer.kind);
      set({ status, lockReason: answer.reason });
      return status;
    },

    async openVisible() {
      const state = get();
      const visible = visibleWorkspaces(state);
      if (visible.length === 0) {
        useVault.getState().closeVault();
        set({ status: "welcome", activeId: null });
        return;
      }
      if (state.activeId && visible.some((workspace) => workspace.id === state.activeId)) {
        set({ status: "ready" });
        return;
      }
      const target = visible.find((workspace) => workspace.id === state.lastOpenedId) ?? visible[0]!;
      await get().switchWorkspace(target.id);
    },

    async switchWorkspace(id) {
      if (!get().workspaces.some((workspace) => workspace.id === id)) return;
      // Only a workspace left behind has writes to flush. The first opening has none, and its
      // flush would still be running when the opening's page read starts the update log: that
      // log's flush folds every page with rows, the launch fold's work, ahead of the first page.
      if (get().activeId !== null) startFlushingEverything();
      set({ activeId: id, lastOpenedId: id, status: "ready" });
      // The next start asks this workspace's list early, when no account's session chooses instead.
      const local = !cloudOn() && get().workspaces.some((workspace) => workspace.id === id && workspace.owner === null);
      noteListEarly(local ? id : null);
      // The settings write (never failing: it logs) need not hold up the workspace's opening.
      await Promise.all([persist(), useVault.getState().loadWorkspace(id)]);
    },

    async addWorkspace(name) {
      const workspace = makeWorkspace(name, get().viewerId);
      // A new workspace has nothing in the cloud to pull.
      await markTreePulled(workspace.id);
      set((state) => ({ workspaces: [...state.workspaces, workspace] }));
      await persist();
      await get().switchWorkspace(workspace.id);
      if (binder) {
        try {
          await binder(workspace);
        } catch (error) {
          console.warn("[workspace] binding the new workspace failed (continuing):", errorText(error));
        }
      }
      return workspace;
    },

    renameWorkspace(id, name) {
      const trimmed = name.trim();
      if (!trimmed || !get().workspaces.some((workspace) => workspace.id === id)) return;
      set((state) => ({ workspaces: state.workspaces.map((workspace) => (workspace.id === id ? { ...workspace, name: trimmed } : workspace)) }));
      void persist();
    },

    upsertWorkspaces(records) {
      set((state) => {
        const byId = new Map(records.map((record) => [record.id, record]));
        const merged = state.workspaces.map((workspace) => (byId.has(workspace.id) ? { ...workspace, ...byId.get(workspace.id)! } : workspace));
        const known = new Set(state.workspaces.map((workspace) => workspace.id));
        return { workspaces: [...merged, ...records.filter((record) => !known.has(record.id))] };
      });
      void persist();
    },

    setWorkspaceCloudId(id, cloudId) {
      set((state) => ({ workspaces: state.workspaces.map((workspace) => (workspace.id === id ? { ...workspace, cloudId } : workspace)) }));
      void persist();
    },

    enterViewer(accountId) {
      set((state) => ({
        viewerId: accountId,
        offlineMode: false,
        workspaces: state.workspaces.map((workspace) => (workspace.owner === null ? { ...workspace, owner: accountId } : workspace)),
      }));
      void setOfflineChoice(false).catch(() => {});
      void persist();
    },

    async setViewer(accountId) {
      get().enterViewer(accountId);
      await get().openVisible();
    },

    async clearForWipe() {
      set({ workspaces: [], activeId: null, lastOpenedId: null });
      await persist();
    },

    setOpenLastOnLaunch: (value) => get().setPref("openLastOnLaunch", value),
    setShowBreadcrumb: (value) => get().setPref("showBreadcrumb", value),
    setSidebarDensity: (value) => get().setPref("sidebarDensity", value),
    setDocIconWeight: (value) => get().setPref("docIconWeight", value),
    setHighlightStyle: (value) => get().setPref("highlightStyle", value),
    setAutoDownloadUpdates: (value) => get().setPref("autoDownloadUpdates", value),

    async deleteWorkspace(id) {
      const workspace = get().workspaces.find((entry) => entry.id === id);
      if (!workspace) return;
      // The cloud goes first: when it cannot be reached nothing at all is removed.
      if (workspace.cloudId && cloudOn() && currentUserId() !== null && !isWorkspaceGone(workspace.cloudId) && !isWorkspaceGone(id)) {
        await deleteCloudWorkspace(workspace.cloudId);
        noteWorkspaceGone(workspace.cloudId);
        noteWorkspaceGone(id);
      }
      await removeLocally(id);
    },

    async workspaceDeletedElsewhere(id) {
      if (!get().workspaces.some((entry) => entry.id === id) || isWorkspaceGone(id)) return;
      noteWorkspaceGone(id);
      set((state) => ({ goneIds: [...state.goneIds, id] }));
      dropQueuedFor(id);
      await oweRemoval(id).catch((error) => console.warn("[workspace gone] could not record the removal owed:", errorText(error)));
      // The open workspace stays readable until the user leaves it.
      if (get().activeId === id) {
        if (useVault.getState().activeWorkspaceId === id) await useVault.getState().markWorkspaceGone(id);
        else useVault.setState({ goneWorkspaceId: id });
        return;
      }
      await removeLocally(id);
      await settleRemoval(id);
    },

    async finishRemovalsOwed(owed = removalsOwed()) {
      for (const id of await owed) {
        try {
          await removeLocally(id);
          await settleRemoval(id);
        } catch (error) {
          console.warn(`[workspace gone] removing ${id} failed (kept owed):`, errorText(error));
        }
      }
    },

    async useOffline() {
      set({ offlineMode: true, viewerId: null });
      await setOfflineChoice(true).catch((error) => console.warn("[session] offline choice not kept:", errorText(error)));
      await get().openVisible();
    },

    requestSignIn() {
      set({ status: "locked", offlineMode: false, lockReturning: false });
    },

    lock() {
      useWorkspaceLoader.getState().end();
      useVault.getState().closeVault();
      set({ status: "locked", viewerId: null, offlineMode: false, activeId: null, lockReturning: true });
    },

    setTheme(themeId) {
      set({ theme: themeId });
      applyTheme(themeId);
      void persist();
    },

    setThemeMode(mode) {
      holdThemeMode(mode);
      const theme = resolveThemeId(mode, colorOf(get().theme));
      set((state) => ({ prefs: { ...state.prefs, themeMode: mode }, theme }));
      applyTheme(theme);
      void persist();
    },

    setNeutralAccent(accent) {
      holdNeutralAccent(accent);
      set((state) => ({ prefs: { ...state.prefs, neutralAccent: accent } }));
      applyTheme(get().theme);
      void persist();
    },

    setPref(key, value) {
      set((state) => ({ prefs: { ...state.prefs, [key]: value } }));
      void persist();
    },

    dismissMissingNotice() {
      set({ missingNotice: null });
    },
  };
});

/** At quit: the open workspace deleted elsewhere goes now; a failed purge leaves it owed for the next start. */
async function removeGoneAtQuit(): Promise<void> {
  const { activeId, goneIds } = useWorkspaces.getState();
  if (!activeId || !goneIds.includes(activeId)) return;
  await workspacePurge(activeId);
  const folder = (await settingsPath().catch(() => null))?.replace(/\/settings\.json$/, "");
  if (folder) await removeDirAll(`${folder}/workspaces/${activeId}`).catch(() => {});
  useWorkspaces.setState((state) => ({
    workspaces: state.workspaces.filter((workspace) => workspace.id !== activeId),
    lastOpenedId: state.lastOpenedId === activeId ? null : state.lastOpenedId,
  }));
  await persistNow();
  await settleRemoval(activeId);
}

/** The quit was cancelled after the clean-up took the open workspace away: open what is visible. */
async function reopenAfterCancel(): Promise<void> {
  const { activeId, workspaces } = useWorkspaces.getState();
  if (activeId && workspaces.some((workspace) => workspace.id === activeId)) return;
  useWorkspaces.setState({ activeId: null });
  await useWorkspaces.getState().openVisible();
}

registerQuitCleanup({ run: removeGoneAtQuit, afterCancel: reopenAfterCancel });

// Leaving a workspace deleted elsewhere removes it, once the page view no longer shows it.
useWorkspaces.subscribe((state, previous) => {
  const left = previous.activeId;
  if (!left || state.activeId === left || !state.goneIds.includes(left)) return;
  void removeLeftGone(left);
});

async function removeLeftGone(id: string): Promise<void> {
  try {
    await flushPending().catch(() => {});
    if (useVault.getState().activeWorkspaceId === id) {
      await new Promise<void>((resolve) => {
        const stop = useVault.subscribe((vault) => {
          if (vault.activeWorkspaceId === id) return;
          stop();
          resolve();
        });
      });
    }
    if (useWorkspaces.getState().workspaces.some((workspace) => workspace.id === id)) await removeGoneLocally(id);
    await settleRemoval(id);
  } catch (error) {
    console.warn(`[workspace gone] removing ${id} on leaving failed:`, errorText(error));
  }
}

export function storeUsable(status: PageStatus): boolean {
  return !isDbUnusable(status);
}
