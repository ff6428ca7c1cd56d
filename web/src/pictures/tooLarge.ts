// Pictures too large to sync: which pages show them, which the user has been told about, and the
// local-only mark on their nodes so other devices can say why the picture is missing.
import * as Y from "yjs";
import { createStore } from "zustand/vanilla";
import { attachmentTooLargeHashes, docsLookup, getMeta, setMeta } from "../commands";
import { getLiveDoc } from "../vault/liveDocs";
import { commitUpdates } from "../vault/updateLog";
import { errorText } from "../shell/errors";
import { changeStoredPage, storedPages } from "./storedPage";
import { LOCAL_ONLY_TOO_LARGE, markedPages, seenKey, tooLargePictures, unseenPictures, type PictureReference, type TooLargeEntry } from "./syncLimit";

export const RECONCILE_MS = 50;
export const LOCAL_ONLY_ORIGIN = Symbol("nuvel-picture-local-only");
const SEEN_PREFIX = "picture-too-large-seen:";
const STAMP_SOURCE = "picture-local-only";

export interface TooLargeState {
  pictures: TooLargeEntry[];
  unseen: TooLargeEntry[];
  marked: Set<string>;
}
export const tooLargeStore = createStore<TooLargeState>(() => ({ pictures: [], unseen: [], marked: new Set() }));

/** Sign-in, held-back workspaces and stored pages; the application installs the real ones. */
export interface TooLargeSurroundings {
  signedIn(): boolean;
  workspaceSyncs(workspaceId: string): boolean;
  /** Appends a change to a page that is not open; answers whether it was stored. */
  appendToStoredPage(docId: string, apply: (doc: Y.Doc) => boolean): Promise<boolean>;
  /** Writes an open page's pending changes to its log now. */
  commitLive(docId: string): Promise<unknown>;
}
const standIn: TooLargeSurroundings = {
  signedIn: () => false,
  workspaceSyncs: () => true,
  appendToStoredPage: (docId, apply) => changeStoredPage(storedPages, docId, STAMP_SOURCE, apply),
  commitLive: commitUpdates,
};
let surroundings = standIn;
export function setTooLargeSurroundings(next: Partial<TooLargeSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}

interface Ref {
  hash: string;
  localOnly: boolean;
}

let hashes = new Set<string>();
let refsByPage = new Map<string, Ref[]>();
let seen = new Set<string>();
let seenRead = new Set<string>();
let stamping = new Set<string>();
let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let lastEntries: TooLargeEntry[] = [];

function scheduleReconcile(): void {
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void reconcileTooLarge();
  }, RECONCILE_MS);
}

export function notePageRefs(docId: string, refs: readonly { hash: string | null; localOnly: boolean }[]): void {
  const next = refs.filter((ref): ref is Ref => typeof ref.hash === "string" && ref.hash !== "").map(({ hash, localOnly }) => ({ hash, localOnly }));
  const old = refsByPage.get(docId) ?? [];
  if (old.length === next.length && old.every((ref, at) => ref.hash === next[at]!.hash && ref.localOnly === next[at]!.localOnly)) return;
  if (next.length === 0) refsByPage.delete(docId);
  else refsByPage.set(docId, next);
  if ([...old, ...next].some((ref) => hashes.has(ref.hash))) scheduleReconcile();
}

export function noteTooLarge(found: readonly string[]): void {
  let added = false;
  for (const hash of found) if (!hashes.has(hash)) {
    hashes.add(hash);
    added = true;
  }
  if (added) scheduleReconcile();
}

export async function loadTooLarge(): Promise<void> {
  try {
    noteTooLarge(await attachmentTooLargeHashes());
  } catch (error) {
    console.warn("[too-large] reading the tracker failed:", errorText(error));
  }
}

const sameEntries = (a: TooLargeEntry[], b: TooLargeEntry[]) =>
  a.length === b.length && a.every((entry, at) => entry.hash === b[at]!.hash && entry.workspaceId === b[at]!.workspaceId && entry.docIds.join() === b[at]!.docIds.join());

function publish(entries: TooLargeEntry[]): void {
  lastEntries = entries;
  const readEntries = entries.filter((entry) => seenRead.has(seenKey(entry)));
  const state = tooLargeStore.getState();
  const unseen = unseenPictures(readEntries, seen);
  const marked = markedPages(entries, seen);
  const change: Partial<TooLargeState> = {};
  if (!sameEntries(state.pictures, entries)) change.pictures = entries;
  if (!sameEntries(state.unseen, unseen)) change.unseen = unseen;
  if ([...marked].join() !== [...state.marked].join()) change.marked = marked;
  if (Object.keys(change).length > 0) tooLargeStore.setState(change);
}

