// The picture upload queue: every picture stored in a page goes once to the cloud's bucket under
// its content hash, from the store's attachment rows. It holds what the account or the plan has
// no room for, waits out the write limit and backs off on network failures. With the cloud off
// (or nobody signed in) it does nothing at all.
import { create } from "zustand";
import {
  attachmentTooLargeHashes,
  attachmentTrackedPaths,
  attachmentUploadedHashes,
  forgetAttachment,
  hashFile,
  listUnuploadedAttachmentsScoped,
  markAttachmentTooLarge,
  markAttachmentUploaded,
  pathExists,
  readBinaryFile,
  recordAttachment,
} from "../commands";
import { dataDir } from "../commands/store";
import type { ScopedAttachmentRow } from "../commands/records";
import { currentUserId } from "../vault/authStore";
import { registerTeardown } from "./teardown";
import { claimImageRef, docIdFromAttachmentPath, type RefsResult } from "./cloudRefs";
import { listDocImageRefs } from "../pictures/cleanup";
import { base64ToBytes, isRealImage, joinWorkspacePath, sniffImageKind } from "../pictures/pipeline";
import type { PictureRef } from "../pictures/refs";
import { isOverSyncLimit } from "../pictures/syncLimit";
import { noteTooLarge, notePageRefs, resetTooLargePictures } from "../pictures/tooLarge";
import { errorText } from "../shell/errors";
import { useVault } from "../vault/vault";
import { useWorkspaces } from "../vault/workspaces";
import { docsList } from "../commands/pages";
import { isWorkspaceGone } from "../vault/status";
import { isHeldFromCloud } from "./binding";
import { isSyncPaused, registerWake, supabase, syncEnabled } from "./client";
import { classify, limitRefusal, limitWaitMs, planRefusal, SyncError } from "./errors";
import { ulidToUuid } from "../vault/cloudIds";
import { notePlanRefused, planBackoffMs, registerHeldRetry, registerPlanRetry, setHeld, setPlanWaiting } from "./plan";
import { notePictureUploaded, predictedUsage, refreshPlanUsage, UNLIMITED, type PlanUsage } from "./planUsage";
import { pictureOwnerOf, sharedAccess, type Access } from "./access";
import { holdForOwner, ownerSpaceRefusal, ownerTookIt, resetOwnerFull } from "./ownerHold";

export const BUCKET = "attachments";
export const FLUSH_DEBOUNCE = 800;
export const BACKOFF_BASE = 1000;
export const BACKOFF_CAP = 60_000;
export const STORAGE_PAGE = 1000;
export const IMAGE_EXTS = ["png", "jpg", "jpeg", "gif", "webp", "svg"];

export type ImagePhase = "off" | "syncing" | "offline" | "deferred" | "synced" | "error";
export interface ImageSyncState {
  phase: ImagePhase;
  pending: number;
  lastError: string | null;
}
export const useImageSync = create<ImageSyncState>()(() => ({ phase: "off", pending: 0, lastError: null }));
const setStatus = (fields: Partial<ImageSyncState>) => useImageSync.setState(fields);

// ---- names

export const extOfPath = (path: string): string => {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
};
export const isImagePath = (path: string): boolean => IMAGE_EXTS.includes(extOfPath(path));

const MIME: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", svg: "image/svg+xml" };
export const mimeFromExt = (ext: string): string => MIME[ext.toLowerCase()] ?? "application/octet-stream";

export const objectName = (folder: string, hash: string, path: string): string => `${folder}/${hash}.${extOfPath(path)}`;

export const workspaceDirOf = (dataFolder: string, workspaceId: string): string => `${dataFolder.replace(/\/+$/, "")}/workspaces/${workspaceId}`;

export function alreadyThere(message: string | null | undefined, status: number | null | undefined): boolean {
  return status === 409 || /already exists|duplicate/i.test(message ?? "");
}

// ---- what the queue needs from the rest of the program

