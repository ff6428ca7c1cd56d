// The picture node's attribute rules, shared by the node, its view and the history dialog.
import type { ImageMetadata } from "../commands";
import { nattUrl } from "../shell/natt";
import { imageCache } from "./cache";
import { hashOrNull, isPicturePath } from "./paths";
import { joinWorkspacePath } from "./pipeline";

export const IMAGE_META_VERSION = 1;
export const CAPTION_PLACEHOLDER = "Add a caption";
export const IMAGE_UNAVAILABLE_LABEL = "Image not available";
export const DECODE_WAIT_MS = 1000;
export const NEAR_MARGIN = "100% 0px 100% 0px";
export { hashOrNull, isPicturePath };

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

const ATTACHMENT_PATH = /^attachments\/[A-Za-z0-9_-]+\/[A-Za-z0-9_.-]+$/;
/** A file of a page's attachments folder as an exported or migrated picture names it, or null. */
export function attachmentPathOrNull(text: unknown): string | null {
  if (typeof text !== "string" || !ATTACHMENT_PATH.test(text)) return null;
  const file = text.split("/")[2]!;
  return file === "." || file === ".." ? null : text;
}

/** A web address or a relative path; any other scheme (file:, data:, javascript:, //host) is dropped. */
export function pictureAddress(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (!trimmed) return null;
  if (/^https?:\/\//i.test(trimmed)) return trimmed;
  if (SCHEME.test(trimmed) || trimmed.startsWith("//")) return null;
  return trimmed;
}

export interface PictureAttrs {
  src?: unknown;
  dataRel?: unknown;
  downloadFrom?: unknown;
}

export function managedPathOf(attrs: PictureAttrs): string | null {
  if (attrs.dataRel != null) return isPicturePath(attrs.dataRel) ? attrs.dataRel : null;
  return isPicturePath(attrs.src) ? attrs.src : null;
}

export function imageMetaAttrs(meta: Pick<ImageMetadata, "hash" | "w" | "h" | "blurhash">) {
  return { hash: meta.hash, w: meta.w, h: meta.h, blurhash: meta.blurhash, width: meta.w, height: meta.h, metaV: IMAGE_META_VERSION };
}

/** Size of the blurred placeholder: 32 along the longer side. */
export function placeholderSize(w: number, h: number): { width: number; height: number } {
  const round = (value: number) => Math.max(1, Math.floor(value + 0.5));
  return w >= h ? { width: 32, height: round((32 * h) / w) } : { width: round((32 * w) / h), height: 32 };
}

/** What the page needs from the open workspace and the picture cache; installed by the application. */
export interface PictureSurroundings {
  workspaceDir(): string | null;
  /** The token of a clean-up that deleted the file at `relPath`, or null. */
  cleanupToken(relPath: string): string | null;
}

const goneToken = (relPath: string) => {
  const token = imageCache.getState().gone.get(relPath);
  return token === undefined ? null : String(token);
};
let surroundings: PictureSurroundings = { workspaceDir: () => null, cleanupToken: goneToken };
export function setPictureSurroundings(next: Partial<PictureSurroundings> | null): void {
  surroundings = { workspaceDir: () => null, cleanupToken: goneToken, ...(next ?? {}) };
}
export const pictureSurroundings = (): PictureSurroundings => surroundings;

export function resolveDisplaySrc(attrs: PictureAttrs): string {
  if (attrs.downloadFrom) return "";
  const path = managedPathOf(attrs);
  const dir = surroundings.workspaceDir();
  if (!path || !dir) return "";
  const token = surroundings.cleanupToken(path);
  return nattUrl(joinWorkspacePath(dir, path)) + (token ? "?g=" + encodeURIComponent(token) : "");
}