export async function reconcileTooLarge(): Promise<void> {
  if (!surroundings.signedIn() || hashes.size === 0) return publish([]);
  const at = generation;
  const pages = [...refsByPage.entries()].filter(([, refs]) => refs.some((ref) => hashes.has(ref.hash)));
  let rows;
  try {
    rows = await docsLookup(pages.map(([id]) => id));
  } catch (error) {
    console.warn("[too-large] page lookup failed:", errorText(error));
    return;
  }
  if (at !== generation) return;
  const references = new Map<string, PictureReference[]>();
  const toStamp = new Map<string, Set<string>>();
  for (const row of rows) {
    if (row.trashed) continue;
    for (const ref of refsByPage.get(row.id) ?? []) {
      if (!hashes.has(ref.hash)) continue;
      const list = references.get(ref.hash) ?? [];
      list.push({ docId: row.id, workspaceId: row.workspaceId });
      references.set(ref.hash, list);
      if (!ref.localOnly) {
        const set = toStamp.get(row.id) ?? new Set();
        set.add(ref.hash);
        toStamp.set(row.id, set);
      }
    }
  }
  const entries = tooLargePictures(hashes, references, surroundings.workspaceSyncs);
  for (const entry of entries) {
    const key = seenKey(entry);
    if (seenRead.has(key)) continue;
    try {
      if (await getMeta(SEEN_PREFIX + key)) seen.add(key);
      seenRead.add(key);
    } catch (error) {
      console.warn("[too-large] reading the seen state failed:", errorText(error));
    }
  }
  if (at !== generation) return;
  publish(entries);
  for (const [docId, stampHashes] of toStamp) {
    if (stamping.has(docId)) continue;
    stamping.add(docId);
    void stampLocalOnly(docId, stampHashes)
      .catch((error) => console.warn(`[too-large] stamp of ${docId} failed:`, errorText(error)))
      .finally(() => stamping.delete(docId));
  }
}

/** Marks the page's nodes of these pictures local-only; answers whether anything changed. */
export function markImagesLocalOnly(doc: Y.Doc, stampHashes: ReadonlySet<string>): boolean {
  const found: Y.XmlElement[] = [];
  const walk = (parent: Y.XmlFragment | Y.XmlElement) => {
    for (const child of parent.toArray()) if (child instanceof Y.XmlElement) {
      if (child.nodeName === "image" && stampHashes.has(child.getAttribute("hash") as unknown as string) && (child.getAttribute("localOnly") as unknown) !== LOCAL_ONLY_TOO_LARGE) found.push(child);
      walk(child);
    }
  };
  walk(doc.getXmlFragment("default"));
  if (found.length === 0) return false;
  doc.transact(() => found.forEach((element) => element.setAttribute("localOnly", LOCAL_ONLY_TOO_LARGE as never)), LOCAL_ONLY_ORIGIN);
  return true;
}

export async function stampLocalOnly(docId: string, stampHashes: ReadonlySet<string>): Promise<boolean> {
  const live = getLiveDoc(docId);
  if (live) {
    if (!markImagesLocalOnly(live, stampHashes)) return false;
    await surroundings.commitLive(docId);
    return true;
  }
  return surroundings.appendToStoredPage(docId, (doc) => markImagesLocalOnly(doc, stampHashes));
}

export async function markSeen(pictures: readonly TooLargeEntry[]): Promise<void> {
  const keys = pictures.map(seenKey);
  for (const key of keys) {
    seen.add(key);
    seenRead.add(key);
  }
  publish(lastEntries);
  const now = String(Date.now());
  for (const key of keys) {
    try {
      await setMeta(SEEN_PREFIX + key, now);
    } catch (error) {
      console.warn("[too-large] saving the seen state failed:", errorText(error));
    }
  }
}

export function resetTooLargePictures(): void {
  generation++;
  if (timer) clearTimeout(timer);
  timer = null;
  hashes = new Set();
  refsByPage = new Map();
  seen = new Set();
  seenRead = new Set();
  stamping = new Set();
  lastEntries = [];
  tooLargeStore.setState({ pictures: [], unseen: [], marked: new Set() });
}
