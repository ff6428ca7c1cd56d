// The cloud's answers to what the local core asks, installed by the application root at start;
// sharing adds its own (`sharing/cloudAnswers.ts`). The pull module that only some actions need
// still loads on first use.
import { installCloudPort, type CloudPort } from "../vault/cloudPort";
import { installVersionsCloud } from "../versions/cloud";
import { installCloudLookups } from "../editor/features/blocks/mentions/lookups";
import { cloudLookups } from "./mentionLookups";
import { isHeldFromCloud } from "./binding";
import { isSyncPaused, registerWake, supabase, syncEnabled } from "./client";
import { cloudOn } from "./config";
import { host } from "./host";
import { noteContributors, refreshPageAuthors, useContributorsOf, useKnownAuthors } from "./authors";
import { registerHeldRetry, setHeld } from "./plan";
import { guardNewDocs, noteDocsMade } from "./planGuards";
import { purgeOwedFor, triggerPurgeFlush } from "./purge";
import { deleteCloudWorkspace, dropQueuedFor } from "./pushQueue";
import { isSharedSpace, mayMoveOrTrash, mayWrite, sharedAccess, useViewOnly } from "./access";

// Each answer looks its function up when called, so a spy a test puts on a module is seen.
export const cloudPort: Partial<CloudPort> = {
  cloudOn: () => cloudOn(),
  isSyncPaused: () => isSyncPaused(),
  mayWrite: (page) => mayWrite(page),
  mayMoveOrTrash: (page, userId) => mayMoveOrTrash(page, userId),
  sharedAccess: (page) => sharedAccess(page),
  isSharedSpace: (workspaceId) => isSharedSpace(workspaceId),
  useViewOnly: (page) => useViewOnly(page),
  finishMoveInto: async () => {
    await (await import("./bindFlow")).finishMoveInto();
  },
  fetchDocContent: async (page) => (await import("./pull")).fetchDocContent(page),
  guardNewDocs: (workspaceId, n) => guardNewDocs(workspaceId, n),
  noteDocsMade: (...args) => noteDocsMade(...args),
  purgeOwedFor: (workspaceId) => purgeOwedFor(workspaceId),
  triggerPurgeFlush: (delay) => triggerPurgeFlush(delay),
  deleteCloudWorkspace: (cloudId) => deleteCloudWorkspace(cloudId),
  dropQueuedFor: (workspaceId) => dropQueuedFor(workspaceId),
  syncActiveWorkspace: async () => (await import("./pushQueue")).syncActiveWorkspace(),
  useKnownAuthors: (page) => useKnownAuthors(page),
  useContributorsOf: () => useContributorsOf(),
  refreshPageAuthors: (page) => refreshPageAuthors(page),
};

/** Puts the cloud's answers in place for the core, version history and mentions. */
export function installCloudAnswers(): void {
  installCloudPort(cloudPort);
  installCloudLookups(cloudLookups);
  installVersionsCloud({
    syncEnabled: () => cloudOn() && syncEnabled(),
    client: () => supabase(),
    isSyncPaused: () => isSyncPaused(),
    setHeld: (kind, count) => setHeld(kind, count),
    registerHeldRetry: (kind, retry) => registerHeldRetry(kind, retry),
    registerWake: (name, wake) => registerWake(name, wake),
    noteContributors: (rows) => noteContributors(rows),
    isHeldFromCloud: (workspaceId) => isHeldFromCloud(workspaceId),
    isWorkspaceGone: (workspaceId) => host().isWorkspaceGone(workspaceId),
    dropGoneDocs: (ids) => host().dropGoneDocs(ids),
    sharedAccess: (docId) => sharedAccess(docId),
  });
}
