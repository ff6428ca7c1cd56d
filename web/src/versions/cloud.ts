// What version history needs of the cloud: the client's table and procedure calls and the sync
// engine's small hooks, installed by the application root with `installVersionsCloud`. Until then,
// or with the cloud off or nobody signed in, `cloudClient` answers null and every cloud path stays idle.
import { getVersionAuthor as sessionVersionAuthor, useAuthState } from "../vault/authStore";
import type { SessionUser } from "../vault/authors";

export type HeldKind = "log" | "versions" | "pictures" | "rows";

export interface CloudError {
  message: string;
  code?: string;
  status?: number;
  statusCode?: number;
}

export interface CloudAnswer<T> {
  data: T | null;
  error: CloudError | null;
  status?: number;
}

/** The subset of the hosted service's query builder that versions use. */
export interface CloudQuery<T> extends PromiseLike<CloudAnswer<T>> {
  select(columns: string): CloudQuery<T>;
  eq(column: string, value: unknown): CloudQuery<T>;
  in(column: string, values: readonly unknown[]): CloudQuery<T>;
  is(column: string, value: null): CloudQuery<T>;
  not(column: string, operator: string, value: unknown): CloudQuery<T>;
  maybeSingle(): CloudQuery<T>;
  single(): CloudQuery<T>;
}

export interface CloudTable {
  select(columns: string): CloudQuery<Record<string, unknown>[]>;
  upsert(row: Record<string, unknown>, options: { onConflict: string; ignoreDuplicates: boolean }): CloudQuery<Record<string, unknown>[]>;
}

export interface CloudClient {
  from(table: string): CloudTable;
  rpc(name: string, args?: Record<string, unknown>): PromiseLike<CloudAnswer<unknown>>;
}

/** The sync engine's answers and hooks that version history uses. */
export interface VersionsCloud {
  /** Signed in with the cloud configured. */
  syncEnabled(): boolean;
  client(): unknown;
  isSyncPaused(): boolean;
  setHeld(kind: HeldKind, count: number): void;
  registerHeldRetry(kind: HeldKind, retry: () => void): void;
  registerWake(name: string, wake: () => void): void;
  noteContributors(rows: { id: unknown; contributors: unknown }[]): void;
  isHeldFromCloud(workspaceId: string): boolean;
  isWorkspaceGone(workspaceId: string): boolean;
  dropGoneDocs(ids: string[]): Promise<string[]>;
  sharedAccess(docId: string): "view" | "edit" | "none" | null;
}

const offline: VersionsCloud = {
  syncEnabled: () => false,
  client: () => null,
  isSyncPaused: () => false,
  setHeld: () => {},
  registerHeldRetry: () => {},
  registerWake: () => {},
  noteContributors: () => {},
  isHeldFromCloud: () => false,
  isWorkspaceGone: () => false,
  dropGoneDocs: async () => [],
  sharedAccess: () => null,
};

let cloud: VersionsCloud = offline;

export function installVersionsCloud(next: VersionsCloud | null): void {
  cloud = next ?? offline;
}

export const syncEnabled = (): boolean => cloud.syncEnabled();

/** The signed-in client; null while the cloud is off or nobody is signed in. */
export function cloudClient(): CloudClient | null {
  return syncEnabled() ? (cloud.client() as CloudClient) : null;
}

export function currentUser(): SessionUser | null {
  const { status, user } = useAuthState.getState();
  if (status !== "signedIn" || !user) return null;
  return { id: user.id, email: user.email, user_metadata: { name: user.name } };
}

export const isSyncPaused = (): boolean => cloud.isSyncPaused();

/** The cloud user id that captures are credited to, or null when signed out. */
export function getVersionAuthor(): string | null {
  return sessionVersionAuthor() ?? currentUser()?.id ?? null;
}

export const setHeld = (kind: HeldKind, count: number): void => cloud.setHeld(kind, count);
export const registerHeldRetry = (kind: HeldKind, retry: () => void): void => cloud.registerHeldRetry(kind, retry);
export const registerWake = (name: string, wake: () => void): void => cloud.registerWake(name, wake);
export const noteContributors = (rows: readonly Record<string, unknown>[]): void =>
  cloud.noteContributors(rows.map((row) => ({ id: row.id, contributors: row.contributors })));
/** A workspace kept on this computer only, or waiting for the user's choice of what syncs. */
export const isHeldFromCloud = (workspaceId: string): boolean => cloud.isHeldFromCloud(workspaceId);
export const isWorkspaceGone = (workspaceId: string): boolean => cloud.isWorkspaceGone(workspaceId);
export const dropGoneDocs = (ids: string[]): Promise<string[]> => cloud.dropGoneDocs(ids);
/** Sharing's view of a page: null for the user's own pages. */
export const sharedAccess = (docId: string): "view" | "edit" | "none" | null => cloud.sharedAccess(docId);
export function mayWrite(docId: string): boolean {
  const access = sharedAccess(docId);
  return access === null || access === "edit";
}

// ---- Real helpers.

export class SyncError extends Error {
  constructor(message: string, readonly status?: number, readonly code?: string) {
    super(message);
    this.name = "SyncError";
  }
}

export function statusOf(error: { status?: number; statusCode?: number } | null | undefined): number | undefined {
  return error?.status ?? error?.statusCode;
}

export function classify(error: { code?: string; status?: number; statusCode?: number } | null | undefined): "transient" | "permanent" {
  if (error?.code === "23503") return "transient";
  const status = statusOf(error);
  if (typeof status !== "number" || status === 0 || status === 408 || status === 429 || status >= 500) return "transient";
  return "permanent";
}

export function isDeletedPermanently(error: { message?: string } | null | undefined): boolean {
  const message = error?.message ?? "";
  return message.startsWith("document_purged") || message.startsWith("document_removed");
}

export function limitRefusal(error: { message?: string } | null | undefined): "full" | "limit" | "too_large" | null {
  const message = error?.message ?? "";
  if (message.startsWith("nuvel_account_full")) return "full";
  if (message.startsWith("nuvel_write_limit")) return "limit";
  if (message.startsWith("nuvel_too_large")) return "too_large";
  return null;
}

export function limitWaitMs(tries: number, random: () => number = Math.random): number {
  const base = Math.min(900000, 15000 * 2 ** Math.max(0, tries));
  return base + random() * base * 0.25;
}

const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

export function ulidToUuid(ulid: string): string {
  if (ulid.length !== 26) throw new Error(`not a ULID: ${ulid}`);
  let value = 0n;
  for (const char of ulid.toUpperCase()) {
    const digit = CROCKFORD.indexOf(char);
    if (digit < 0) throw new Error(`not a ULID: ${ulid}`);
    value = (value << 5n) | BigInt(digit);
  }
  if (value >> 128n !== 0n) throw new Error(`not a ULID: ${ulid}`);
  const hex = value.toString(16).padStart(32, "0");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function uuidToUlid(uuid: string): string {
  const hex = uuid.replaceAll("-", "");
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new Error(`not a UUID: ${uuid}`);
  let value = BigInt(`0x${hex}`);
  let out = "";
  for (let index = 0; index < 26; index++) {
    out = CROCKFORD[Number(value & 31n)] + out;
    value >>= 5n;
  }
  return out;
}
