// The page's status, the route that follows from it, and the start-up markers kept in the
// meta table.
import { getMeta, setMeta, type LockKind } from "../commands";

export const DB_UNUSABLE_STATUSES = [
  "dbLocked",
  "dbPermission",
  "dbDiskFull",
  "dbAlreadyRunning",
  "dbAccessDenied",
  "dbUnavailable",
] as const;
export type DbUnusableStatus = (typeof DB_UNUSABLE_STATUSES)[number];
export type PageStatus = "boot" | "ready" | "welcome" | "locked" | DbUnusableStatus;

export type DbUnusableRoute = "recovery" | "permission" | "diskFull" | "alreadyRunning" | "accessDenied" | "unavailable";
export type Route = "boot" | "locked" | "error" | "welcome" | "ready" | DbUnusableRoute;

/** The open workspace's load status. */
export type VaultStatus = "idle" | "loading" | "ready" | "error";

export const DB_UNUSABLE_ROUTE: Record<DbUnusableStatus, DbUnusableRoute> = {
  dbLocked: "recovery",
  dbPermission: "permission",
  dbDiskFull: "diskFull",
  dbAlreadyRunning: "alreadyRunning",
  dbAccessDenied: "accessDenied",
  dbUnavailable: "unavailable",
};

const STATUS_OF_KIND: Record<LockKind, DbUnusableStatus> = {
  locked: "dbLocked",
  "permission-needed": "dbPermission",
  "disk-full": "dbDiskFull",
  "already-running": "dbAlreadyRunning",
  "access-denied": "dbAccessDenied",
  unavailable: "dbUnavailable",
};

export function isDbUnusable(status: string): status is DbUnusableStatus {
  return (DB_UNUSABLE_STATUSES as readonly string[]).includes(status);
}

/** Any kind the page does not know, or none, is "unavailable". */
export function statusForLockKind(kind: string | null | undefined): DbUnusableStatus {
  return kind != null && Object.hasOwn(STATUS_OF_KIND, kind) ? STATUS_OF_KIND[kind as LockKind] : "dbUnavailable";
}

/** Only a missing key leads straight to the reset offer. */
export function offersRecovery(kind: string | null | undefined): boolean {
  return kind === "locked";
}

export function resolveRoute(status: PageStatus, vaultStatus: VaultStatus): Route {
  if (status === "boot") return "boot";
  if (isDbUnusable(status)) return DB_UNUSABLE_ROUTE[status];
  if (status === "locked") return "locked";
  if (vaultStatus === "error") return "error";
  if (status === "welcome") return "welcome";
  return "ready";
}

// ---- start-up markers in the meta table

export const OWNER_KEY = "cloud-data-owner";
export const OFFLINE_KEY = "cloud-offline-mode";
export const UPDATE_RELAUNCH_KEY = "update-relaunch";
export const REMOVAL_OWED_KEY = "workspaces-deleted-elsewhere";

export async function getDataOwner(): Promise<string | null> {
  const owner = await getMeta(OWNER_KEY);
  return owner ? owner : null;
}

export const setDataOwner = (uid: string) => setMeta(OWNER_KEY, uid);

export async function getOfflineChoice(): Promise<boolean> {
  return (await getMeta(OFFLINE_KEY)) === "1";
}

export const setOfflineChoice = (offline: boolean) => setMeta(OFFLINE_KEY, offline ? "1" : "0");

export async function markUpdateRelaunch(uid: string | null | undefined): Promise<void> {
  if (uid) await setMeta(UPDATE_RELAUNCH_KEY, uid);
}

export const clearUpdateRelaunch = () => setMeta(UPDATE_RELAUNCH_KEY, "0");

/** Spends the marker: the account that installed the update, once. "1" is an old marker without an account. */
export async function consumeUpdateRelaunch(): Promise<string | null> {
  const value = await getMeta(UPDATE_RELAUNCH_KEY);
  if (value === null || value === "" || value === "0") return null;
  await clearUpdateRelaunch();
  return value === "1" ? null : value;
}

export function relaunchCounts(consumed: string | null, account: string | null): boolean {
  return consumed !== null && consumed === account;
}

export async function removalsOwed(): Promise<string[]> {
  try {
    const text = await getMeta(REMOVAL_OWED_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export async function oweRemoval(workspaceId: string): Promise<void> {
  const owed = await removalsOwed();
  if (owed.includes(workspaceId)) return;
  await setMeta(REMOVAL_OWED_KEY, JSON.stringify([...owed, workspaceId]));
}

export async function settleRemoval(workspaceId: string): Promise<void> {
  const owed = await removalsOwed();
  if (!owed.includes(workspaceId)) return;
  await setMeta(REMOVAL_OWED_KEY, JSON.stringify(owed.filter((id) => id !== workspaceId)));
}

// ---- what the cloud reported deleted during this run

const goneWorkspaces = new Set<string>();
const goneDocs = new Set<string>();

export function noteWorkspaceGone(workspaceId: string): void {
  if (workspaceId) goneWorkspaces.add(workspaceId);
}

export function isWorkspaceGone(workspaceId: string): boolean {
  return workspaceId !== "" && goneWorkspaces.has(workspaceId);
}

export function noteGoneDocs(docIds: Iterable<string>): void {
  for (const id of docIds) goneDocs.add(id);
}

export function isDocInGoneWorkspace(docId: string): boolean {
  return goneDocs.has(docId);
}
