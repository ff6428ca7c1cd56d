// How the cloud tracks meet the rest of the page: the workspace view and list they work on, the
// account switch, the vault's page changes, the updater, and the end of an update pause. Every
// piece here only hands functions over; nothing reaches the network until someone signs in, and
// with the cloud off nobody can.
import { setStoreSwitchDeps } from "../account/storeSwitch";
import { registerTeardown } from "../cloud/teardown";
import { attachmentUploadedHashes } from "../commands/attachments";
import { scheduleSearchTextPull, searchTextOnCatchUp } from "../cloud/searchTextPull";
import { setAccountFloor as storeAccountFloor, setResumeSteps, useUpdater } from "../updates";
import { defaultUpdaterDeps } from "../updates/deps";
import { scheduleCacheEviction } from "../cloud/eviction";
import { downloadBatch, reconcileOfflineAvailable } from "../cloud/offline";
import { forgetTreesPulled, markTreePulled, setTreeFromCloudCheck, useWorkspaceLoader } from "../vault/loader";
import { isWorkspaceGone } from "../vault/status";
import { setVaultCloudHooks, useVault } from "../vault/vault";
import { registerWorkspaceBinder, useWorkspaces } from "../vault/workspaces";
import { resetRetentionPolicy } from "../versions/retention";
import { initBinding, bindLocalWorkspace, reconcileOnSignIn, resetPlanStep } from "../cloud/bindFlow";
import { isHeldFromCloud } from "../cloud/binding";
import { isSyncPaused, syncEnabled } from "../cloud/client";
import { cloudLogPass } from "../cloud/cloudLog";
import { triggerCatchUp } from "../cloud/catchup";
import { setSyncHost } from "../cloud/host";
import { streamDocImages, verifyDocImages } from "../cloud/fetchPictures";
import { afterSignOutFloor, reportAndResolve, setUpdaterLink } from "../cloud/installReport";
import { guardNewDocs, noteDocsMade, setPlanWiring } from "../cloud/planGuards";
import { triggerPurgeFlush } from "../cloud/purge";
import { cloudIdOf, queueDeleted, queueDoc, setHeldFromCloudCheck, syncActiveWorkspace } from "../cloud/pushQueue";
import { setMarkedDeletedReader } from "../cloud/realtime";
import { retryCloudNow } from "../cloud/start";
import { triggerCloudTreeSync } from "../cloud/tree";
import { currentUserId } from "../vault/authStore";
import { applyingCloudNames, followWorkspaceList } from "../cloud/workspaceFollow";

/** What a workspace that has just opened in the page view asks of the cloud. */
export function onWorkspaceOpened(): void {
  if (!syncEnabled()) return;
  void syncActiveWorkspace().catch((error) => console.warn("[cloud] seeding the opened workspace failed:", error));
  triggerCloudTreeSync();
}

/** Whether opening this workspace waits for its tree from the cloud: only when a pull would run
 * for it (signed in, not paused, an own workspace that is bound). */
export function treeComesFromCloud(workspaceId: string): boolean {
  if (!syncEnabled() || isSyncPaused() || isWorkspaceGone(workspaceId)) return false;
  return useWorkspaces.getState().workspaces.some((workspace) => workspace.id === workspaceId && workspace.cloudId !== null);
}

/** The steps that end an update pause, in order. */
export const RESUME_STEPS: [string, () => unknown][] = [
  ["retryCloudNow", retryCloudNow],
  ["cloudLogPass", cloudLogPass],
  ["triggerCatchUp", triggerCatchUp],
  ["triggerPurgeFlush", () => triggerPurgeFlush(0)],
];

// The updater stores an account's floor in the meta table; the install report reads it back at
// once, before that write is done, so the last one stored is kept here too.
let lastFloor: { userId: string; floor: string | null } | null = null;

let installed = false;
let stopFollowing: () => void = () => {};

/** Once, before the account session starts. */
export function installCloudWiring(): void {
  if (installed) return;
  installed = true;
  const vault = () => useVault.getState();
  const list = () => useWorkspaces.getState();
  const loader = () => useWorkspaceLoader.getState();

  setSyncHost({
    workspaceDeletedElsewhere: (id) => list().workspaceDeletedElsewhere(id),
    setWorkspaceCloudId: async (id, cloudId) => list().setWorkspaceCloudId(id, cloudId),
    upsertWorkspaces: async (handles) => applyingCloudNames(() => list().upsertWorkspaces(handles)),
    loaderFailed: (workspaceId, kind, retry) => loader().failed(workspaceId || null, kind, () => void retry()),
    treeLoaded: (workspaceId) => loader().treeLoaded(workspaceId),
    markTreePulled: (workspaceId) => void markTreePulled(workspaceId),
    reconciled: () => loader().reconciled(),
    searchTextOnCatchUp,
    scheduleSearchTextPull,
    downloadBatch: (workspaceId, ids, run) =>
      downloadBatch(workspaceId, ids, async (id) => {
        await run(id);
      }),
    reconcileOfflineAvailable: () => void reconcileOfflineAvailable(),
    evictContent: scheduleCacheEviction,
  });

  setStoreSwitchDeps({
    setViewer: (uid) => list().setViewer(uid),
    clearForWipe: () => void list().clearForWipe(),
    forgetPulledTrees: forgetTreesPulled,
    resetRetentionCache: () => void resetRetentionPolicy(),
    reconcileOnSignIn,
    afterSignIn: () => reportAndResolve(),
    afterSignOut: () => {
      afterSignOutFloor(lastFloor?.userId ?? currentUserId());
      lastFloor = null;
    },
  });

  setUpdaterLink({
    appVersion: async () => useUpdater.getState().installedVersion ?? (await defaultUpdaterDeps.runningVersion()),
    floorVersion: () => useUpdater.getState().floorVersion,
    storeAccountFloor: (userId, floor) => {
      lastFloor = { userId, floor };
      void storeAccountFloor(userId, floor).catch((error) => console.warn("[installs] could not keep the account's floor:", error));
    },
    accountFloorOf: (userId) => (lastFloor?.userId === userId ? lastFloor.floor : useUpdater.getState().accountFloorVersion),
    setAccountFloor: (floor) => useUpdater.setState({ accountFloorVersion: floor }),
  });

  setTreeFromCloudCheck(treeComesFromCloud);
  setHeldFromCloudCheck(isHeldFromCloud);
  setPlanWiring({ isHeldFromCloud, cloudIdOf, uploadedHashes: () => attachmentUploadedHashes() });
  registerWorkspaceBinder((workspace) => bindLocalWorkspace(workspace.id));
  setMarkedDeletedReader(() => vault().externallyDeletedId);
  setVaultCloudHooks({
    queueDoc: (id, workspaceId) => void queueDoc(id, workspaceId),
    queueDeleted: (ids, workspaceId) => queueDeleted(ids, workspaceId),
    workspaceOpened: onWorkspaceOpened,
    streamDocImages: (id) => void streamDocImages(id),
    verifyDocImages: (id, state) => void verifyDocImages(id, state),
    mayMakeDocs: (workspaceId, n) => guardNewDocs(workspaceId, n),
    docsMade: (workspaceId, ids) => void noteDocsMade(workspaceId, ids).catch(() => {}),
  });
  setResumeSteps(RESUME_STEPS);
  initBinding();
  stopFollowing = followWorkspaceList();
  registerTeardown("plan step", resetPlanStep);
}

/** Tests only. */
export function resetCloudWiringForTests(): void {
  installed = false;
  lastFloor = null;
  setVaultCloudHooks(null);
  setSyncHost(null);
  setTreeFromCloudCheck(null);
  stopFollowing();
}
