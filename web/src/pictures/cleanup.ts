// Removing picture files no page needs any more, after pages were evicted or purged. A page's
// folder is only cleared of files that neither stored nor open pages refer to.
import * as Y from "yjs";
import { deleteFile, docsWithContent, getMeta, listDir, pathExists, removeDirAll, setMeta } from "../commands";
import { liveDocs } from "../vault/liveDocs";
import { loadYDocState } from "../vault/updateLog";
import { isPicturePath } from "./attrs";
import { markImagesGone } from "./cache";
import { joinWorkspacePath } from "./pipeline";
import { SAFE_ID, imageRefsFromYDoc, type PictureRef } from "./refs";

export const CLEANUP_KEY = "cache.imageCleanupPending";

export interface CleanupEntry {
  docId: string;
  workspaceId: string;
  outside: string[];
}

/** Where the clean-up reads pages from; tests give fakes. */
export interface CleanupSurroundings {
  openWorkspaceDir(): string | null;
  /** The stored page's references, or null when it has no content here. Throws when unreadable. */
  pageRefs(docId: string): Promise<PictureRef[] | null>;
  liveRefs(): PictureRef[];
}

const standIn: CleanupSurroundings = {
  openWorkspaceDir: () => null,
  pageRefs: listDocImageRefs,
  liveRefs: () => liveDocs().flatMap((doc) => imageRefsFromYDoc(doc)),
};
let surroundings = standIn;
export function setCleanupSurroundings(next: Partial<CleanupSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}

export async function listDocImageRefs(docId: string): Promise<PictureRef[] | null> {
  const state = await loadYDocState(docId);
  if (!state) return null;
  const doc = new Y.Doc();
  Y.applyUpdate(doc, state);
  return imageRefsFromYDoc(doc);
}

interface InUse {
  withContent: Set<string>;
  unreadable: Set<string>;
  inUse(workspaceId: string, relPath: string): boolean;
}

async function picturesInUse(workspaceIds: ReadonlySet<string>): Promise<InUse> {
  const withContent = new Set<string>();
  const unreadable = new Set<string>();
  const used = new Map<string, Set<string>>();
  for (const row of await docsWithContent()) {
    withContent.add(row.id);
    if (!row.workspaceId || !workspaceIds.has(row.workspaceId) || unreadable.has(row.workspaceId)) continue;
    try {
      const refs = (await surroundings.pageRefs(row.id)) ?? [];
      let set = used.get(row.workspaceId);
      if (!set) used.set(row.workspaceId, (set = new Set()));
      for (const ref of refs) set.add(ref.relPath);
    } catch {
      unreadable.add(row.workspaceId);
    }
  }
  const live = new Set(surroundings.liveRefs().map((ref) => ref.relPath));
  return { withContent, unreadable, inUse: (workspaceId, relPath) => live.has(relPath) || (used.get(workspaceId)?.has(relPath) ?? false) };
}

/** Answers whether the page's folder was handled; false leaves it for a later pass. */
export async function removeUnused(workspaceFolder: string, pageId: string, outside: readonly string[], inUse: (relPath: string) => boolean): Promise<boolean> {
  if (!SAFE_ID.test(pageId)) return true;
  const folder = `${workspaceFolder}/attachments/${pageId}`;
  let names: string[];
  try {
    names = await listDir(folder);
  } catch {
    const exists = await pathExists(folder).catch(() => true);
    if (exists) return false;
    names = [];
  }
  const deleted: string[] = [];
  for (const relPath of [...names.map((name) => `attachments/${pageId}/${name}`), ...outside]) {
    if (!isPicturePath(relPath) || inUse(relPath)) continue;
    try {
      await deleteFile(joinWorkspacePath(workspaceFolder, relPath));
      deleted.push(relPath);
    } catch {
      // Stays on disk; a later pass looks again while the entry remains.
    }
  }
  if (workspaceFolder === surroundings.openWorkspaceDir()) markImagesGone(deleted);
  const left = await listDir(folder).catch(() => null);
  if (left && left.length === 0) await removeDirAll(folder).catch(() => {});
  return true;
}

function isEntry(value: unknown): value is CleanupEntry {
  const entry = value as CleanupEntry;
  return typeof entry === "object" && entry !== null && typeof entry.docId === "string" && typeof entry.workspaceId === "string" && Array.isArray(entry.outside) && entry.outside.every((path) => typeof path === "string");
}

async function readEntries(): Promise<CleanupEntry[]> {
  try {
    const parsed = JSON.parse((await getMeta(CLEANUP_KEY)) || "[]") as unknown;
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  } catch {
    return [];
  }
}

const writeEntries = (entries: CleanupEntry[]) => setMeta(CLEANUP_KEY, entries.length === 0 ? "" : JSON.stringify(entries));

export async function noteEvictionCleanup(docId: string, workspaceId: string): Promise<void> {
  const refs = (await surroundings.pageRefs(docId).catch(() => null)) ?? [];
  const outside = refs.map((ref) => ref.relPath).filter((path) => path.split("/")[1] !== docId);
  const entries = (await readEntries()).filter((entry) => entry.docId !== docId);
  await writeEntries([...entries, { docId, workspaceId, outside }]);
}

export async function dropEvictionCleanup(docId: string): Promise<void> {
  const entries = await readEntries();
  const kept = entries.filter((entry) => entry.docId !== docId);
  if (kept.length !== entries.length) await writeEntries(kept);
}

export async function cleanUpEvictedImages(dataFolder: string): Promise<void> {
  const entries = await readEntries();
  if (entries.length === 0) return;
  const use = await picturesInUse(new Set(entries.map((entry) => entry.workspaceId)));
  const done = new Set<string>();
  for (const entry of entries) {
    if (use.withContent.has(entry.docId)) done.add(entry.docId);
    else if (use.unreadable.has(entry.workspaceId)) continue;
    else if (!SAFE_ID.test(entry.workspaceId)) done.add(entry.docId);
    else if (await removeUnused(`${dataFolder}/workspaces/${entry.workspaceId}`, entry.docId, entry.outside, (path) => use.inUse(entry.workspaceId, path))) done.add(entry.docId);
  }
  // Read again: entries noted while this pass ran stay.
  await writeEntries((await readEntries()).filter((entry) => !done.has(entry.docId)));
}

export async function removePurgedDocImages(workspaceFolder: string, workspaceId: string, pageId: string): Promise<void> {
  // Telling what is still in use reads every page of the workspace: a page with no picture of its
  // own, most pages, is done without it.
  if (SAFE_ID.test(pageId)) {
    const folder = `${workspaceFolder}/attachments/${pageId}`;
    const names = await listDir(folder).catch(() => null);
    if (names && !names.some((name) => isPicturePath(`attachments/${pageId}/${name}`))) {
      if (names.length === 0) await removeDirAll(folder).catch(() => {});
      return;
    }
    if (!names && !(await pathExists(folder).catch(() => true))) return;
  }
  const use = await picturesInUse(new Set([workspaceId]));
  if (use.unreadable.has(workspaceId)) return;
  await removeUnused(workspaceFolder, pageId, [], (path) => use.inUse(workspaceId, path));
}
