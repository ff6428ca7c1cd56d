// Per-workspace state in the meta table: the open page, expanded rows and recent pages.
import { getMeta, setMeta } from "../commands";
import { errorText } from "../shell";

export const STATE_VERSION = 1;

export interface WorkspaceState {
  version: 1;
  openDocId: string | null;
  expandedIds: string[];
  recentDocIds: string[];
}

export const stateKey = (workspaceId: string) => `ws-state:${workspaceId}`;

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];

/** A missing key or unreadable value is an empty state; entries that are not text are dropped. */
export function parseWorkspaceState(raw: string | null): WorkspaceState {
  const empty: WorkspaceState = { version: 1, openDocId: null, expandedIds: [], recentDocIds: [] };
  if (!raw) return empty;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return empty;
  }
  if (typeof value !== "object" || value === null) return empty;
  const record = value as Record<string, unknown>;
  return {
    version: 1,
    openDocId: typeof record.openDocId === "string" ? record.openDocId : null,
    expandedIds: texts(record.expandedIds),
    recentDocIds: texts(record.recentDocIds),
  };
}

export async function readWorkspaceState(workspaceId: string): Promise<WorkspaceState> {
  try {
    return parseWorkspaceState(await getMeta(stateKey(workspaceId)));
  } catch (error) {
    console.warn("readWorkspaceState failed (starting fresh):", errorText(error));
    return parseWorkspaceState(null);
  }
}

export async function writeWorkspaceState(workspaceId: string, state: Omit<WorkspaceState, "version">): Promise<void> {
  await setMeta(stateKey(workspaceId), JSON.stringify({ version: STATE_VERSION, ...state }));
}
