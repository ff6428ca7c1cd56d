// Stored pictures of a kind the app does not keep (TIFF, BMP, AVIF, HEIC …) are converted in the
// web view and swapped in every page of the workspace that shows them. The back end's journal row
// says how far a conversion got, so an interrupted one resumes with the same new file name.
// Loaded only when the upload queue first needs it.
import { ulid } from "ulid";
import * as Y from "yjs";
import {
  attachmentKind,
  attachmentPathsForHash,
  attachmentUploadedHashes,
  copyFile,
  docsList,
  docsListTrashed,
  forgetAttachment,
  getMeta,
  hashFile,
  imageMetadata,
  pathExists,
  pictureConversionBegin,
  pictureConversionDone,
  pictureConversionGet,
  pictureConversionStored,
  recordAttachment,
  setMeta,
  writeBinaryFile,
  type Conversion,
  type ImageMetadata,
} from "../commands";
import { commitUpdates } from "../vault/updateLog";
import { getLiveDoc, YJS_FIELD } from "../vault/liveDocs";
import { errorText } from "../shell/errors";
import { imageMetaAttrs, isPicturePath } from "./attrs";
import { base64ToBytes, bytesToBase64, convertPicture, extOfKind, joinWorkspacePath, picturePolicy, sniffImageKind, type ConversionOptions } from "./pipeline";
import { ownImagePath } from "./refs";
import { changeStoredPage, docFromState, storedPages, type StoredPages } from "./storedPage";

export const SWEPT_KEY = "pictureConversion.swept";
export const CONVERSION_ORIGIN = Symbol("nuvel-picture-conversion");
const CONVERSION_SOURCE = "picture-conversion";
const SNIFF_BYTES = 4096;
const KEPT_KINDS = new Set(["svg", "png", "jpeg", "gif", "webp"]);

export interface ConversionItem {
  workspaceId: string;
  /** The workspace folder, absolute. */
  workspaceDir: string;
  relPath: string;
  hash: string;
}

export type ConversionAnswer = "converted" | "unreferenced";

/** The store, the files and the pages as a conversion sees them; tests give fakes. */
export interface ConvertSurroundings {
  pageIds(workspaceId: string): Promise<string[]>;
  pathsForHash(hash: string): Promise<string[]>;
  liveDoc(pageId: string): Y.Doc | undefined;
  commitLive(pageId: string): Promise<unknown>;
  stored: StoredPages;
  journalGet(workspaceId: string, oldHash: string): Promise<Conversion | null>;
  journalBegin(workspaceId: string, oldHash: string, oldRel: string, newRel: string): Promise<Conversion>;
  journalStored(workspaceId: string, oldHash: string, newHash: string): Promise<unknown>;
  journalDone(workspaceId: string, oldHash: string): Promise<unknown>;
  record(relPath: string, hash: string): Promise<unknown>;
  forget(relPath: string): Promise<unknown>;
  exists(path: string): Promise<boolean>;
  hashFile(path: string): Promise<string>;
  /** Seals the bytes at `path`; answers their content hash. */
  write(path: string, base64: string): Promise<string>;
  copy(from: string, to: string): Promise<unknown>;
  metadata(path: string): Promise<ImageMetadata>;
  policy(): Promise<ConversionOptions>;
  convert(blob: Blob, options: ConversionOptions): Promise<{ bytes: Uint8Array }>;
  newId(): string;
  kind(path: string): Promise<string | null>;
  uploadedHashes(): Promise<string[]>;
  getMeta(key: string): Promise<string | null>;
  setMeta(key: string, value: string): Promise<unknown>;
  now(): number;
}

const standIn: ConvertSurroundings = {
  pageIds: async (workspaceId) => [...(await docsList(workspaceId)), ...(await docsListTrashed(workspaceId))].map((row) => row.id),
  pathsForHash: attachmentPathsForHash,
  liveDoc: getLiveDoc,
  commitLive: commitUpdates,
  stored: storedPages,
  journalGet: pictureConversionGet,
  journalBegin: pictureConversionBegin,
  journalStored: pictureConversionStored,
  journalDone: pictureConversionDone,
  record: recordAttachment,
  forget: forgetAttachment,
  exists: pathExists,
  hashFile,
  write: writeBinaryFile,
  copy: copyFile,
  metadata: imageMetadata,
  policy: picturePolicy,
  convert: convertPicture,
  newId: ulid,
  kind: attachmentKind,
  uploadedHashes: attachmentUploadedHashes,
  getMeta,
  setMeta,
  now: Date.now,
};
let surroundings = standIn;
export function setConvertSurroundings(next: Partial<ConvertSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}