export interface StoredObject {
  name: string;
  size: number | null;
}
export interface StorageAnswer {
  error: { message: string; status?: number | string; statusCode?: number | string } | null;
}

export interface ImageQueueSurroundings {
  syncEnabled(): boolean;
  paused(): boolean;
  userId(): string | null;
  openWorkspaceId(): string | null;
  dataDir(): Promise<string>;
  workspaceGone(workspaceId: string): boolean;
  heldFromCloud(workspaceId: string): boolean;
  /** Null for the user's own page. */
  access(pageId: string): Access;
  /** The cloud user whose folder a shared page's pictures go into. */
  ownerOf(pageId: string): string | null;
  /** Every page for the enumeration: the open workspace's from the view, the others from the store. */
  openPages(): string[];
  workspaceIds(): string[];
  listPageIds(workspaceId: string): Promise<string[]>;
  pageRefs(pageId: string): Promise<PictureRef[] | null>;
  listRows(): Promise<ScopedAttachmentRow[]>;
  trackedPaths(): Promise<string[]>;
  uploadedHashes(): Promise<string[]>;
  tooLargeHashes(): Promise<string[]>;
  record(relPath: string, hash: string): Promise<unknown>;
  markUploaded(relPath: string): Promise<unknown>;
  markTooLarge(hash: string): Promise<unknown>;
  forget(relPath: string): Promise<unknown>;
  pathExists(path: string): Promise<boolean>;
  readBytes(path: string): Promise<Uint8Array>;
  hashFile(path: string): Promise<string>;
  isRealImage(bytes: Uint8Array): Promise<boolean>;
  /** Replaces a stored picture of a kind that is not kept by one that is. */
  convertStoredPicture(workspaceDir: string, relPath: string, bytes: Uint8Array): Promise<unknown>;
  sweepStoredPictures(refs: readonly SweepItem[]): Promise<unknown>;
  listObjects(folder: string, offset: number, limit: number): Promise<{ data: StoredObject[] | null; error: { message: string } | null }>;
  upload(name: string, bytes: Uint8Array, contentType: string, replace: boolean): Promise<StorageAnswer>;
  claimRef(pageUuid: string, hash: string): Promise<RefsResult>;
  random(): number;
  now(): number;
}

export interface SweepItem {
  workspaceId: string;
  workspaceDir: string;
  pageId: string;
  relPath: string;
  hash: string;
}

const base64Bytes = base64ToBytes;

export function defaultSurroundings(): ImageQueueSurroundings {
  const bucket = () => supabase().storage.from(BUCKET);
  return {
    syncEnabled,
    paused: isSyncPaused,
    userId: currentUserId,
    openWorkspaceId: () => useVault.getState().activeWorkspaceId,
    dataDir,
    workspaceGone: isWorkspaceGone,
    heldFromCloud: isHeldFromCloud,
    access: sharedAccess,
    ownerOf: pictureOwnerOf,
    openPages: () => useVault.getState().documents.map((doc) => doc.id),
    workspaceIds: () => useWorkspaces.getState().workspaces.map((workspace) => workspace.id),
    listPageIds: async (workspaceId) => (await docsList(workspaceId)).map((row) => row.id),
    pageRefs: listDocImageRefs,
    listRows: listUnuploadedAttachmentsScoped,
    trackedPaths: attachmentTrackedPaths,
    uploadedHashes: attachmentUploadedHashes,
    tooLargeHashes: attachmentTooLargeHashes,
    record: recordAttachment,
    markUploaded: markAttachmentUploaded,
    markTooLarge: markAttachmentTooLarge,
    forget: forgetAttachment,
    pathExists,
    readBytes: async (path) => base64Bytes(await readBinaryFile(path)),
    hashFile,
    isRealImage: (bytes) => isRealImage(bytes),
    convertStoredPicture: async () => {
      throw new Error("converting stored pictures is not available");
    },
    sweepStoredPictures: async () => 0,
    async listObjects(folder, offset, limit) {
      const { data, error } = await bucket().list(folder, { limit, offset, sortBy: { column: "name", order: "asc" } });
      return {
        data: data ? data.map((object) => ({ name: object.name, size: typeof object.metadata?.size === "number" ? (object.metadata.size as number) : null })) : null,
        error: error ? { message: error.message } : null,
      };
    },
    async upload(name, bytes, contentType, replace) {
      const { error } = await bucket().upload(name, bytes, { contentType, upsert: replace });
      return { error: error as StorageAnswer["error"] };
    },
    claimRef: claimImageRef,
    random: Math.random,
    now: Date.now,
  };
}

