// Getting picture files onto disk: found in place, copied from a sibling file, or downloaded from
// the cloud; and the display state the picture nodes watch to reload.
import { createStore } from "zustand/vanilla";
import { attachmentPathsForHash, copyFile, markAttachmentUploaded, pathExists, recordAttachment, writeAttachmentBytes } from "../commands";
import { errorText } from "../shell/errors";
import { hashOrNull, isPicturePath } from "./paths";
import { joinWorkspacePath } from "./pipeline";

export interface ImageCacheState {
  ready: ReadonlyMap<string, number>;
  unavailable: ReadonlySet<string>;
  gone: ReadonlyMap<string, number>;
}

export const imageCache = createStore<ImageCacheState>(() => ({ ready: new Map(), unavailable: new Set(), gone: new Map() }));
let readyCounter = 0;
let goneCounter = 0;

export function markImageReady(relPath: string): void {
  const { ready, unavailable } = imageCache.getState();
  const nextUnavailable = new Set(unavailable);
  nextUnavailable.delete(relPath);
  imageCache.setState({ ready: new Map(ready).set(relPath, ++readyCounter), unavailable: nextUnavailable });
}

export function markImageUnavailable(relPath: string): void {
  const { unavailable } = imageCache.getState();
  if (!unavailable.has(relPath)) imageCache.setState({ unavailable: new Set(unavailable).add(relPath) });
}

export function markImagesGone(relPaths: readonly string[]): void {
  if (relPaths.length === 0) return;
  const gone = new Map(imageCache.getState().gone);
  for (const path of relPaths) gone.set(path, ++goneCounter);
  imageCache.setState({ gone });
}

/** A workspace opened: what was ready or missing belongs to the one before. */
export function clearImageCache(): void {
  imageCache.setState({ ready: new Map(), unavailable: new Set() });
}

export type FailReason = "permanent" | "transient" | "no-hash" | "signed-out";
export type BringResult =
  | { kind: "present" }
  | { kind: "copied"; from: string }
  | { kind: "fetched" }
  | { kind: "failed"; reason: FailReason; message?: string; missing?: boolean };

export interface BringJob {
  workspaceDir: string;
  relPath: string;
  hash: string | null;
  uid: string | null;
  localOnly?: boolean;
}

export type Lane = "near" | "background";
export const NEAR_AT_ONCE = 4;
export const BACKGROUND_AT_ONCE = 3;
export const BUCKET = "attachments";

/** The cloud side of a bring; absent while the cloud is off. */
export interface PictureCloud {
  enabled(): boolean;
  /** The owner folder of the picture in the bucket. */
  folderOf(relPath: string, uid: string): string;
  download(bucket: string, name: string): Promise<{ data: Uint8Array | null; error: { message: string; status?: number } | null }>;
  /** "transient" or "permanent" for a cloud error. */
  classify(error: unknown): "transient" | "permanent";
  /** Other visible workspaces' folders, for copies across workspaces. */
  otherWorkspaceDirs(workspaceDir: string): string[];
}

const cloudOff: PictureCloud = {
  enabled: () => false,
  folderOf: (_relPath, uid) => uid,
  download: async () => ({ data: null, error: { message: "cloud off" } }),
  classify: () => "permanent",
  otherWorkspaceDirs: () => [],
};
let cloud: PictureCloud = cloudOff;
export function setPictureCloud(next: Partial<PictureCloud> | null): void {
  cloud = { ...cloudOff, ...(next ?? {}) };
}

const copySources = new Map<string, Set<string>>();
export function rememberCopySource(to: string, from: string): void {
  let set = copySources.get(to);
  if (!set) copySources.set(to, (set = new Set()));
  set.add(from);
}

async function sourcesFor(job: BringJob): Promise<string[]> {
  const sources: string[] = [];
  const add = (path: string) => {
    if (!sources.includes(path)) sources.push(path);
  };
  const remembered = [...(copySources.get(job.relPath) ?? [])];
  let sameHash: string[] = [];
  if (job.hash) sameHash = (await attachmentPathsForHash(job.hash).catch(() => [] as string[])).filter((path) => path !== job.relPath && isPicturePath(path));
  for (const path of remembered) add(joinWorkspacePath(job.workspaceDir, path));
  for (const path of sameHash) add(joinWorkspacePath(job.workspaceDir, path));
  for (const dir of cloud.otherWorkspaceDirs(job.workspaceDir)) {
    if (dir === job.workspaceDir) continue;
    for (const path of [job.relPath, ...remembered, ...sameHash]) add(joinWorkspacePath(dir, path));
  }
  return sources;
}

