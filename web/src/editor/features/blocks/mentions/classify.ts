// Where a mentioned page is: here, in another workspace, in a Trash, gone, or not known yet.
import type { DocLookupRow } from "../../../../commands/records";

export interface CloudDocRow {
  id: string;
  /** The cloud id of the page's workspace. */
  workspaceCloudId: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  trashed: boolean;
}

export interface MentionLookup {
  /** The local store's row; null when the local store has none; absent until it answered. */
  local?: DocLookupRow | null;
  /** The cloud's row; null when not found; "offline" or "unknown" when it could not be asked. */
  cloud?: CloudDocRow | null | "offline" | "unknown";
}

export interface KnownWorkspace {
  id: string;
  name: string;
  cloudId: string | null;
}

interface Located {
  workspaceId: string;
  workspaceName: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
}

export type MentionWhere =
  | { kind: "here" }
  | { kind: "pending" }
  | ({ kind: "trash" } & Located)
  | ({ kind: "other" } & Located & { workspaceName: string })
  | { kind: "deleted" }
  | { kind: "offline" };

export interface ClassifyInput {
  /** The page is among the active workspace's pages. */
  live: boolean;
  lookup: MentionLookup | undefined;
  activeWorkspaceId: string | null;
  workspaces: readonly KnownWorkspace[];
  signedIn: boolean | null;
}

export function classifyMention({ live, lookup, activeWorkspaceId, workspaces, signedIn }: ClassifyInput): MentionWhere {
  if (live) return { kind: "here" };
  if (!lookup || lookup.local === undefined) return { kind: "pending" };
  const place = (workspace: KnownWorkspace | undefined, row: { title: string; icon: string | null; iconSymbol: string | null; trashed: boolean }): MentionWhere => {
    if (!workspace) return { kind: "pending" };
    const active = workspace.id === activeWorkspaceId;
    const located = { workspaceId: workspace.id, title: row.title, icon: row.icon, iconSymbol: row.iconSymbol };
    if (row.trashed) return { kind: "trash", ...located, workspaceName: active ? null : workspace.name };
    // In the active workspace but not yet among its pages: its row is on the way.
    if (active) return { kind: "pending" };
    return { kind: "other", ...located, workspaceName: workspace.name };
  };
  if (lookup.local) return place(workspaces.find((workspace) => workspace.id === lookup.local!.workspaceId), lookup.local);
  if (signedIn === null) return { kind: "pending" };
  if (!signedIn) return { kind: "deleted" };
  const cloud = lookup.cloud;
  if (cloud === "offline") return { kind: "offline" };
  if (cloud === undefined || cloud === "unknown") return { kind: "pending" };
  if (cloud === null) return { kind: "deleted" };
  return place(workspaces.find((workspace) => workspace.cloudId === cloud.workspaceCloudId), cloud);
}
