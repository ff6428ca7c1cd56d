// The updater: what the feed offers, whether it is required, the download and the install.
// Lives for one page load; what must survive a relaunch is kept in meta keys.
import { create } from "zustand";
import { errorText } from "../shell";
import { compareVersions, parseVersionFloor } from "./versions";
import { defaultUpdaterDeps, type UpdaterDeps } from "./deps";

export type UpdaterStatus = "idle" | "available" | "downloading" | "ready";
export type RequirementSource = "account-floor" | "mandatory-flag" | "sticky-mandatory" | "global-floor" | "manifest";

export interface Requirement {
  required: boolean;
  floor: string | null;
  source: RequirementSource | null;
}

export const META = {
  mandatoryFlag: "mandatory-update-version",
  accountFloor: "account-min-version",
  optionalFirstFound: "optional-update-first-found",
  floor: "update-floor-version",
  sticky: "update-sticky-mandatory-version",
} as const;

export const CHECK_INTERVAL_MS = 3_600_000;
export const TRIGGER_MIN_GAP_MS = 900_000;
export const WAKE_TICK_MS = 60_000;
export const WAKE_GAP_MS = 300_000;
export const REQUIRED_RETRY_MS = 20_000;
export const OPTIONAL_QUIET_MS = 7 * 24 * 3_600_000;

export interface UpdaterFields {
  status: UpdaterStatus;
  latestVersion: string | null;
  manifestMandatory: boolean;
  totalBytes: number | null;
  downloadedBytes: number;
  downloadError: string | null;
  badgeDismissed: boolean;
  installPhase: "idle" | "installing";
  mandatoryModalOpen: boolean;
  mandatoryAck: boolean;
  mandatoryFlagVersion: string | null;
  floorVersion: string | null;
  stickyMandatoryVersion: string | null;
  accountFloorVersion: string | null;
  installedVersion: string | null;
  optionalFoundAt: number | null;
  checking: boolean;
  lastCheckedAt: number | null;
  /** A development override of "signed in"; null normally. */
  devSyncedOverride: boolean | null;
  /** Why this copy cannot install the update itself; null when it can. */
  managed: string | null;
  /** The feed has no package that verifies and is newer than this program. */
  nothingInstallable: boolean;
  /** Why the last check found out nothing (the shell's words); null after a check that got an answer. */
  checkError: string | null;
}

export interface UpdaterState extends UpdaterFields {
  checkForUpdate(): Promise<void>;
  startDownload(): Promise<void>;
  requestInstall(): Promise<void>;
  dismissBadge(): void;
  openMandatoryModal(): void;
  dismissMandatoryModal(): void;
}

export const INITIAL_UPDATER: UpdaterFields = {
  status: "idle",
  latestVersion: null,
  manifestMandatory: false,
  totalBytes: null,
  downloadedBytes: 0,
  downloadError: null,
  badgeDismissed: true,
  installPhase: "idle",
  mandatoryModalOpen: false,
  mandatoryAck: false,
  mandatoryFlagVersion: null,
  floorVersion: null,
  stickyMandatoryVersion: null,
  accountFloorVersion: null,
  installedVersion: null,
  optionalFoundAt: null,
  checking: false,
  lastCheckedAt: null,
  devSyncedOverride: null,
  managed: null,
  nothingInstallable: false,
  checkError: null,
};

/** Which floor, if any, the running version is below; the highest wins, the earlier on a tie. */
export function currentRequirement(state: UpdaterFields): Requirement {
  // Nothing locks a program that could not install what is asked of it.
  if (state.managed !== null || state.nothingInstallable) return { required: false, floor: null, source: null };
  const installed = state.installedVersion;
  if (installed) {
    const floors: [string | null, RequirementSource][] = [
      [state.accountFloorVersion, "account-floor"],
      [state.mandatoryFlagVersion, "mandatory-flag"],
      [state.stickyMandatoryVersion, "sticky-mandatory"],
      [state.floorVersion, "global-floor"],
    ];
    let best: Requirement | null = null;
    for (const [floor, source] of floors) {
      if (!floor || compareVersions(floor, installed) <= 0) continue;
      if (!best || compareVersions(floor, best.floor!) > 0) best = { required: true, floor, source };
    }
    if (best) return best;
  }
  if (state.manifestMandatory && state.status !== "idle" && state.latestVersion) {
    return { required: true, floor: state.latestVersion, source: "manifest" };
  }
  return { required: false, floor: null, source: null };
}

