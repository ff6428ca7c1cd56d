// The picture-metadata walk: pages that may hold pictures without size, placeholder or hash get
// them stamped while they are not open, and leave the queue once no picture lacks a hash.
import * as Y from "yjs";
import { dataDir, imageMetaClear, imageMetadata, imageMetaPending, pathExists, type ImageMetadata } from "../commands";
import { commitUpdates, loadYDocState, writeUpdate } from "../vault/updateLog";
import { getLiveDoc, YJS_FIELD } from "../vault/liveDocs";
import { errorText } from "../shell";
import { syncActiveWorkspace } from "../vault/cloudPort";
import { attachmentPathOrNull, imageMetaAttrs } from "./attrs";
import { joinWorkspacePath } from "./pipeline";

export const IMAGE_META_ORIGIN: unique symbol = Symbol("nuvel-image-meta");

/** What the walk reads and writes; tests give fakes. */
export interface ImageMetaSurroundings {
  loadState(docId: string): Promise<Uint8Array | null>;
  liveDoc(docId: string): Y.Doc | undefined;
  /** Appends a change to a page that is not open; answers whether it was appended. */
  writeExternal(docId: string, base: Uint8Array, next: Uint8Array): Promise<boolean>;
  commitLive(docId: string): Promise<unknown>;
  fileExists(path: string): Promise<boolean>;
  metadata(path: string): Promise<ImageMetadata>;
  syncOpenWorkspace(): void;
}

const standIn: ImageMetaSurroundings = {
  loadState: (docId) => loadYDocState(docId),
  liveDoc: (docId) => getLiveDoc(docId),
  writeExternal: async (docId, base, next) => (await writeUpdate(docId, base, next, "image-meta", "local")).outcome === "appended",
  commitLive: (docId) => commitUpdates(docId),
  fileExists: (path) => pathExists(path),
  metadata: (path) => imageMetadata(path),
  syncOpenWorkspace: () =>
    void syncActiveWorkspace()
      .catch((error) => console.warn("[image-meta] syncing the stamped pages failed:", errorText(error))),
};
let surroundings = standIn;
export function setImageMetaSurroundings(next: Partial<ImageMetaSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}

function* pictureElements(parent: Y.XmlFragment | Y.XmlElement): Generator<Y.XmlElement> {
  for (const child of parent.toArray()) {
    if (!(child instanceof Y.XmlElement)) continue;
    if (child.nodeName === "image") yield child;
    yield* pictureElements(child);
  }
}

/** The picture's file inside the workspace folder, as the page refers to it, or null. */
export function portableRef(element: Y.XmlElement): string | null {
  const dataRel = element.getAttribute("dataRel") as unknown;
  const value = typeof dataRel === "string" && dataRel !== "" ? dataRel : (element.getAttribute("src") as unknown);
  return attachmentPathOrNull(value);
}

const hasHash = (element: Y.XmlElement) => {
  const hash = element.getAttribute("hash") as unknown;
  return typeof hash === "string" && hash !== "";
};

/** How many pictures of a page's content have no content hash. */
export function unhashedImageCount(state: Uint8Array): number {
  const doc = new Y.Doc();
  try {
    Y.applyUpdate(doc, state);
    let count = 0;
    for (const element of pictureElements(doc.getXmlFragment(YJS_FIELD))) if (!hasHash(element)) count++;
    return count;
  } finally {
    doc.destroy();
  }
}

/** Stamps what metadata it can into a page's stored content; answers whether the content changed. */
export async function migrateDoc(docId: string, workspaceFolder: string): Promise<boolean> {
  const stored = await surroundings.loadState(docId);
  if (!stored) return false;
  const doc = new Y.Doc();
  try {
    Y.applyUpdate(doc, stored);
    const stamps: { element: Y.XmlElement; meta: ImageMetadata | null }[] = [];
    for (const element of pictureElements(doc.getXmlFragment(YJS_FIELD))) {
      if (element.getAttribute("metaV") !== undefined) continue;
      const relPath = portableRef(element);
      let meta: ImageMetadata | null = null;
      if (relPath) {
        const path = joinWorkspacePath(workspaceFolder, relPath);
        if (await surroundings.fileExists(path).catch(() => false)) meta = await surroundings.metadata(path).catch(() => null);
      }
      if (meta || element.getAttribute("metaPending") === undefined) stamps.push({ element, meta });
    }
    if (stamps.length === 0) return false;
    doc.transact(() => {
      for (const { element, meta } of stamps) {
        if (!meta) {
          element.setAttribute("metaPending", true as never);
          continue;
        }
        for (const [key, value] of Object.entries(imageMetaAttrs(meta))) if (value !== null && value !== undefined) element.setAttribute(key, value as never);
        if (element.getAttribute("metaPending") !== undefined) element.removeAttribute("metaPending");
      }
    });
    const update = Y.encodeStateAsUpdate(doc, Y.encodeStateVectorFromUpdate(stored));
    const live = surroundings.liveDoc(docId);
    if (live) {
      Y.applyUpdate(live, update, IMAGE_META_ORIGIN);
      await surroundings.commitLive(docId);
      return true;
    }
    return await surroundings.writeExternal(docId, stored, Y.encodeStateAsUpdate(doc));
  } finally {
    doc.destroy();
  }
}

let walking = false;

/** Walks the queue once; a second call while a walk runs returns at once. */
export async function retryImageMetaPending(options: { skip?: string } = {}): Promise<void> {
  if (walking) return;
  walking = true;
  try {
    const rows = (await imageMetaPending()) ?? [];
    if (rows.length === 0) return;
    const folder = (await dataDir()).replace(/[/\\]+$/, "");
    let changed = 0;
    for (const row of rows) {
      if (row.docId === options.skip || surroundings.liveDoc(row.docId)) continue;
      try {
        const migrated = await migrateDoc(row.docId, `${folder}/workspaces/${row.workspaceId}`);
        if (migrated) changed++;
        if (surroundings.liveDoc(row.docId)) continue;
        const state = await surroundings.loadState(row.docId);
        if (!state || unhashedImageCount(state) === 0) await imageMetaClear(row.docId);
      } catch (error) {
        console.warn(`[image-meta] ${row.docId} not stamped (retried later):`, errorText(error));
      }
    }
    if (changed > 0) surroundings.syncOpenWorkspace();
  } catch (error) {
    console.warn("[image-meta] retry pass failed (tried again on the next open):", errorText(error));
  } finally {
    walking = false;
  }
}