let world: ImageQueueSurroundings = defaultSurroundings();
export function setImageQueueSurroundings(parts: Partial<ImageQueueSurroundings> | null): void {
  world = { ...defaultSurroundings(), ...(parts ?? {}) };
}

// ---- module state (none persisted: the store's rows are the queue)

let flushing = false;
let flushRequested = false;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let backoffMs = 0;
let limitWaiting = false;
let limitTries = 0;
let generation = 0;
const failedPaths = new Set<string>();
const fullPaths = new Set<string>();
const planPaths = new Map<string, { bytes: number; notBefore: number }>();
const planRefusals = new Map<string, number>();
let planTimer: ReturnType<typeof setTimeout> | null = null;
const enumerated = new Set<string>();
let enumerating = false;
let cloudHashes: { uid: string; hashes: Set<string> | null; failed: boolean } | null = null;
let pendingByWs = new Map<string, number>();

// ---- scheduling

function startTimer(delay: number): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    limitWaiting = false;
    void flushImages();
  }, delay);
}

export function scheduleFlush(delay: number): void {
  if (retryTimer && backoffMs > 0) return;
  startTimer(delay);
}

export function queueImageUpload(relPath: string, hash: string): void {
  if (!world.syncEnabled()) return;
  void world
    .record(relPath, hash)
    .catch((error) => console.warn(`[cloud images] recording ${relPath} failed:`, errorText(error)))
    .then(() => scheduleFlush(FLUSH_DEBOUNCE));
}

export async function recordTooLargePicture(relPath: string, hash: string): Promise<void> {
  if (!world.syncEnabled()) return;
  noteTooLarge([hash]);
  try {
    await world.record(relPath, hash);
    await world.markTooLarge(hash);
  } catch (error) {
    console.warn("[cloud images] recording " + relPath + " as too large failed:", errorText(error));
  }
}

export function retryImagesNow(): void {
  if (!world.syncEnabled()) return;
  backoffMs = 0;
  limitWaiting = false;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  scheduleFlush(0);
}

export function wakeImages(): void {
  if (!retryTimer || backoffMs === 0 || limitWaiting) return;
  backoffMs = 0;
  startTimer(0);
}

export function retryHeldPictures(): void {
  for (const path of fullPaths) failedPaths.delete(path);
  fullPaths.clear();
  setHeld("pictures", 0);
  retryImagesNow();
}

/** Lets the pictures the plan refused go again, smallest first, as far as the room allows. */
export function retryPlanHeldPictures(usage: PlanUsage | null, now: number): void {
  if (planPaths.size === 0 || !usage) return;
  let room = usage.maxPictureBytes === UNLIMITED ? Infinity : usage.maxPictureBytes - usage.pictureBytes;
  let earliest: number | null = null;
  const taken: string[] = [];
  for (const [path, held] of [...planPaths].sort((a, b) => a[1].bytes - b[1].bytes)) {
    if (held.bytes > room) continue;
    if (held.notBefore > now) {
      earliest = earliest === null ? held.notBefore : Math.min(earliest, held.notBefore);
      continue;
    }
    taken.push(path);
    room -= held.bytes;
  }
  if (planTimer) clearTimeout(planTimer);
  planTimer = null;
  if (earliest !== null) {
    planTimer = setTimeout(() => {
      planTimer = null;
      void refreshPlanUsage({ force: true }).then((fresh) => retryPlanHeldPictures(fresh, world.now()));
    }, earliest - now);
  }
  for (const path of taken) {
    planPaths.delete(path);
    failedPaths.delete(path);
  }
  setPlanWaiting("pictures", planPaths.size);
  if (taken.length > 0) retryImagesNow();
}

