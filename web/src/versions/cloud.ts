// What version history needs of the cloud: the client's table and procedure calls, the session,
// and the sync engine's small hooks. The web cloud client is not built yet, so `cloudClient`
// answers null and the session reads signed out: sync is off, and every cloud path here stays
// idle. The pure helpers (ids, error classes, waits) are the real ones.
import { cloudOn } from "../cloud/config";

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

export interface CloudUser {
  id: string;
  email: string | null;
  user_metadata: { name?: unknown } | null;
}

// ---- Stand-ins until the cloud client and the account session exist.

/** The signed-in client; null while the cloud is off or nobody is signed in. */
export function cloudClient(): CloudClient | null {
  return null;
}

export function currentUser(): CloudUser | null {
  return null;
}

/** Signed in with the cloud configured. */
export function syncEnabled(): boolean {
  return cloudOn() && cloudClient() !== null && currentUser() !== null;
}

export function isSyncPaused(): boolean {
  return false;
}

/** The cloud user id that captures are credited to, or null when signed out. */
export function getVersionAuthor(): string | null {
  return currentUser()?.id ?? null;
}

export function setHeld(_kind: "log" | "versions" | "pictures", _count: number): void {}
export function registerHeldRetry(_kind: string, _retry: () => void): void {}
export function registerWake(_name: string, _wake: () => void): void {}
export function noteContributors(_rows: readonly Record<string, unknown>[]): void {}
export function isHeldFromCloud(_workspaceId: string): boolean {
  return false;
}
export function isWorkspaceGone(_workspaceId: string): boolean {
  return false;
}
/** Sharing's view of a page: null for the user's own pages. */
export function sharedAccess(_docId: string): "view" | "edit" | "none" | null {
  return null;
}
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
