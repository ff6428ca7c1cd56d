// Each page keeps its pictures in its own folder. Pictures moved into another page get new paths
// there (the files are copied by the cache); a page's references say which files it still needs.
import { Fragment, Slice, type Node as PMNode } from "@tiptap/pm/model";
import * as Y from "yjs";
import { getMeta, setMeta } from "../commands";
import { errorText } from "../shell/errors";
import { hashOrNull, isPicturePath } from "./attrs";
import { LOCAL_ONLY_TOO_LARGE } from "./syncLimit";

export const SAFE_ID = /^[A-Za-z0-9_-]+$/;

export interface PictureCopy {
  from: string;
  to: string;
  hash: string;
}

export interface PictureRef {
  relPath: string;
  hash: string | null;
  localOnly: boolean;
}

/** The path of a picture in `pageId`'s own folder, or null when it needs no move (or cannot be moved). */
export function ownImagePath(dataRel: unknown, hash: unknown, pageId: string): string | null {
  if (typeof dataRel !== "string" || !hashOrNull(hash) || !isPicturePath(dataRel)) return null;
  const [, page, file] = dataRel.split("/");
  if (page === pageId) return null;
  return `attachments/${pageId}/${file}`;
}

export function repointPastedImages(slice: Slice, pageId: string): { slice: Slice; copies: PictureCopy[] } {
  const copies: PictureCopy[] = [];
  const rewrite = (fragment: Fragment): Fragment => {
    const nodes: PMNode[] = [];
    fragment.forEach((node) => {
      if (node.type.name === "image") {
        const to = ownImagePath(node.attrs.dataRel, node.attrs.hash, pageId);
        if (to) {
          const from = node.attrs.dataRel as string;
          copies.push({ from, to, hash: node.attrs.hash as string });
          nodes.push(node.type.create({ ...node.attrs, dataRel: to, src: node.attrs.src === from ? to : node.attrs.src }, node.content, node.marks));
          return;
        }
      }
      nodes.push(node.isLeaf ? node : node.copy(rewrite(node.content)));
    });
    return Fragment.fromArray(nodes);
  };
  const content = rewrite(slice.content);
  if (copies.length === 0) return { slice, copies };
  return { slice: new Slice(content, slice.openStart, slice.openEnd), copies };
}

function* elementsOf(parent: Y.XmlFragment | Y.XmlElement): Generator<Y.XmlElement> {
  for (const child of parent.toArray()) {
    if (child instanceof Y.XmlElement) {
      yield child;
      yield* elementsOf(child);
    }
  }
}

function loadDoc(state: Uint8Array): Y.Doc | null {
  const doc = new Y.Doc();
  try {
    Y.applyUpdate(doc, state);
    return doc;
  } catch {
    return null;
  }
}

export function repointYDocImages(state: Uint8Array, pageId: string): { state: Uint8Array; copies: PictureCopy[] } {
  const doc = loadDoc(state);
  if (!doc) return { state, copies: [] };
  const copies: PictureCopy[] = [];
  doc.transact(() => {
    for (const element of elementsOf(doc.getXmlFragment("default"))) {
      if (element.nodeName !== "image") continue;
      const from = element.getAttribute("dataRel") as unknown;
      const hash = element.getAttribute("hash") as unknown;
      const to = ownImagePath(from, hash, pageId);
      if (!to) continue;
      copies.push({ from: from as string, to, hash: hash as string });
      if ((element.getAttribute("src") as unknown) === from) element.setAttribute("src", to as never);
      element.setAttribute("dataRel", to as never);
    }
  });
  return copies.length === 0 ? { state, copies } : { state: Y.encodeStateAsUpdate(doc), copies };
}

interface JsonNode {
  type?: string;
  attrs?: Record<string, unknown>;
  content?: JsonNode[];
}