async function bringOnce(job: BringJob): Promise<BringResult> {
  try {
    const target = joinWorkspacePath(job.workspaceDir, job.relPath);
    if (await pathExists(target)) return { kind: "present" };
    for (const source of await sourcesFor(job)) {
      try {
        if (!(await pathExists(source))) continue;
        await copyFile(source, target);
        if (job.hash) await recordAttachment(job.relPath, job.hash);
        return { kind: "copied", from: source };
      } catch {
        // The next source may do.
      }
    }
    if (!job.hash) return { kind: "failed", reason: "no-hash" };
    if (job.localOnly) return { kind: "failed", reason: "transient", message: "not on this computer" };
    if (!job.uid || !cloud.enabled()) return { kind: "failed", reason: "signed-out" };
    const dot = job.relPath.lastIndexOf(".");
    const ext = (dot >= 0 ? job.relPath.slice(dot + 1) : job.relPath).toLowerCase();
    const { data, error } = await cloud.download(BUCKET, `${cloud.folderOf(job.relPath, job.uid)}/${job.hash}.${ext}`);
    if (error || !data || data.length === 0) {
      const message = error?.message ?? "no data";
      const lower = message.toLowerCase();
      if (error?.status === 404 || lower.includes("not found") || lower.includes("does not exist")) return { kind: "failed", reason: "permanent", message, missing: true };
      return { kind: "failed", reason: cloud.classify(typeof error?.status === "number" ? error.status : error), message };
    }
    await writeAttachmentBytes(target, data);
    await recordAttachment(job.relPath, job.hash);
    await markAttachmentUploaded(job.relPath);
    return { kind: "fetched" };
  } catch (error) {
    return { kind: "failed", reason: "transient", message: errorText(error) };
  }
}

interface Task {
  job: BringJob;
  lane: Lane;
  started: boolean;
  promise: Promise<BringResult>;
  resolve(result: BringResult): void;
}

const tasks = new Map<string, Task>();
const waiting: Record<Lane, Task[]> = { near: [], background: [] };
const running: Record<Lane, number> = { near: 0, background: 0 };
const taskKey = (job: BringJob) => job.workspaceDir + "\n" + job.relPath;

function start(task: Task, lane: Lane | null): void {
  task.started = true;
  if (lane) running[lane]++;
  void bringOnce(task.job).then((result) => {
    if (result.kind !== "failed") copySources.delete(task.job.relPath);
    if (lane) running[lane]--;
    tasks.delete(taskKey(task.job));
    task.resolve(result);
    pump();
  });
}

function pump(): void {
  while (running.near < NEAR_AT_ONCE && waiting.near.length > 0) start(waiting.near.shift()!, "near");
  if (running.near > 0 || waiting.near.length > 0) return;
  while (running.background < BACKGROUND_AT_ONCE && waiting.background.length > 0) start(waiting.background.shift()!, "background");
}

function moveLane(task: Task, lane: Lane): void {
  if (task.started || task.lane === lane) return;
  waiting[task.lane] = waiting[task.lane].filter((t) => t !== task);
  task.lane = lane;
  waiting[lane].push(task);
  pump();
}

/** Makes one picture present; one path of one folder is never brought twice at once. */
export async function bringImageBytes(job: BringJob, lane: Lane = "near"): Promise<BringResult> {
  if (!isPicturePath(job.relPath)) return { kind: "failed", reason: "permanent", message: "not a picture path" };
  job = { ...job, hash: job.hash === null ? null : hashOrNull(job.hash) };
  const key = taskKey(job);
  const existing = tasks.get(key);
  if (existing) {
    if (existing.job.localOnly && !job.localOnly) {
      const first = await existing.promise;
      return first.kind === "failed" ? bringImageBytes(job, lane) : first;
    }
    if (lane === "near") moveLane(existing, "near");
    return existing.promise;
  }
  let resolve!: (result: BringResult) => void;
  const promise = new Promise<BringResult>((r) => (resolve = r));
  const task: Task = { job, lane, started: false, promise, resolve };
  tasks.set(key, task);
  if (job.localOnly) start(task, null);
  else {
    waiting[lane].push(task);
    pump();
  }
  return promise;
}

export function dropWaitingOutside(workspaceDir: string): void {
  for (const lane of ["near", "background"] as const) {
    const keep: Task[] = [];
    for (const task of waiting[lane]) {
      if (task.job.workspaceDir === workspaceDir) keep.push(task);
      else {
        tasks.delete(taskKey(task.job));
        task.resolve({ kind: "failed", reason: "transient", message: "its workspace is no longer open" });
      }
    }
    waiting[lane] = keep;
  }
}

function relane(workspaceDir: string, relPath: string, lane: Lane): void {
  const task = tasks.get(workspaceDir + "\n" + relPath);
  if (task) moveLane(task, lane);
}

export const BACKOFF_BASE = 1000;
export const BACKOFF_CAP = 60_000;
export const MISSING_TRIES = 10;

