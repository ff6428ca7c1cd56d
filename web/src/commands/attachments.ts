// Attachments and pictures.
import { call, callRaw, pathHeader, replyBytes } from "./call";
import type { AttachmentRow, Conversion, ImageMetaPending, ImageMetadata, ScopedAttachmentRow } from "./records";

export const writeBinaryFile = (
  path: string,
  base64Data: string,
) =>
  call<string>("write_binary_file", {
    path,
    base64Data,
  });
/** Seals `bytes` into the attachment file at `path`; answers the content hash. */
/** With `convert`, the bytes of a picture kind the app does not keep are sealed converted to PNG or JPEG. */
/** With `upload`, the bytes sent before by `writeAttachmentPart` under that id are sealed instead of `bytes`. */
export const writeAttachmentBytes = (path: string, bytes: Uint8Array, convert?: { maxWidth: number; jpegQuality: number }, upload?: string) =>
  callRaw<string>("write_attachment_bytes", bytes, {
    "x-nuvel-path": pathHeader(path),
    "x-nuvel-upload": upload,
    "x-nuvel-convert-width": convert && Math.max(1, Math.floor(convert.maxWidth)),
    "x-nuvel-convert-quality": convert && Math.min(100, Math.max(1, Math.round(convert.jpegQuality * 100))),
  });
/**
 * One part of a body too big to hand over at once: `size` bytes in all, this part from `at`. With
 * `convert` (the same on every part and on the sealing call) the back end converts as parts arrive,
 * and each part answers how many bytes the conversion has read; an empty part only asks.
 */
export const writeAttachmentPart = (path: string, upload: string, at: number, size: number, bytes: Uint8Array, convert?: { maxWidth: number; jpegQuality: number }) =>
  callRaw<number | null>("write_attachment_bytes", bytes, {
    "x-nuvel-path": pathHeader(path),
    "x-nuvel-upload": upload,
    "x-nuvel-upload-at": at,
    "x-nuvel-upload-size": size,
    "x-nuvel-convert-width": convert && Math.max(1, Math.floor(convert.maxWidth)),
    "x-nuvel-convert-quality": convert && Math.min(100, Math.max(1, Math.round(convert.jpegQuality * 100))),
  });
export const hashFile = (path: string) => call<string>("hash_file", { path });
export const readBinaryFile = (path: string) => call<string>("read_binary_file", { path });
export const importAttachment = (from: string, to: string) => call<number>("import_attachment", { from, to });
export const exportAttachment = (src: string, dest: string) => call<number>("export_attachment", { src, dest });
export const imageMetadata = (path: string) => call<ImageMetadata>("image_metadata", { path });
export const imageKind = (path: string) => call<string | null>("image_kind", { path });
export const backfillAttachmentSizes = (base: string) => call<number>("attachment_backfill_sizes", { base });
export const pictureConversionGet = (
  workspaceId: string,
  oldHash: string,
) =>
  call<Conversion | null>("picture_conversion_get", {
    workspaceId,
    oldHash,
  });
export const pictureConversionBegin = (
  workspaceId: string,
  oldHash: string,
  oldRel: string,
  newRel: string,
) =>
  call<Conversion>("picture_conversion_begin", {
    workspaceId,
    oldHash,
    oldRel,
    newRel,
  });
export const pictureConversionStored = (
  workspaceId: string,
  oldHash: string,
  newHash: string,
) =>
  call<null>("picture_conversion_stored", {
    workspaceId,
    oldHash,
    newHash,
  });
export const pictureConversionDone = (
  workspaceId: string,
  oldHash: string,
) =>
  call<null>("picture_conversion_done", {
    workspaceId,
    oldHash,
  });
export const attachmentKind = (path: string) => call<string | null>("attachment_kind", { path });
export const imageMetaMark = (
  docId: string,
  workspaceId: string,
) =>
  call<null>("image_meta_mark", {
    docId,
    workspaceId,
  });
export const imageMetaPending = () => call<ImageMetaPending[]>("image_meta_pending");
export const imageMetaClear = (docId: string) => call<null>("image_meta_clear", { docId });
export const recordAttachment = (relPath: string, hash: string) => call<null>("attachment_record", { relPath, hash });
export const listUnuploadedAttachments = () => call<AttachmentRow[]>("attachment_list_unuploaded");
export const markAttachmentUploaded = (relPath: string) => call<null>("attachment_mark_uploaded", { relPath });
export const markAttachmentTooLarge = (hash: string) => call<null>("attachment_mark_too_large", { hash });
export const attachmentTooLargeHashes = () => call<string[]>("attachment_too_large_hashes");
export const attachmentTrackedPaths = () => call<string[]>("attachment_tracked_paths");
export const forgetAttachment = (relPath: string) => call<null>("attachment_forget", { relPath });
export const listUnuploadedAttachmentsScoped = () => call<ScopedAttachmentRow[]>("attachment_list_unuploaded_scoped");
export const attachmentUploadedHashes = () => call<string[]>("attachment_uploaded_hashes");
export const attachmentPathsForHash = (hash: string) => call<string[]>("attachment_paths_for_hash", { hash });
export const fetchImage = async (url: string) => replyBytes(await call<unknown>("fetch_image", { url }));