export const isRequiredReady = (status: UpdaterStatus, required: boolean) => required && status === "ready";

export function optionalQuietWeekOver(foundAt: number | null, now: number): boolean {
  return foundAt !== null && now - foundAt >= OPTIONAL_QUIET_MS;
}

/** The shell's download errors that say the package itself cannot be trusted. */
export const isUnverifiable = (error: string) => error.startsWith("the update signature");

let deps: UpdaterDeps = defaultUpdaterDeps;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let downloadRun = 0;

/** Replaces the updater's outside world (tests); `null` restores the real one. */
export function setUpdaterDeps(next: Partial<UpdaterDeps> | null): void {
  deps = next ? { ...defaultUpdaterDeps, ...next } : defaultUpdaterDeps;
}

export const updaterDeps = (): UpdaterDeps => deps;

const debug = (what: string, error: unknown) => console.debug(`[updater] ${what}`, errorText(error));

interface FirstFound {
  at: number;
  installed: string | null;
}

export function parseFirstFound(text: string | null): FirstFound | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { at, installed } = value as Record<string, unknown>;
    if (typeof at !== "number" || !Number.isFinite(at)) return null;
    return { at, installed: typeof installed === "string" ? installed : null };
  } catch {
    return null;
  }
}

function clearRetry(): void {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
}