interface Request {
  relPath: string;
  hash: string | null;
  holders: number;
  nearHolders: number;
  backoffMs: number;
  timer: ReturnType<typeof setTimeout> | null;
  running: boolean;
  presentStreak: number;
  missingTries: number;
}

/** Who is signed in and which folder is open; the application installs the real ones. */
export interface RequestSurroundings {
  workspaceDir(): string | null;
  uid(): string | null;
}
let requestSurroundings: RequestSurroundings = { workspaceDir: () => null, uid: () => null };
export function setRequestSurroundings(next: Partial<RequestSurroundings> | null): void {
  requestSurroundings = { workspaceDir: () => null, uid: () => null, ...(next ?? {}) };
}

const requests = new Map<string, Request>();
let openDir: string | null = null;

async function attempt(request: Request): Promise<void> {
  const dir = requestSurroundings.workspaceDir();
  if (!dir || request.running) return;
  openDir = dir;
  request.running = true;
  const result = await bringImageBytes({ workspaceDir: dir, relPath: request.relPath, hash: request.hash, uid: requestSurroundings.uid() }, request.nearHolders > 0 ? "near" : "background");
  request.running = false;
  if (requests.get(request.relPath) !== request || requestSurroundings.workspaceDir() !== dir) return;
  if (result.kind === "copied" || result.kind === "fetched") {
    request.presentStreak = request.backoffMs = request.missingTries = 0;
    markImageReady(request.relPath);
    return;
  }
  if (result.kind === "present") {
    request.presentStreak++;
    if (request.presentStreak === 1) markImageReady(request.relPath);
    else markImageUnavailable(request.relPath);
    return;
  }
  markImageUnavailable(request.relPath);
  let retry = result.reason === "transient";
  if (result.reason === "permanent" && result.missing && request.missingTries < MISSING_TRIES) {
    request.missingTries++;
    retry = true;
  }
  if (!retry || request.holders === 0) return;
  request.backoffMs = request.backoffMs === 0 ? BACKOFF_BASE : Math.min(BACKOFF_CAP, request.backoffMs * 2);
  const delay = request.backoffMs + Math.random() * (request.backoffMs / 4);
  request.timer = setTimeout(() => {
    request.timer = null;
    void attempt(request);
  }, delay);
}

/** Every request tries again now: the network came back or someone signed in. */
export function retryAllImageRequests(): void {
  for (const request of requests.values()) {
    if (request.timer) clearTimeout(request.timer);
    request.timer = null;
    request.backoffMs = request.presentStreak = request.missingTries = 0;
    void attempt(request);
  }
}

/** The open folder changed: requests of the old one no longer matter. */
export function dropImageRequests(newDir: string | null): void {
  for (const request of requests.values()) if (request.timer) clearTimeout(request.timer);
  requests.clear();
  if (newDir) dropWaitingOutside(newDir);
  openDir = newDir;
}

export function requestImageBytes(relPath: string, hash: string | null, near = true): { release(): void; setNear(near: boolean): void } {
  let request = requests.get(relPath);
  if (!request) {
    request = { relPath, hash, holders: 0, nearHolders: 0, backoffMs: 0, timer: null, running: false, presentStreak: 0, missingTries: 0 };
    requests.set(relPath, request);
  } else if (!request.hash && hash) request.hash = hash;
  const r = request;
  r.holders++;
  let isNear = near;
  if (near) r.nearHolders++;
  const relaneNow = () => {
    const dir = requestSurroundings.workspaceDir() ?? openDir;
    if (dir) relane(dir, r.relPath, r.nearHolders > 0 ? "near" : "background");
  };
  if (r.timer) relaneNow();
  else void attempt(r);
  let released = false;
  return {
    release() {
      if (released) return;
      released = true;
      r.holders--;
      if (isNear) r.nearHolders--;
      if (r.holders === 0) {
        if (r.timer) clearTimeout(r.timer);
        if (requests.get(r.relPath) === r) requests.delete(r.relPath);
      } else relaneNow();
    },
    setNear(next) {
      if (released || next === isNear) return;
      isNear = next;
      r.nearHolders += next ? 1 : -1;
      relaneNow();
    },
  };
}

/** Copies pictures into another page's folder, from wherever their bytes are. */
export async function copyImagesInto(workspaceDir: string, copies: readonly { from: string; to: string; hash: string | null }[], options: { localOnly?: boolean } = {}): Promise<BringResult[]> {
  return Promise.all(
    copies.map((copy) => {
      if (!isPicturePath(copy.from) || !isPicturePath(copy.to)) return { kind: "failed", reason: "permanent", message: "not a picture path" } as BringResult;
      rememberCopySource(copy.to, copy.from);
      return bringImageBytes({ workspaceDir, relPath: copy.to, hash: copy.hash, uid: requestSurroundings.uid(), localOnly: options.localOnly }, "near");
    }),
  );
}
