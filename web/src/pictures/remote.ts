// Pictures pasted with web addresses: each page downloads the ones it marked itself, a few at a
// time, stores them like any new picture, and turns the ones it cannot get into links.
import type { Editor } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { fetchImage, imageMetadata } from "../commands";
import { errorText } from "../shell/errors";
import { imageMetaAttrs, pictureSurroundings } from "./attrs";
import { dispatchIntoStepOf } from "./intoStep";
import { imageTypeOf, joinWorkspacePath, saveImage, sniffConvertibleKind, type SavedPicture } from "./pipeline";
import { forgetOwnDownloads, ownDownloads } from "./refs";

export const PARALLEL_DOWNLOADS = 3;
const SVG_TYPE = "image/svg+xml";

export interface RemoteSurroundings {
  workspaceDir(): string | null;
  fetch(address: string): Promise<Uint8Array>;
  save(workspaceDir: string, pageId: string, file: File): Promise<SavedPicture>;
  queueImageUpload(relPath: string, hash: string): void;
}

const standIn: RemoteSurroundings = {
  workspaceDir: () => pictureSurroundings().workspaceDir(),
  fetch: fetchImage,
  save: saveImage,
  queueImageUpload: () => {},
};
let surroundings = standIn;
export function setRemoteSurroundings(next: Partial<RemoteSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}

/** The addresses pictures of the document wait for, each once, in document order. */
export function waitingAddresses(doc: PMNode): string[] {
  const found: string[] = [];
  doc.descendants((node) => {
    const address = node.type.name === "image" ? node.attrs.downloadFrom : null;
    if (typeof address === "string" && address !== "" && !found.includes(address)) found.push(address);
  });
  return found;
}

/** The MIME type to store downloaded bytes under, or null when they are no picture to keep. */
export function downloadedType(bytes: Uint8Array): string | null {
  const head = bytes.subarray(0, 4096);
  const type = imageTypeOf(head) ?? (sniffConvertibleKind(head) ? `image/${sniffConvertibleKind(head)}` : null);
  return type === SVG_TYPE ? null : type;
}

/** Changes every node waiting for `address`, last first so earlier positions hold; answers how many. */
function settle(editor: Editor, address: string, change: (node: PMNode) => PMNode): number {
  const at: { pos: number; node: PMNode }[] = [];
  editor.state.doc.descendants((node, pos) => {
    if (node.type.name === "image" && node.attrs.downloadFrom === address) at.push({ pos, node });
  });
  if (at.length === 0) return 0;
  const tr = editor.state.tr;
  for (const { pos, node } of [...at].reverse()) tr.replaceWith(pos, pos + node.nodeSize, change(node));
  // The settle belongs to the paste that brought the picture, not to an undo step of its own.
  dispatchIntoStepOf(editor.view, at[0]!.pos, tr);
  return at.length;
}

function linkFor(editor: Editor, node: PMNode, address: string): PMNode {
  const { schema } = editor.state;
  const alt = typeof node.attrs.alt === "string" ? node.attrs.alt.trim() : "";
  const link = schema.marks.link?.create({ href: address });
  return schema.nodes.paragraph!.create(null, schema.text(alt || address, link ? [link] : []));
}

/** One controller per page shown: `resume` starts what is due, `dispose` stops taking more. */
export function remoteImages(getEditor: () => Editor | null, pageId: string): { resume(): void; dispose(): void } {
  let disposed = false;
  let first = true;
  let running = 0;
  const queued: string[] = [];
  const taken = new Set<string>();
  const live = () => {
    const editor = getEditor();
    return disposed || !editor || editor.isDestroyed ? null : editor;
  };

  async function download(address: string): Promise<void> {
    let bytes: Uint8Array | null = null;
    try {
      bytes = await surroundings.fetch(address);
    } catch (error) {
      console.warn("pasted image: download failed", address, errorText(error));
    }
    let editor = live();
    if (!editor || !waitingAddresses(editor.state.doc).includes(address)) return;
    const type = bytes ? downloadedType(bytes) : null;
    const dir = surroundings.workspaceDir();
    if (bytes && type && dir) {
      try {
        const saved = await surroundings.save(dir, pageId, new File([bytes as BlobPart], "pasted-image", { type }));
        let meta = null;
        try {
          meta = await imageMetadata(joinWorkspacePath(dir, saved.relPath));
        } catch (error) {
          console.warn("image_metadata failed (will backfill later):", errorText(error));
        }
        editor = live();
        if (!editor) return;
        const attrs = { src: saved.relPath, dataRel: saved.relPath, downloadFrom: null, hash: saved.hash, ...(meta ? imageMetaAttrs(meta) : {}) };
        const set = settle(editor, address, (node) => node.type.create({ ...node.attrs, ...attrs }, node.content, node.marks));
        if (set > 0) surroundings.queueImageUpload(saved.relPath, saved.hash);
        await forgetOwnDownloads(pageId, [address]);
        return;
      } catch (error) {
        console.warn("pasted image: ingest failed", address, errorText(error));
      }
    }
    editor = live();
    if (!editor) return;
    const current = editor;
    settle(current, address, (node) => linkFor(current, node, address));
    await forgetOwnDownloads(pageId, [address]);
  }

  function pump(): void {
    while (!disposed && running < PARALLEL_DOWNLOADS && queued.length > 0) {
      const address = queued.shift()!;
      running += 1;
      void download(address)
        .catch((error) => console.warn("pasted image: download failed", address, errorText(error)))
        .finally(() => {
          running -= 1;
          taken.delete(address);
          pump();
        });
    }
  }

  async function resume(): Promise<void> {
    const own = await ownDownloads(pageId);
    const editor = live();
    if (!editor) return;
    const waiting = waitingAddresses(editor.state.doc);
    if (first) {
      first = false;
      const stale = [...own].filter((address) => !waiting.includes(address));
      if (stale.length > 0) await forgetOwnDownloads(pageId, stale);
    }
    for (const address of waiting) {
      if (!own.has(address) || taken.has(address)) continue;
      taken.add(address);
      queued.push(address);
    }
    pump();
  }

  return {
    resume: () => void resume().catch((error) => console.warn("pasted image: downloads not resumed", errorText(error))),
    dispose() {
      disposed = true;
      queued.length = 0;
    },
  };
}