export function needsConversion(bytes: Uint8Array): boolean {
  return sniffImageKind(bytes.subarray(0, SNIFF_BYTES)) === null;
}

const pageOfPath = (relPath: string): string | null => (isPicturePath(relPath) ? relPath.split("/")[1]! : null);

function* imagesOf(parent: Y.XmlFragment | Y.XmlElement): Generator<Y.XmlElement> {
  for (const child of parent.toArray()) {
    if (!(child instanceof Y.XmlElement)) continue;
    if (child.nodeName === "image") yield child;
    yield* imagesOf(child);
  }
}

function usersOf(doc: Y.Doc, oldHash: string, oldPaths: ReadonlySet<string>): Y.XmlElement[] {
  const found: Y.XmlElement[] = [];
  for (const element of imagesOf(doc.getXmlFragment(YJS_FIELD))) {
    const dataRel = element.getAttribute("dataRel") as unknown;
    if ((element.getAttribute("hash") as unknown) === oldHash || (typeof dataRel === "string" && oldPaths.has(dataRel))) found.push(element);
  }
  return found;
}

async function pageUses(pageId: string, oldHash: string, oldPaths: ReadonlySet<string>): Promise<boolean> {
  const live = surroundings.liveDoc(pageId);
  if (live) return usersOf(live, oldHash, oldPaths).length > 0;
  const state = await surroundings.stored.read(pageId);
  const doc = state ? docFromState(state) : null;
  if (!doc) return false;
  try {
    return usersOf(doc, oldHash, oldPaths).length > 0;
  } finally {
    doc.destroy();
  }
}

const differ = (a: unknown, b: unknown) => a !== null && a !== undefined && b !== null && b !== undefined && a !== b;

function rewriteElements(doc: Y.Doc, elements: readonly Y.XmlElement[], attrs: Readonly<Record<string, unknown>>): void {
  doc.transact(() => {
    for (const element of elements) {
      // A picture the user resized keeps its size; only its own measurements change.
      const resized = differ(element.getAttribute("w"), element.getAttribute("width"));
      for (const [key, value] of Object.entries(attrs)) {
        if (resized && (key === "width" || key === "height")) continue;
        if (value === null || value === undefined) element.removeAttribute(key);
        else element.setAttribute(key, value as never);
      }
      element.removeAttribute("metaPending");
    }
  }, CONVERSION_ORIGIN);
}

/** Points the page's nodes of the old picture at the new one; answers whether the page changed. */
export async function rewritePage(pageId: string, oldHash: string, oldPaths: ReadonlySet<string>, attrs: Readonly<Record<string, unknown>>): Promise<boolean> {
  const live = surroundings.liveDoc(pageId);
  if (live) {
    const elements = usersOf(live, oldHash, oldPaths);
    if (elements.length === 0) return false;
    rewriteElements(live, elements, attrs);
    await surroundings.commitLive(pageId);
    return true;
  }
  return changeStoredPage(surroundings.stored, pageId, CONVERSION_SOURCE, (doc) => {
    const elements = usersOf(doc, oldHash, oldPaths);
    if (elements.length === 0) return false;
    rewriteElements(doc, elements, attrs);
    return true;
  });
}

async function intact(row: Conversion, workspaceDir: string): Promise<boolean> {
  if (!row.newHash) return false;
  return sameFileAt(joinWorkspacePath(workspaceDir, row.newRel), row.newHash);
}

/** Whether a file with this content is already at `path`. */
async function sameFileAt(path: string, hash: string): Promise<boolean> {
  try {
    return (await surroundings.exists(path)) && (await surroundings.hashFile(path)) === hash;
  } catch {
    return false;
  }
}

