// What the cloud does when the workspace list changes on this device: a renamed workspace takes
// its new name to its cloud row, and a workspace removed here loses its local-only mark. It
// follows the store's changes, so the store needs no knowledge of the cloud for either.
import { currentUserId } from "../vault/authStore";
import { useWorkspaces } from "../vault/workspaces";
import type { WorkspaceEntry } from "../vault/settings";
import { isHeldFromCloud, loadLocalOnly, localOnlyLoaded, unmarkLocalOnly, useLocalOnly } from "./binding";
import { syncEnabled } from "./client";
import { cloudOn } from "./config";
import { pushWorkspaceName } from "./pushQueue";

let fromCloud = 0;

/** Names that arrive from the cloud are already there: they are not sent back. */
export function applyingCloudNames<T>(run: () => T): T {
  fromCloud += 1;
  try {
    return run();
  } finally {
    fromCloud -= 1;
  }
}

export async function workspaceRenamed(workspace: WorkspaceEntry): Promise<void> {
  if (!workspace.cloudId || !syncEnabled() || isHeldFromCloud(workspace.id) || currentUserId() === null) return;
  try {
    await pushWorkspaceName(workspace.cloudId, workspace.name);
  } catch (error) {
    console.warn("pushWorkspaceName failed (continuing):", error);
  }
}

export async function workspaceRemovedLocally(id: string): Promise<void> {
  if (!cloudOn()) return;
  try {
    // Unmarking writes the whole list, so it must be known first.
    if (!localOnlyLoaded()) await loadLocalOnly();
    if (useLocalOnly.getState().ids.includes(id)) await unmarkLocalOnly(id);
  } catch (error) {
    console.warn("[workspace] could not clear the local-only mark:", error);
  }
}

let unfollow: (() => void) | null = null;

/** Once, at start-up. */
export function followWorkspaceList(): () => void {
  unfollow ??= useWorkspaces.subscribe((state, previous) => {
    if (state.workspaces === previous.workspaces) return;
    const before = new Map(previous.workspaces.map((workspace) => [workspace.id, workspace]));
    const now = new Set(state.workspaces.map((workspace) => workspace.id));
    for (const workspace of state.workspaces) {
      const old = before.get(workspace.id);
      if (old && old.name !== workspace.name && fromCloud === 0) void workspaceRenamed(workspace);
    }
    for (const id of before.keys()) if (!now.has(id)) void workspaceRemovedLocally(id);
  });
  return () => {
    unfollow?.();
    unfollow = null;
  };
}
