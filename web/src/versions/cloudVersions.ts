// The cloud mirror of versions: a background push queue of versions captured here, the listing
// of a page's cloud versions into the local table, and content downloads on demand. Idle while
// sync is off (the cloud client answers null then).
import * as Y from "yjs";
import { imageHashes } from "../pictures/refs";
import { imageRefsFromYDoc } from "../pictures/refs";
import { useVault } from "../vault/vault";
import {
  classify,
  cloudClient,
  isDeletedPermanently,
  isHeldFromCloud,
  isSyncPaused,
  isWorkspaceGone,
  dropGoneDocs,
  limitRefusal,
  limitWaitMs,
  mayWrite,
  noteContributors,
  registerHeldRetry,
  registerWake,
  setHeld,
  statusOf,
  syncEnabled,
  SyncError,
  ulidToUuid,
  uuidToUlid,
  type CloudClient,
  type CloudError,
} from "./cloud";
import {
  base64ToBytes,
  convergeVersionDeletion,
  fillVersionPayload,
  getVersionPayload,
  listUnsyncedVersions,
  listVersions,
  markVersionPushed,
  upsertOnlineVersion,
  type UnsyncedVersion,
} from "./versionStore";

export const PUSH_DEBOUNCE = 800;
export const BACKOFF_BASE = 1000;
export const BACKOFF_CAP = 60000;

export const isTransientStatus = (status: number | undefined | null): boolean =>
  !status || status >= 500 || status === 408 || status === 429;

/** Postgres bytea hex text ("\x" + two hex digits a byte), or standard Base64 otherwise. */
export function decodeBytea(value: string): Uint8Array {
  if (value.startsWith("\\x")) {
    const hex = value.slice(2);
    if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) throw new Error("not bytea hex text");
    const bytes = new Uint8Array(hex.length / 2);
    for (let index = 0; index < bytes.length; index++) bytes[index] = parseInt(hex.slice(index * 2, index * 2 + 2), 16);
    return bytes;
  }
  return base64ToBytes(value);
}