export function imagesByWorkspace(): { wsId: string; count: number }[] {
  return [...pendingByWs].filter(([, count]) => count > 0).map(([wsId, count]) => ({ wsId, count }));
}
export const imageScope = (): string | null => null;

// ---- which rows a pass works on

interface Listing {
  rows: ScopedAttachmentRow[];
  deferred: number;
}

const mayEdit = (pageId: string | null): boolean => {
  if (pageId === null) return true;
  const access = world.access(pageId);
  return access === null || access === "edit";
};

export async function listActionable(activeWorkspaceId: string | null): Promise<Listing> {
  const all = await world.listRows();
  const folder = await world.dataDir();
  const folderThere = new Map<string, boolean>();
  const open: ScopedAttachmentRow[] = [];
  const others: ScopedAttachmentRow[] = [];
  let deferred = 0;
  for (const row of all) {
    if (failedPaths.has(row.relPath) || row.tooLarge) continue;
    if (world.workspaceGone(row.workspaceId) || world.heldFromCloud(row.workspaceId)) continue;
    if (!mayEdit(docIdFromAttachmentPath(row.relPath))) continue;
    if (!isImagePath(row.relPath)) {
      await world.forget(row.relPath).catch(() => {});
      continue;
    }
    let there = folderThere.get(row.workspaceId);
    if (there === undefined) {
      there = await world.pathExists(workspaceDirOf(folder, row.workspaceId)).catch(() => false);
      folderThere.set(row.workspaceId, there);
    }
    if (!there) {
      deferred += 1;
      continue;
    }
    (row.workspaceId === activeWorkspaceId ? open : others).push(row);
  }
  return { rows: [...open, ...others], deferred };
}

function countPending(rows: readonly ScopedAttachmentRow[]): void {
  pendingByWs = new Map();
  for (const row of rows) pendingByWs.set(row.workspaceId, (pendingByWs.get(row.workspaceId) ?? 0) + 1);
}

function settled(deferred: number): void {
  pendingByWs = new Map();
  setStatus({ phase: deferred > 0 ? "deferred" : "synced", pending: 0, lastError: null });
}

// ---- the cloud's own copy of the user's folder

async function fetchCloudHashes(uid: string): Promise<Set<string>> {
  const hashes = new Set<string>();
  for (let offset = 0; ; offset += STORAGE_PAGE) {
    const { data, error } = await world.listObjects(uid, offset, STORAGE_PAGE);
    if (error) throw new Error(error.message);
    const objects = data ?? [];
    for (const object of objects) {
      const dot = object.name.lastIndexOf(".");
      if (object.size !== null && object.size > 0 && dot > 0) hashes.add(object.name.slice(0, dot));
    }
    if (objects.length < STORAGE_PAGE) return hashes;
  }
}

async function cloudHashesFor(uid: string): Promise<Set<string>> {
  if (cloudHashes?.uid === uid && (cloudHashes.hashes || cloudHashes.failed)) return cloudHashes.hashes ?? new Set();
  try {
    const hashes = await fetchCloudHashes(uid);
    cloudHashes = { uid, hashes, failed: false };
    return hashes;
  } catch (error) {
    console.warn("[cloud images] listing the cloud folder failed:", errorText(error));
    cloudHashes = { uid, hashes: null, failed: true };
    return new Set();
  }
}

// ---- upload

class UploadError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = "UploadError";
  }
}

