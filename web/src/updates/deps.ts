// What the updater needs of the world: the shell's updater plugin, the meta table, the clock, the
// preference, the session, and the install path of the quit handshake.
import { getMeta, relaunchAfterUpdate, releaseSingleInstanceLock, setMeta } from "../commands";
import { getVersion, invokePlugin } from "../shell/plugins";
import { listen } from "../shell";
import { currentUserId } from "../vault/authStore";
import { useWorkspaces } from "../vault/workspaces";
import { clearUpdateRelaunch, markUpdateRelaunch } from "../vault/status";
import { saveBeforeUpdate, updateInstallFailed, type UpdateSaveAnswer } from "../vault/saveOnQuit";

export interface FeedAnswer {
  version: string;
  manifest: unknown;
  /** Why this copy cannot install updates itself (installed by the system, or read-only); absent when it can. */
  managed?: string | null;
}

export interface UpdaterDeps {
  check(): Promise<FeedAnswer | null>;
  /** Resolves when the package is downloaded and verified; `onChunk` gets each chunk's length. */
  download(onChunk: (length: number) => void): Promise<void>;
  install(): Promise<void>;
  runningVersion(): Promise<string | null>;
  metaGet(key: string): Promise<string | null>;
  metaSet(key: string, value: string): Promise<void>;
  now(): number;
  autoDownload(): boolean;
  currentUserId(): string | null;
  saveBeforeUpdate(): Promise<UpdateSaveAnswer>;
  markUpdateRelaunch(uid: string | null): Promise<void>;
  clearUpdateRelaunch(): Promise<void>;
  releaseSingleInstanceLock(): Promise<unknown>;
  relaunchAfterUpdate(): Promise<unknown>;
  updateInstallFailed(): Promise<unknown>;
}

export const PROGRESS_EVENT = "updater:progress";

interface Progress {
  chunkLength?: unknown;
  contentLength?: unknown;
}

export async function checkFeed(): Promise<FeedAnswer | null> {
  const answer = await invokePlugin<FeedAnswer | null>("updater.check");
  if (answer === null) return null;
  if (typeof answer !== "object" || typeof answer.version !== "string" || answer.version === "") {
    throw "updater.check: the shell answered something that is not an update";
  }
  return answer;
}

export async function downloadPackage(onChunk: (length: number) => void): Promise<void> {
  const off = listen<Progress>(PROGRESS_EVENT, (payload) => {
    const length = payload?.chunkLength;
    if (typeof length === "number" && Number.isFinite(length) && length > 0) onChunk(length);
  });
  try {
    await invokePlugin("updater.download");
  } finally {
    off();
  }
}

export const defaultUpdaterDeps: UpdaterDeps = {
  check: checkFeed,
  download: downloadPackage,
  install: async () => {
    await invokePlugin("updater.install");
  },
  runningVersion: async () => {
    const version = await getVersion();
    return typeof version === "string" && version !== "" ? version : null;
  },
  metaGet: getMeta,
  metaSet: async (key, value) => {
    await setMeta(key, value);
  },
  now: () => Date.now(),
  autoDownload: () => useWorkspaces.getState().prefs.autoDownloadUpdates,
  currentUserId,
  saveBeforeUpdate,
  markUpdateRelaunch,
  clearUpdateRelaunch: async () => {
    await clearUpdateRelaunch();
  },
  releaseSingleInstanceLock,
  relaunchAfterUpdate,
  updateInstallFailed,
};