export function byteaParam(bytes: Uint8Array): string {
  let hex = "\\x";
  for (const byte of bytes) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

/** Picture hashes a version's document refers to: only well-formed ones, which the cloud takes. */
export function versionImageHashes(doc: Y.Doc): string[] {
  return [...new Set(imageHashes(imageRefsFromYDoc(doc)).hashes)].sort();
}

/** The arguments the cloud's `set_document_version_image_refs` takes. */
const versionRefsArgs = (versionUuid: string, hashes: readonly string[]) => ({ ver: versionUuid, hashes: [...hashes] });

// ---- Push queue (page thread; one pass at a time)

let pushing = false;
let pushRequested = false;
let pushTimer: ReturnType<typeof setTimeout> | null = null;
let pushBackoff = 0;
let limitTries = 0;
let limitWaiting = false;

function clearTimer(): void {
  if (pushTimer !== null) clearTimeout(pushTimer);
  pushTimer = null;
  limitWaiting = false;
}

function schedulePush(delay: number): void {
  // A back-off wait stands against ordinary requests.
  if (pushTimer !== null && pushBackoff > 0) return;
  clearTimer();
  pushTimer = setTimeout(() => {
    pushTimer = null;
    limitWaiting = false;
    void pushVersions();
  }, delay);
}

function scheduleBackoff(): void {
  pushBackoff = pushBackoff === 0 ? BACKOFF_BASE : Math.min(BACKOFF_CAP, pushBackoff * 2);
  clearTimer();
  const wait = pushBackoff + Math.random() * pushBackoff * 0.25;
  pushTimer = setTimeout(() => {
    pushTimer = null;
    void pushVersions();
  }, wait);
}

function scheduleLimitWait(): void {
  pushBackoff = limitWaitMs(limitTries);
  limitTries++;
  clearTimer();
  limitWaiting = true;
  pushTimer = setTimeout(() => {
    pushTimer = null;
    limitWaiting = false;
    void pushVersions();
  }, pushBackoff);
}

export function triggerVersionPush(): void {
  if (!syncEnabled()) return;
  schedulePush(PUSH_DEBOUNCE);
}

export function retryVersionsNow(): void {
  if (!syncEnabled()) return;
  pushBackoff = 0;
  clearTimer();
  schedulePush(0);
}

export function wakeVersions(): void {
  if (pushTimer === null || pushBackoff === 0 || limitWaiting) return;
  pushBackoff = 0;
  clearTimer();
  schedulePush(0);
}

registerHeldRetry("versions", retryVersionsNow);
registerWake("versions", wakeVersions);

async function scopeToActiveWorkspace(versions: UnsyncedVersion[]): Promise<UnsyncedVersion[]> {
  const vault = useVault.getState();
  const workspaceId = vault.activeWorkspaceId;
  if (!workspaceId || isHeldFromCloud(workspaceId) || isWorkspaceGone(workspaceId)) return [];
  const live = new Set(vault.documents.map((doc) => doc.id));
  return versions.filter((version) => live.has(version.documentId) && mayWrite(version.documentId));
}

async function hashesOf(version: UnsyncedVersion): Promise<string[] | null> {
  try {
    const baseline = version.isBaseline ? version.payload : version.baseVersionId ? await getVersionPayload(version.baseVersionId) : null;
    if (!baseline || baseline.length === 0) return null;
    const doc = new Y.Doc();
    Y.applyUpdate(doc, baseline);
    if (!version.isBaseline) Y.applyUpdate(doc, version.payload);
    const hashes = versionImageHashes(doc);
    doc.destroy();
    return hashes;
  } catch {
    return null;
  }
}

const syncError = (error: CloudError) => new SyncError(error.message, statusOf(error), error.code);

async function pushOneVersion(client: CloudClient, version: UnsyncedVersion): Promise<void> {
  const hashes = await hashesOf(version);
  const id = ulidToUuid(version.id);
  const upsert = await client
    .from("document_versions")
    .upsert(
      {
        id,
        document_id: ulidToUuid(version.documentId),
        is_baseline: version.isBaseline,
        base_version_id: version.baseVersionId ? ulidToUuid(version.baseVersionId) : null,
        payload: byteaParam(version.payload),
        kind: version.kind,
        label: version.label,
        size_bytes: version.sizeBytes,
        created_at: new Date(version.createdAt).toISOString(),
        created_by: version.createdBy,
      },
      { onConflict: "id", ignoreDuplicates: true },
    )
    .select("created_at");
  if (upsert.error) throw syncError(upsert.error);
  if (hashes) {
    const refs = await client.rpc("set_document_version_image_refs", versionRefsArgs(id, hashes));
    if (refs.error) throw syncError(refs.error);
  } else {
    console.warn(`[versions] image refs unavailable for ${version.id} (payload unreadable)`);
  }
  let createdAt: unknown = Array.isArray(upsert.data) ? upsert.data[0]?.created_at : undefined;
  if (createdAt === undefined) {
    const existing = await client.from("document_versions").select("created_at").eq("id", id).single();
    if (existing.error) throw syncError(existing.error);
    createdAt = (existing.data as unknown as Record<string, unknown> | null)?.created_at;
  }
  const at = typeof createdAt === "string" ? Date.parse(createdAt) : NaN;
  if (Number.isFinite(at)) await markVersionPushed(version.id, at);
}

export async function pushVersions(): Promise<void> {
  if (pushing) {
    pushRequested = true;
    return;
  }
  const client = cloudClient();
  if (!syncEnabled() || isSyncPaused() || !client) return;
  pushing = true;
  try {
    const versions = await scopeToActiveWorkspace(await listUnsyncedVersions());
    let ending: "transient" | "auth" | "limit" | null = null;
    let held = 0;
    const gone = new Set<string>();
    for (const [index, version] of versions.entries()) {
      try {
        await pushOneVersion(client, version);
      } catch (error) {
        const failure = error as SyncError;
        const refusal = limitRefusal(failure);
        if (refusal === "full") {
          held = versions.length - index;
          break;
        }
        if (refusal === "limit") {
          ending = "limit";
          break;
        }
        if (isDeletedPermanently(failure)) {
          gone.add(version.documentId);
          continue;
        }
        if (classify(failure) === "transient") {
          ending = "transient";
          break;
        }
        if (failure.status === 401 || failure.status === 403) {
          console.warn(`[versions] push stopped (auth/RLS) at ${version.id}`);
          ending = "auth";
          break;
        }
        console.warn(`[versions] skipping ${version.id} (permanent fault):`, error);
      }
    }
    setHeld("versions", held);
    if (gone.size > 0) {
      try {
        await dropGoneDocs([...gone]);
      } catch (error) {
        console.warn("[versions] dropping pages deleted in the cloud failed:", error);
      }
    }
    if (ending === "transient") scheduleBackoff();
    else if (ending === "limit") scheduleLimitWait();
    else if (ending === null) {
      pushBackoff = 0;
      limitTries = 0;
    }
  } catch (error) {
    console.warn("[versions] push pass failed:", error);
  } finally {
    pushing = false;
    if (pushRequested) {
      pushRequested = false;
      schedulePush(PUSH_DEBOUNCE);
    }
  }
}

// ---- Listing and content

export type PullAnswer = { ok: true } | { ok: false; transient: boolean; reason: string };

async function convergeRemoteDeletions(client: CloudClient, docId: string, seen: ReadonlySet<string>): Promise<void> {
  const candidates = (await listVersions(docId)).filter((version) => version.cloudCreatedAt !== null && !seen.has(version.id));
  if (candidates.length === 0) return;
  const { data, error } = await client
    .from("document_versions")
    .select("id, deleted_at")
    .in("id", candidates.map((version) => ulidToUuid(version.id)))
    .not("deleted_at", "is", null);
  if (error || !Array.isArray(data)) return;
  for (const row of data) {
    if (typeof row.id !== "string") continue;
    const at = typeof row.deleted_at === "string" ? Date.parse(row.deleted_at) : NaN;
    await convergeVersionDeletion(uuidToUlid(row.id), Number.isFinite(at) ? at : Date.now());
  }
}

export async function pullVersionList(docId: string): Promise<PullAnswer> {
  const client = cloudClient();
  if (!syncEnabled() || !client) return { ok: true };
  try {
    const { data, error, status } = await client
      .from("document_versions")
      .select("id, is_baseline, base_version_id, kind, label, size_bytes, created_at, created_by, contributors")
      .eq("document_id", ulidToUuid(docId))
      .is("deleted_at", null);
    if (error) return { ok: false, transient: isTransientStatus(statusOf(error) ?? status), reason: error.message };
    const rows = Array.isArray(data) ? data : [];
    noteContributors(rows);
    const seen = new Set<string>();
    for (const row of rows) {
      if (typeof row.id !== "string") continue;
      const id = uuidToUlid(row.id);
      seen.add(id);
      const at = typeof row.created_at === "string" ? Date.parse(row.created_at) : NaN;
      if (!Number.isFinite(at)) continue;
      await upsertOnlineVersion({
        id,
        documentId: docId,
        isBaseline: row.is_baseline === true,
        baseVersionId: typeof row.base_version_id === "string" ? uuidToUlid(row.base_version_id) : null,
        kind: typeof row.kind === "string" ? row.kind : "auto",
        label: typeof row.label === "string" ? row.label : null,
        sizeBytes: typeof row.size_bytes === "number" ? row.size_bytes : 0,
        createdAt: at,
        cloudCreatedAt: at,
        createdBy: typeof row.created_by === "string" ? row.created_by : null,
      });
    }
    await convergeRemoteDeletions(client, docId, seen);
    return { ok: true };
  } catch (error) {
    return { ok: false, transient: true, reason: error instanceof Error ? error.message : String(error) };
  }
}

export async function ensureVersionPayload(id: string): Promise<Uint8Array | null> {
  try {
    const local = await getVersionPayload(id);
    if (local && local.length > 0) return local;
    const client = cloudClient();
    if (!syncEnabled() || !client) return null;
    const { data, error } = await client.from("document_versions").select("payload").eq("id", ulidToUuid(id)).is("deleted_at", null).maybeSingle();
    const payload = (data as unknown as Record<string, unknown> | null)?.payload;
    if (error || typeof payload !== "string" || payload === "") return null;
    const bytes = decodeBytea(payload);
    if (bytes.length === 0) return null;
    await fillVersionPayload(id, bytes);
    return bytes;
  } catch (error) {
    console.warn(`[versions] download payload for ${id} failed:`, error);
    return null;
  }
}

/** The queue's waiting state, for tests and the debug console. */
export const pushQueueState = () => ({ pushing, pushRequested, timer: pushTimer !== null, pushBackoff, limitTries, limitWaiting });

/** Back to idle with no wait; for tests. */
export function resetVersionPushForTests(): void {
  clearTimer();
  pushing = false;
  pushRequested = false;
  pushBackoff = 0;
  limitTries = 0;
}