export const useUpdater = create<UpdaterState>()((set, get) => {
  const required = () => currentRequirement(get()).required;

  /** The quiet week counts from the first time this version of the app saw an update. */
  const noteOptional = async () => {
    const running = get().installedVersion;
    const entry = parseFirstFound(await deps.metaGet(META.optionalFirstFound));
    if (entry && (entry.installed === running || entry.installed === null || running === null)) {
      set({ optionalFoundAt: entry.at });
      return;
    }
    const at = deps.now();
    await deps.metaSet(META.optionalFirstFound, JSON.stringify({ at, installed: running }));
    set({ optionalFoundAt: at });
  };

  const autoOpenMandatoryOnReady = () => {
    const state = get();
    if (state.status === "ready" && required() && !state.mandatoryAck && !state.mandatoryModalOpen) {
      set({ mandatoryModalOpen: true });
    }
  };

  const cacheFloor = async (key: string, value: string | null) => {
    try {
      await deps.metaSet(key, value ?? "");
    } catch (error) {
      debug(`caching ${key} failed:`, error);
    }
  };

  return {
    ...INITIAL_UPDATER,

    async checkForUpdate() {
      if (get().checking) return;
      set({ checking: true });
      try {
        if (get().installedVersion === null) set({ installedVersion: await deps.runningVersion() });
        const answer = await deps.check();
        set({ checkError: null });
        const busy = get().status === "downloading" || get().status === "ready";
        if (answer) {
          if (busy) return;
          const manifest = (typeof answer.manifest === "object" && answer.manifest !== null ? answer.manifest : {}) as Record<string, unknown>;
          const floorVersion = parseVersionFloor(manifest.minVersion);
          const stickyMandatoryVersion = parseVersionFloor(manifest.highestMandatoryVersion);
          await cacheFloor(META.floor, floorVersion);
          await cacheFloor(META.sticky, stickyMandatoryVersion);
          const size = typeof manifest.size === "number" && manifest.size > 0 ? manifest.size : null;
          const mandatory = manifest.mandatory === true;
          const changed = answer.version !== get().latestVersion;
          set({
            managed: typeof answer.managed === "string" && answer.managed !== "" ? answer.managed : null,
            nothingInstallable: false,
            status: "available",
            latestVersion: answer.version,
            manifestMandatory: mandatory,
            floorVersion,
            stickyMandatoryVersion,
            totalBytes: size,
            downloadedBytes: 0,
            ...(changed ? { badgeDismissed: false, mandatoryAck: false, mandatoryModalOpen: false, downloadError: null } : {}),
          });
          if (mandatory) {
            set({ mandatoryFlagVersion: answer.version });
            await deps.metaSet(META.mandatoryFlag, answer.version);
          }
          if (!required()) await noteOptional();
          if (get().managed === null && (required() || deps.autoDownload())) void get().startDownload();
        } else if (!busy) {
          set({
            nothingInstallable: true,
            managed: null,
            status: "idle",
            latestVersion: null,
            manifestMandatory: false,
            totalBytes: null,
            downloadedBytes: 0,
            downloadError: null,
            optionalFoundAt: null,
          });
          await deps.metaSet(META.optionalFirstFound, "");
        }
      } catch (error) {
        debug("check skipped (silent):", error);
        // The about pane must not claim this copy is up to date when nobody could say so.
        set({ checkError: errorText(error) || "the check failed" });
        // An offer the feed no longer stands behind is not kept.
        if (get().status === "available") {
          set({ status: "idle", latestVersion: null, manifestMandatory: false, totalBytes: null, downloadedBytes: 0, downloadError: null, managed: null });
        }
      } finally {
        set({ checking: false, lastCheckedAt: deps.now() });
      }
    },

    async startDownload() {
      if (get().status !== "available" || get().managed !== null) return;
      clearRetry();
      const run = ++downloadRun;
      set({ status: "downloading", downloadedBytes: 0, downloadError: null });
      try {
        await deps.download((chunk) => {
          if (run === downloadRun && get().status === "downloading" && chunk > 0) {
            set((state) => ({ downloadedBytes: state.downloadedBytes + chunk }));
          }
        });
        if (run !== downloadRun) return;
        set((state) => ({ status: "ready", downloadedBytes: state.totalBytes ?? state.downloadedBytes }));
        autoOpenMandatoryOnReady();
      } catch (error) {
        if (run !== downloadRun) return;
        debug("download failed:", error);
        set({ status: "available", downloadedBytes: 0 });
        if (isUnverifiable(errorText(error))) set({ nothingInstallable: true });
        if (required()) {
          if (retryTimer === null) {
            retryTimer = setTimeout(() => {
              retryTimer = null;
              if (get().status === "available" && required()) void get().startDownload();
            }, REQUIRED_RETRY_MS);
          }
        } else {
          set({ downloadError: errorText(error) || "download failed" });
        }
      }
    },

    async requestInstall() {
      const state = get();
      if (state.status !== "ready" || state.installPhase !== "idle") return;
      set({ installPhase: "installing" });
      let answer;
      try {
        answer = await deps.saveBeforeUpdate();
      } catch (error) {
        // The back end may already have hidden the app for the save: bring it back.
        console.warn("[updater] install failed:", errorText(error));
        set({ installPhase: "idle" });
        await deps.updateInstallFailed().catch(() => {});
        return;
      }
      if (answer === "cancelled") {
        set({ installPhase: "idle" });
        return;
      }
      try {
        await deps.install();
        await deps.markUpdateRelaunch(deps.currentUserId());
        await deps.releaseSingleInstanceLock().catch(() => {});
        await deps.relaunchAfterUpdate();
      } catch (error) {
        await deps.clearUpdateRelaunch().catch(() => {});
        console.warn("[updater] install failed:", errorText(error));
        set({ installPhase: "idle" });
        await deps.updateInstallFailed().catch((failure) => console.warn("[updater] install failed:", errorText(failure)));
      }
    },

    dismissBadge: () => set({ badgeDismissed: true }),
    openMandatoryModal: () => set({ mandatoryModalOpen: true }),
    dismissMandatoryModal: () => set({ mandatoryModalOpen: false, mandatoryAck: true }),
  };
});

export const getUpdateRequirement = (): Requirement => currentRequirement(useUpdater.getState());

/** Whether an update is required now; re-renders only when that changes. */
export const useUpdateRequired = (): boolean => useUpdater((state) => currentRequirement(state).required);

/** Tests only. */
export function resetUpdaterForTests(): void {
  clearRetry();
  downloadRun++;
  useUpdater.setState({ ...INITIAL_UPDATER });
}