/** The pictures a page's content refers to by its sealed file, first of each path, in order. */
export function imageRefsFromJson(doc: JsonNode): PictureRef[] {
  const refs = new Map<string, PictureRef>();
  const walk = (node: JsonNode) => {
    if (node.type === "image" && isPicturePath(node.attrs?.dataRel) && !refs.has(node.attrs.dataRel)) {
      refs.set(node.attrs.dataRel, { relPath: node.attrs.dataRel, hash: hashOrNull(node.attrs.hash), localOnly: node.attrs.localOnly === LOCAL_ONLY_TOO_LARGE });
    }
    for (const child of node.content ?? []) walk(child);
  };
  walk(doc);
  return [...refs.values()];
}

export function imageRefsFromYDoc(doc: Y.Doc): PictureRef[] {
  const refs = new Map<string, PictureRef>();
  for (const element of elementsOf(doc.getXmlFragment("default"))) {
    if (element.nodeName !== "image") continue;
    const relPath = element.getAttribute("dataRel") as unknown;
    if (!isPicturePath(relPath) || refs.has(relPath)) continue;
    refs.set(relPath, { relPath, hash: hashOrNull(element.getAttribute("hash")), localOnly: (element.getAttribute("localOnly") as unknown) === LOCAL_ONLY_TOO_LARGE });
  }
  return [...refs.values()];
}

// Own downloads: the web addresses a page itself started downloading, kept in the meta table.

const downloadsKey = (pageId: string) => "image-downloads:" + pageId;
const ownSets = new Map<string, Promise<Set<string>>>();
let writes: Promise<void> = Promise.resolve();

async function readOwn(pageId: string): Promise<Set<string>> {
  try {
    const parsed = JSON.parse((await getMeta(downloadsKey(pageId))) ?? "[]") as unknown;
    return new Set(Array.isArray(parsed) ? parsed.filter((value): value is string => typeof value === "string") : []);
  } catch {
    return new Set();
  }
}

export function ownDownloads(pageId: string): Promise<Set<string>> {
  let set = ownSets.get(pageId);
  if (!set) ownSets.set(pageId, (set = readOwn(pageId)));
  return set;
}

function writeOwn(pageId: string, set: Set<string>): Promise<void> {
  const value = JSON.stringify([...set]);
  writes = writes.then(() =>
    setMeta(downloadsKey(pageId), value).then(
      () => {},
      (error) => console.warn("own downloads: could not record", errorText(error)),
    ),
  );
  return writes;
}

export async function recordOwnDownloads(pageId: string, addresses: readonly string[]): Promise<void> {
  const set = await ownDownloads(pageId);
  const size = set.size;
  for (const address of addresses) set.add(address);
  if (set.size > size) await writeOwn(pageId, set);
}

export async function forgetOwnDownloads(pageId: string, addresses: readonly string[]): Promise<void> {
  const set = await ownDownloads(pageId);
  let removed = false;
  for (const address of addresses) removed = set.delete(address) || removed;
  if (removed) await writeOwn(pageId, set);
}

export async function carryOwnDownloads(fromPageId: string, toPageId: string, toState: Uint8Array): Promise<void> {
  const doc = loadDoc(toState);
  const wanted = new Set<string>();
  if (doc) for (const element of elementsOf(doc.getXmlFragment("default"))) {
    const from = element.nodeName === "image" ? (element.getAttribute("downloadFrom") as unknown) : null;
    if (typeof from === "string") wanted.add(from);
  }
  const source = await ownDownloads(fromPageId);
  const target = await readOwn(toPageId);
  let carried = false;
  for (const address of wanted) if (source.has(address) && !target.has(address)) {
    target.add(address);
    carried = true;
  }
  ownSets.set(toPageId, Promise.resolve(target));
  if (carried) await writeOwn(toPageId, target);
}

/** Tests only: forget the in-memory sets. */
export function resetOwnDownloads(): void {
  ownSets.clear();
}

export function imageHashes(refs: readonly { hash: string | null }[]): { hashes: string[]; complete: boolean } {
  const hashes = refs.map((ref) => ref.hash).filter((hash): hash is string => typeof hash === "string" && hash !== "");
  return { hashes, complete: hashes.length === refs.length };
}