export async function uploadObject(name: string, bytes: Uint8Array, contentType: string, own: boolean): Promise<void> {
  let answer: StorageAnswer;
  try {
    answer = await world.upload(name, bytes, contentType, own);
  } catch (error) {
    throw new UploadError(errorText(error));
  }
  if (!answer.error) return;
  const raw = answer.error.statusCode ?? answer.error.status;
  const status = raw === undefined || raw === "" || !Number.isFinite(Number(raw)) ? undefined : Number(raw);
  if (!own && alreadyThere(answer.error.message, status)) return;
  throw status === undefined ? new UploadError(answer.error.message) : new SyncError(answer.error.message, status);
}

async function claimRef(relPath: string, hash: string): Promise<void> {
  const page = docIdFromAttachmentPath(relPath);
  try {
    if (!page) throw new Error("no page in the path");
    const answer = await world.claimRef(ulidToUuid(page), hash);
    if (!answer.ok) console.warn(`[cloud images] recording the reference of ${relPath} failed:`, answer.message);
  } catch (error) {
    console.warn(`[cloud images] recording the reference of ${relPath} failed:`, errorText(error));
  }
}

const statusOf = (error: unknown): number | undefined => {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === "number" ? status : undefined;
};

// ---- a pass

class LimitWait extends Error {}

export async function flushImages(): Promise<void> {
  if (flushing) {
    flushRequested = true;
    return;
  }
  if (world.paused()) return;
  const active = world.openWorkspaceId();
  if (!world.syncEnabled() || !active) {
    pendingByWs = new Map();
    setStatus({ phase: "off", pending: 0 });
    return;
  }
  flushing = true;
  const gen = generation;
  try {
    await pass(active, gen);
  } finally {
    flushing = false;
    if (flushRequested && gen === generation) {
      flushRequested = false;
      scheduleFlush(FLUSH_DEBOUNCE);
    }
  }
}

async function pass(active: string, gen: number): Promise<void> {
  let listing: Listing;
  try {
    listing = await listActionable(active);
  } catch (error) {
    return endOnError(error);
  }
  if (gen !== generation) return;
  if (listing.rows.length === 0) {
    settled(listing.deferred);
    // A listing that failed is read again once the queue has drained.
    if (cloudHashes?.failed) cloudHashes = null;
    return;
  }
  countPending(listing.rows);
  let pending = listing.rows.length;
  setStatus({ phase: useImageSync.getState().phase === "offline" ? "offline" : "syncing", pending });
  const uid = world.userId();
  if (!uid) {
    setStatus({ phase: "off", pending: 0 });
    return;
  }
  try {
    const known = new Set(await world.uploadedHashes());
    for (const hash of await cloudHashesFor(uid)) known.add(hash);
    if (gen !== generation) return;
    const folder = await world.dataDir();
    let accountFull = false;
    for (const row of listing.rows) {
      if (gen !== generation) return;
      try {
        accountFull = (await onePicture(row, uid, folder, known, accountFull)) || accountFull;
      } finally {
        pending -= 1;
        const left = (pendingByWs.get(row.workspaceId) ?? 1) - 1;
        if (left > 0) pendingByWs.set(row.workspaceId, left);
        else pendingByWs.delete(row.workspaceId);
        setStatus({ pending });
      }
    }
    backoffMs = 0;
    limitTries = 0;
    const again = await listActionable(active);
    if (gen !== generation) return;
    if (again.rows.length > 0) {
      countPending(again.rows);
      setStatus({ phase: "syncing", pending: again.rows.length, lastError: null });
      scheduleFlush(FLUSH_DEBOUNCE);
    } else settled(again.deferred);
  } catch (error) {
    if (gen !== generation) return;
    if (error instanceof LimitWait) {
      backoffMs = limitWaitMs(limitTries, world.random);
      limitTries += 1;
      console.info(`[cloud images] write limit (${error.message}); trying again in ${Math.round(backoffMs / 1000)} s`);
      setStatus({ phase: "syncing", pending, lastError: null });
      startTimer(backoffMs);
      limitWaiting = true;
      return;
    }
    endOnError(error);
  }
}