async function convertOnce(item: ConversionItem, bytes: Uint8Array): Promise<ConversionAnswer> {
  const { workspaceId, workspaceDir, relPath, hash: oldHash } = item;
  const pages = await surroundings.pageIds(workspaceId);
  const inWorkspace = new Set(pages);
  const oldPaths = new Set([relPath]);
  for (const path of await surroundings.pathsForHash(oldHash)) {
    const page = pageOfPath(path);
    if (page && inWorkspace.has(page)) oldPaths.add(path);
  }
  const users: string[] = [];
  for (const page of pages) if (await pageUses(page, oldHash, oldPaths)) users.push(page);

  let row = await surroundings.journalGet(workspaceId, oldHash);
  if (!row && users.length === 0) {
    for (const path of oldPaths) await surroundings.forget(path);
    return "unreferenced";
  }

  const options = await surroundings.policy();
  let made: { bytes: Uint8Array; ext: string } | null = null;
  const converted = async () => {
    if (!made) {
      const { bytes: out } = await surroundings.convert(new Blob([bytes as BlobPart]), options);
      made = { bytes: out, ext: extOfKind(sniffImageKind(out.subarray(0, SNIFF_BYTES)) ?? "png") };
    }
    return made;
  };

  if (!row) {
    const { ext } = await converted();
    const page = pageOfPath(relPath);
    if (!page) throw new Error("not a managed picture path: " + relPath);
    row = await surroundings.journalBegin(workspaceId, oldHash, relPath, `attachments/${page}/img-${surroundings.newId()}.${ext}`);
  }

  if (!isPicturePath(row.newRel)) throw new Error("not a managed picture path: " + row.newRel);
  let newHash = row.newHash;
  if (!(await intact(row, workspaceDir))) {
    const { bytes: out, ext } = await converted();
    if (!row.newRel.endsWith("." + ext)) throw new Error(`${row.newRel} was kept for a .${ext} picture`);
    newHash = await surroundings.write(joinWorkspacePath(workspaceDir, row.newRel), bytesToBase64(out));
    await surroundings.journalStored(workspaceId, oldHash, newHash);
  }
  const meta = await surroundings.metadata(joinWorkspacePath(workspaceDir, row.newRel));
  if (meta.hash !== newHash) throw new Error(row.newRel + " changed while it was being converted");
  await surroundings.record(row.newRel, meta.hash);

  const attrsOf = (path: string) => ({ src: path, dataRel: path, ...imageMetaAttrs(meta) });
  for (const page of users) {
    const own = ownImagePath(row.newRel, meta.hash, page) ?? row.newRel;
    if (own !== row.newRel) {
      const target = joinWorkspacePath(workspaceDir, own);
      if (!(await sameFileAt(target, meta.hash))) await surroundings.copy(joinWorkspacePath(workspaceDir, row.newRel), target);
      await surroundings.record(own, meta.hash);
    }
    await rewritePage(page, oldHash, oldPaths, attrsOf(own));
  }

  for (const path of oldPaths) await surroundings.forget(path);
  await surroundings.journalDone(workspaceId, oldHash);
  return "converted";
}

// One conversion at a time, for as long as the page lives; a failure does not hold up the next.
let queue: Promise<unknown> = Promise.resolve();

/** Converts a stored picture of a kind that is not kept; throws when it could not. */
export function convertStoredPicture(item: ConversionItem, bytes: Uint8Array): Promise<ConversionAnswer> {
  const run = queue.then(() => convertOnce(item, bytes));
  queue = run.catch(() => {});
  return run;
}

/**
 * Once per store: converts pictures that were uploaded before conversions existed. Pictures not yet
 * uploaded are left to the upload queue, which converts them before it uploads. Answers how many
 * were converted.
 */
export async function sweepStoredPictures(
  items: readonly ConversionItem[],
  readBytes: (path: string) => Promise<string>,
  decodable: (bytes: Uint8Array) => Promise<boolean> | boolean,
): Promise<number> {
  if (await surroundings.getMeta(SWEPT_KEY)) return 0;
  const uploaded = new Set(await surroundings.uploadedHashes());
  const done = new Set<string>();
  let count = 0;
  for (const item of items) {
    const key = item.workspaceId + "\n" + item.hash;
    if (done.has(key) || !uploaded.has(item.hash)) continue;
    done.add(key);
    const path = joinWorkspacePath(item.workspaceDir, item.relPath);
    try {
      const kind = await surroundings.kind(path);
      if (kind !== null && KEPT_KINDS.has(kind)) continue;
      const bytes = base64ToBytes(await readBytes(path));
      if (!needsConversion(bytes) || !(await decodable(bytes))) continue;
      if ((await convertStoredPicture(item, bytes)) === "converted") count += 1;
    } catch (error) {
      console.warn("[pictures] could not convert " + item.relPath + ":", errorText(error));
    }
  }
  await surroundings.setMeta(SWEPT_KEY, String(surroundings.now()));
  return count;
}

/** Tests only: a fresh queue. */
export function resetConversionQueue(): void {
  queue = Promise.resolve();
}