function endOnError(error: unknown): void {
  const message = errorText(error);
  if (classify(error) !== "transient") {
    setStatus({ phase: "error", lastError: message });
    return;
  }
  backoffMs = backoffMs === 0 ? BACKOFF_BASE : Math.min(BACKOFF_CAP, backoffMs * 2);
  setStatus({ phase: "offline", lastError: message });
  startTimer(backoffMs + world.random() * backoffMs * 0.25);
}

/** One row of a pass; answers whether the account turned out full. Throws what ends the pass. */
async function onePicture(row: ScopedAttachmentRow, uid: string, folder: string, known: Set<string>, accountFull: boolean): Promise<boolean> {
  const { relPath: path, hash } = row;
  const page = docIdFromAttachmentPath(path);
  const access = page === null ? null : world.access(page);
  if (access !== null && access !== "edit") return false;
  const own = access === null;
  if (own && known.has(hash)) {
    await claimRef(path, hash);
    await world.markUploaded(path);
    return false;
  }
  const workspaceDir = workspaceDirOf(folder, row.workspaceId);
  const file = joinWorkspacePath(workspaceDir, path);
  if (!(await world.pathExists(file))) {
    if (await world.pathExists(workspaceDir)) await world.forget(path);
    return false;
  }
  const bytes = await world.readBytes(file);
  if (!(await world.isRealImage(bytes))) {
    console.warn("[cloud images] not an image, dropping " + path);
    await world.forget(path);
    return false;
  }
  if (!sniffImageKind(bytes.subarray(0, 4096))) {
    try {
      await world.convertStoredPicture(workspaceDir, path, bytes);
    } catch (error) {
      console.warn("[cloud images] could not convert " + path + ":", errorText(error));
      failedPaths.add(path);
    }
    return false;
  }
  if (isOverSyncLimit(bytes.length, extOfPath(path))) {
    await world.markTooLarge(hash);
    noteTooLarge([hash]);
    return false;
  }
  if (accountFull && own) {
    failedPaths.add(path);
    fullPaths.add(path);
    setHeld("pictures", fullPaths.size);
    return false;
  }
  const owner = own ? uid : (world.ownerOf(page!) ?? uid);
  try {
    await uploadObject(objectName(owner, hash, path), bytes, mimeFromExt(extOfPath(path)), own);
  } catch (error) {
    if (limitRefusal(error) === "limit") throw new LimitWait(errorText(error));
    const status = statusOf(error);
    // A refusal the service names is an answer, whatever status came with it.
    const named = planRefusal(error) !== undefined || limitRefusal(error) !== undefined;
    if (!named && (classify(error) === "transient" || status === 401 || status === 403)) throw error;
    console.warn("[cloud images] skipping " + path + ": " + errorText(error));
    failedPaths.add(path);
    if (!own && ownerSpaceRefusal(error)) {
      holdForOwner(path, path, owner, () => {
        failedPaths.delete(path);
        retryImagesNow();
      }, "picture");
    } else if (planRefusal(error) === "pictures") {
      const count = (planRefusals.get(path) ?? 0) + 1;
      planRefusals.set(path, count);
      planPaths.set(path, { bytes: bytes.length, notBefore: world.now() + planBackoffMs(count, world.random) });
      setPlanWaiting("pictures", planPaths.size);
      notePlanRefused();
    } else if (limitRefusal(error) === "full") {
      fullPaths.add(path);
      setHeld("pictures", fullPaths.size);
      return true;
    }
    return false;
  }
  await claimRef(path, hash);
  await world.markUploaded(path);
  if (useImageSync.getState().phase === "offline") setStatus({ phase: "syncing", lastError: null });
  if (own) {
    notePictureUploaded(hash);
    known.add(hash);
  } else ownerTookIt(path);
  planRefusals.delete(path);
  return false;
}

// ---- enumerating a data folder

export function syncActiveVaultImages(): Promise<void> {
  if (!world.syncEnabled()) return Promise.resolve();
  scheduleFlush(0);
  return enumerate();
}

async function enumerate(): Promise<void> {
  if (!world.syncEnabled() || enumerating) return;
  let folder: string;
  try {
    folder = (await world.dataDir()).replace(/\/+$/, "");
  } catch (error) {
    console.warn("[cloud images] the data folder is unknown:", errorText(error));
    return;
  }
  if (enumerated.has(folder) || enumerating) return;
  enumerating = true;
  const gen = generation;
  try {
    noteTooLarge(await world.tooLargeHashes().catch(() => [] as string[]));
    const tracked = new Set(await world.trackedPaths().catch(() => [] as string[]));
    const open = world.openWorkspaceId();
    const pages: { pageId: string; workspaceId: string }[] = [];
    if (open) for (const pageId of world.openPages()) pages.push({ pageId, workspaceId: open });
    for (const workspaceId of world.workspaceIds()) {
      if (workspaceId === open) continue;
      try {
        for (const pageId of await world.listPageIds(workspaceId)) pages.push({ pageId, workspaceId });
      } catch {
        // That workspace's pictures wait for the next run.
      }
    }
    const kept: SweepItem[] = [];
    for (const { pageId, workspaceId } of pages) {
      if (gen !== generation) return;
      let refs: PictureRef[] | null;
      try {
        refs = await world.pageRefs(pageId);
      } catch {
        continue;
      }
      if (!refs) continue;
      notePageRefs(pageId, refs);
      const workspaceDir = workspaceDirOf(folder, workspaceId);
      const counted = !world.workspaceGone(workspaceId) && !world.heldFromCloud(workspaceId);
      for (const ref of refs) {
        if (counted && ref.hash) kept.push({ workspaceId, workspaceDir, pageId, relPath: ref.relPath, hash: ref.hash });
        if (tracked.has(ref.relPath)) continue;
        try {
          const hash = ref.hash ?? (await world.hashFile(joinWorkspacePath(workspaceDir, ref.relPath)));
          await world.record(ref.relPath, hash);
          tracked.add(ref.relPath);
        } catch {
          // A file that cannot be read gets its row when it can.
        }
      }
    }
    enumerated.add(folder);
    try {
      await world.sweepStoredPictures(kept);
    } catch (error) {
      console.warn("[cloud images] picture sweep failed:", errorText(error));
    }
  } finally {
    enumerating = false;
    if (gen === generation) scheduleFlush(0);
  }
}

// ---- lifecycle

export function resetImageSync(): void {
  generation += 1;
  if (retryTimer) clearTimeout(retryTimer);
  if (planTimer) clearTimeout(planTimer);
  retryTimer = planTimer = null;
  backoffMs = 0;
  limitTries = 0;
  limitWaiting = false;
  flushRequested = false;
  failedPaths.clear();
  fullPaths.clear();
  planPaths.clear();
  planRefusals.clear();
  enumerated.clear();
  cloudHashes = null;
  pendingByWs = new Map();
  resetTooLargePictures();
  resetOwnerFull();
  setHeld("pictures", 0);
  setPlanWaiting("pictures", 0);
  setStatus({ phase: "off", pending: 0, lastError: null });
}

let started = false;
/** Registers the queue's wake, retries, sign-out reset and "online" retry; once. */
export function initImageQueue(): void {
  if (started) return;
  started = true;
  registerWake("pictures", wakeImages);
  registerHeldRetry("pictures", retryHeldPictures);
  registerPlanRetry("pictures", () => retryPlanHeldPictures(predictedUsage(), world.now()));
  registerTeardown("pictures", resetImageSync);
  if (typeof window !== "undefined") window.addEventListener("online", retryImagesNow);
}

/** Tests only. */
export function imageQueueState() {
  return {
    flushing,
    backoffMs,
    limitTries,
    limitWaiting,
    scheduled: retryTimer !== null,
    failedPaths: [...failedPaths],
    fullPaths: [...fullPaths],
    planPaths: new Map(planPaths),
    enumerated: [...enumerated],
  };
}
