// Every picture entering a page ends here: a kept kind, no wider than the policy allows, sealed in
// the page's attachments folder with its content hash known.
import { ulid } from "ulid";
import { dataDir, deleteFile, imageMetadata, readBinaryFile, writeAttachmentBytes, writeAttachmentPart } from "../commands";
import type { ImageMetadata } from "../commands/records";
import { errorText } from "../shell/errors";

export const NOT_A_PICTURE = "That file isn't a readable image.";
export const NOT_AN_SVG = "That file isn't a valid SVG image.";
const SNIFF_BYTES = 4096;
const SVG_SNIFF_BYTES = 1024;
const BASE64_SLICE = 32_768;
// The web view copies a call's body on the page's thread: a part this size takes it a few milliseconds.
export const PART_BYTES = 1 << 20;
const PARTS_IN_FLIGHT = 3;
// Parts sent further ahead of a conversion than this only wait in the back end's memory.
const PARTS_AHEAD = 4;
const AHEAD_WAIT_MS = 15;
// Enough for the kind, and for the size a header states past a camera's EXIF block.
const HEAD_BYTES = 256 * 1024;

export interface ConversionOptions {
  maxWidth: number;
  jpegQuality: number;
}

export interface SavedPicture {
  relPath: string;
  hash: string;
  bytes: number;
  ext: string;
  /** Known already when the back end narrowed the picture; otherwise read after it is inserted. */
  meta?: ImageMetadata;
}

export interface StoredBytes {
  bytes: Uint8Array;
  ext: string;
}

/** A decoded picture; `release` frees it as soon as it has been drawn. */
export interface DecodedPicture {
  width: number;
  height: number;
  release(): void;
}

export interface DrawnPicture {
  pixels(): Uint8ClampedArray;
  encode(type: "image/png" | "image/jpeg", quality?: number): Promise<Uint8Array | null>;
}

/** The browser's decoding, drawing and encoding; tests give a fake. */
export interface PictureKit {
  decode(blob: Blob): Promise<DecodedPicture | null>;
  /** Null when there is no 2D drawing context. */
  draw(picture: DecodedPicture, width: number, height: number): DrawnPicture | null;
}

export const browserPictureKit: PictureKit = {
  async decode(blob) {
    try {
      const bitmap = await createImageBitmap(blob);
      return Object.assign(bitmap, { release: () => bitmap.close() }) as DecodedPicture & ImageBitmap;
    } catch {
      return null;
    }
  },
  draw(picture, width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(picture as unknown as ImageBitmap, 0, 0, width, height);
    return {
      pixels: () => context.getImageData(0, 0, width, height).data,
      encode: (type, quality) =>
        new Promise((resolve) =>
          canvas.toBlob((blob) => (blob ? void blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), () => resolve(null)) : resolve(null)), type, quality),
        ),
    };
  },
};

let kit: PictureKit = browserPictureKit;
export function setPictureKit(next: PictureKit | null): void {
  kit = next ?? browserPictureKit;
}

export type PictureKind = "png" | "jpeg" | "gif" | "webp" | "svg";

export function looksLikeSvg(bytes: Uint8Array): boolean {
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(0, SVG_SNIFF_BYTES)).toLowerCase().includes("<svg");
}

const startsWith = (head: Uint8Array, values: readonly number[], at = 0) => head.length >= at + values.length && values.every((value, index) => head[at + index] === value);
const ascii = (text: string) => [...text].map((char) => char.charCodeAt(0));
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const SVG_TAG_ENDS = new Set([" ", "\t", "\n", "\r", ">"]);

/** The strict text test: valid UTF-8 throughout the window, and a first "<svg" that ends a tag name. */
function isSvgText(head: Uint8Array): boolean {
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(head.subarray(0, SNIFF_BYTES));
  } catch {
    return false;
  }
  const lower = text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
  const at = lower.indexOf("<svg");
  if (at < 0) return false;
  return at + 4 === lower.length || SVG_TAG_ENDS.has(lower[at + 4]!);
}

/** The kind of picture bytes by their leading bytes; the back end answers alike for every input. */
export function sniffImageKind(head: Uint8Array): PictureKind | null {
  if (startsWith(head, PNG_SIGNATURE)) return "png";
  if (startsWith(head, [0xff, 0xd8, 0xff])) return "jpeg";
  if (startsWith(head, ascii("GIF87a")) || startsWith(head, ascii("GIF89a"))) return "gif";
  if (startsWith(head, ascii("RIFF")) && startsWith(head, ascii("WEBP"), 8)) return "webp";
  if (isSvgText(head)) return "svg";
  return null;
}

/** The quick signature test: enough to hand the bytes to a decoder. */
export function matchesImageMagic(head: Uint8Array): boolean {
  const starts = (...values: number[]) => values.every((value, at) => head[at] === value);
  return (
    starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a) ||
    starts(0xff, 0xd8, 0xff) ||
    starts(0x47, 0x49, 0x46, 0x38) ||
    (starts(0x52, 0x49, 0x46, 0x46) && head[8] === 0x57 && head[9] === 0x45 && head[10] === 0x42 && head[11] === 0x50)
  );
}

/** The picture's MIME type by its leading bytes, for bytes that came from elsewhere. */
export function imageTypeOf(head: Uint8Array): string | null {
  if (matchesImageMagic(head)) return head[0] === 0x89 ? "image/png" : head[0] === 0xff ? "image/jpeg" : head[0] === 0x47 ? "image/gif" : "image/webp";
  return looksLikeSvg(head) ? "image/svg+xml" : null;
}

const AVIF_BRANDS = ["avif", "avis"];
const HEIF_BRANDS = ["heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"];
const BMP_DIB_SIZES = [12, 16, 40, 52, 56, 64, 108, 124];

/** Kinds the browser may decode but that are converted before they are kept. */
export function sniffConvertibleKind(head: Uint8Array): "tiff" | "bmp" | "avif" | "heic" | null {
  if (head.length < 4) return null;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const text = (at: number, length: number) => String.fromCharCode(...head.subarray(at, at + length));
  if ((head[0] === 0x49 && head[1] === 0x49 && head[2] === 0x2a && head[3] === 0x00) || (head[0] === 0x4d && head[1] === 0x4d && head[2] === 0x00 && head[3] === 0x2a)) return "tiff";
  if (head.length >= 18 && text(0, 2) === "BM" && BMP_DIB_SIZES.includes(view.getUint32(14, true))) return "bmp";
  if (head.length >= 16 && text(4, 4) === "ftyp") {
    const box = view.getUint32(0, false);
    if (box < 16) return null;
    const end = Math.min(box, head.length, 4096);
    const brands = [text(8, 4)];
    for (let at = 16; at + 4 <= end; at += 4) brands.push(text(at, 4));
    if (brands.some((brand) => AVIF_BRANDS.includes(brand))) return "avif";
    if (brands.some((brand) => HEIF_BRANDS.includes(brand))) return "heic";
  }
  return null;
}

/**
 * Whether the bytes are a picture at all: a known signature, an SVG, a kind the back end converts
 * (the web view decodes no TIFF or HEIC), or anything the browser decodes.
 */
export async function isRealImage(bytes: Uint8Array): Promise<boolean> {
  if (matchesImageMagic(bytes) || looksLikeSvg(bytes) || sniffConvertibleKind(bytes.subarray(0, SNIFF_BYTES))) return true;
  const picture = await kit.decode(new Blob([bytes as BlobPart]));
  picture?.release();
  return picture !== null;
}

const EXT_OF_TYPE: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/jpg": "jpg", "image/gif": "gif", "image/webp": "webp", "image/svg+xml": "svg" };
export const extFromType = (type: string): string => EXT_OF_TYPE[type.toLowerCase()] ?? "png";
export const extOfKind = (kind: string): string => (kind === "jpeg" ? "jpg" : kind);

export function hasTransparency(rgba: Uint8ClampedArray | Uint8Array): boolean {
  for (let at = 3; at < rgba.length; at += 4) if (rgba[at]! < 255) return true;
  return false;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  // An argument list, not a spread: spreading walks the bytes as an iterator, many times slower.
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + BASE64_SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

/** The bytes of base64 text; a plain loop, many times quicker than a mapping callback per byte. */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let at = 0; at < binary.length; at++) bytes[at] = binary.charCodeAt(at);
  return bytes;
}

export async function blobToBase64(blob: Blob): Promise<string> {
  return bytesToBase64(await blobBytes(blob));
}

export function base64ByteLength(text: string): number {
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return Math.floor((text.length * 3) / 4) - padding;
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

/** Halves round up, as the placeholder and the scaled size both expect. */
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

/** The size a PNG or JPEG states in its header. */
export function encodedSize(bytes: Uint8Array): { width: number; height: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (startsWith(bytes, PNG_SIGNATURE) && bytes.length >= 24) return { width: view.getUint32(16), height: view.getUint32(20) };
  if (!startsWith(bytes, [0xff, 0xd8])) return null;
  for (let at = 2; at + 9 <= bytes.length; ) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    // Start-of-frame markers, leaving out the Huffman, arithmetic and JPEG-extension ones in that range.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
    at += 2 + view.getUint16(at + 2);
  }
  return null;
}

/**
 * Seals picture bytes at `path` and answers their hash. Bytes past one part go over in parts, read
 * from the file as they are sent, so no single hand-over holds the page and the page never holds
 * the whole file at once; a picture to convert is converted as its parts arrive.
 */
export async function sealBytes(path: string, source: Blob | Uint8Array, convert?: ConversionOptions, partBytes = PART_BYTES): Promise<string> {
  const size = source instanceof Uint8Array ? source.length : source.size;
  if (size <= partBytes) return writeAttachmentBytes(path, source instanceof Uint8Array ? source : await blobBytes(source), convert);
  const upload = ulid();
  let next = 0;
  let read = 0;
  const heard = (answer: number | null) => {
    // A back end that does not say how far it has read is not waited for.
    read = Math.max(read, typeof answer === "number" ? answer : size);
  };
  const send = async () => {
    while (next < size) {
      const at = next;
      next += partBytes;
      while (convert && at - read >= PARTS_AHEAD * partBytes) {
        await new Promise((resolve) => setTimeout(resolve, AHEAD_WAIT_MS));
        heard(await writeAttachmentPart(path, upload, 0, size, new Uint8Array(0), convert));
      }
      const end = Math.min(size, at + partBytes);
      heard(await writeAttachmentPart(path, upload, at, size, source instanceof Uint8Array ? source.subarray(at, end) : await blobBytes(source.slice(at, end)), convert));
    }
  };
  const sent = await Promise.allSettled(Array.from({ length: PARTS_IN_FLIGHT }, send));
  const failed = sent.find((outcome) => outcome.status === "rejected");
  if (failed) {
    // Taking the parts frees them; the back end refuses to seal a picture that did not arrive whole.
    await writeAttachmentBytes(path, new Uint8Array(0), undefined, upload).catch(() => {});
    throw failed.reason;
  }
  return writeAttachmentBytes(path, new Uint8Array(0), convert, upload);
}

const SCRATCH_FOLDER = "picture-convert";

/**
 * The kinds the web view cannot be relied on to decode (TIFF, BMP, AVIF, HEIC), and wide pictures of
 * the kept kinds, are converted by the back end, sealed in a scratch file of the data folder and read
 * back from there.
 */
async function convertInBackEnd(bytes: Uint8Array, options: ConversionOptions): Promise<{ bytes: Uint8Array; width: number; height: number }> {
  const scratch = `${(await dataDir()).replace(/\/+$/, "")}/${SCRATCH_FOLDER}/${ulid()}`;
  try {
    await sealBytes(scratch, bytes, options);
    const out = base64ToBytes(await readBinaryFile(scratch));
    const size = encodedSize(out);
    if (!size || !sniffImageKind(out.subarray(0, SNIFF_BYTES))) throw NOT_A_PICTURE;
    return { bytes: out, ...size };
  } catch (error) {
    throw new Error(errorText(error));
  } finally {
    await deleteFile(scratch).catch(() => {});
  }
}

/**
 * Converts a picture into PNG (when any pixel is see-through) or JPEG: the convertible kinds in the
 * back end, anything else the browser decodes in the browser.
 */
export async function convertPicture(blob: Blob, options: ConversionOptions): Promise<{ bytes: Uint8Array; width: number; height: number }> {
  if (sniffConvertibleKind(await blobBytes(blob.slice(0, SNIFF_BYTES)))) return convertInBackEnd(await blobBytes(blob), options);
  const picture = await kit.decode(blob);
  if (!picture) throw new Error(NOT_A_PICTURE);
  const factor = Math.min(1, options.maxWidth / picture.width);
  const width = Math.max(1, roundHalfUp(picture.width * factor));
  const height = Math.max(1, roundHalfUp(picture.height * factor));
  const drawn = kit.draw(picture, width, height);
  picture.release();
  if (!drawn) throw new Error(NOT_A_PICTURE);
  const bytes = hasTransparency(drawn.pixels()) ? await drawn.encode("image/png") : await drawn.encode("image/jpeg", options.jpegQuality);
  if (!bytes) throw new Error(NOT_A_PICTURE);
  return { bytes, width, height };
}

/** A JPEG's EXIF orientation (1 to 8; 1 when it states none), as the web view applies it. */
export function jpegOrientation(bytes: Uint8Array): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 2; at + 4 <= bytes.length && bytes[at] === 0xff; ) {
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) break;
    const length = view.getUint16(at + 2);
    if (length < 2 || at + 2 + length > bytes.length) break;
    if (marker === 0xe1 && length >= 16 && String.fromCharCode(...bytes.subarray(at + 4, at + 10)) === "Exif\0\0") {
      const tiff = at + 10;
      const end = at + 2 + length;
      const little = bytes[tiff] === 0x49 && bytes[tiff + 1] === 0x49;
      if (!little && !(bytes[tiff] === 0x4d && bytes[tiff + 1] === 0x4d)) return 1;
      const ifd = tiff + view.getUint32(tiff + 4, little);
      if (ifd + 2 > end) return 1;
      const count = view.getUint16(ifd, little);
      for (let entry = ifd + 2; entry < ifd + 2 + 12 * count && entry + 12 <= end; entry += 12) {
        if (view.getUint16(entry, little) !== 0x0112) continue;
        const value = view.getUint16(entry + 2, little) === 3 ? view.getUint16(entry + 8, little) : 1;
        return value >= 1 && value <= 8 ? value : 1;
      }
      return 1;
    }
    at += 2 + length;
  }
  return 1;
}

/** The size a picture of a kept kind is shown at, read from its header alone; null when the header does not say. */
export function shownSize(bytes: Uint8Array): { width: number; height: number } | null {
  const kind = sniffImageKind(bytes.subarray(0, SNIFF_BYTES));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number, length: number) => String.fromCharCode(...bytes.subarray(at, at + length));
  if (kind === "png") return bytes.length >= 24 && text(12, 4) === "IHDR" ? encodedSize(bytes) : null;
  if (kind === "jpeg") {
    const size = encodedSize(bytes);
    if (!size) return null;
    // Orientations 5 to 8 turn the picture a quarter.
    return jpegOrientation(bytes) >= 5 ? { width: size.height, height: size.width } : size;
  }
  if (kind === "gif") return bytes.length >= 10 ? { width: view.getUint16(6, true), height: view.getUint16(8, true) } : null;
  if (kind === "webp" && bytes.length >= 30) {
    const chunk = text(12, 4);
    const u24 = (at: number) => bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16);
    if (chunk === "VP8X") return { width: u24(24) + 1, height: u24(27) + 1 };
    if (chunk === "VP8L" && bytes[20] === 0x2f) {
      const bits = view.getUint32(21, true);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (chunk === "VP8 " && bytes[23] === 0x9d && bytes[24] === 0x01 && bytes[25] === 0x2a)
      return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
  }
  return null;
}

/**
 * A picture already in a recognised kind: kept byte for byte unless it is too wide. A wide one (or
 * one whose header does not say its size) is narrowed in the back end, off the window's thread and
 * decoded there at about the narrowed size: the page never decodes a full-size picture to shrink it.
 */
export async function processImage(file: Blob, options: ConversionOptions, read?: Uint8Array): Promise<StoredBytes> {
  const type = file.type.toLowerCase();
  const ext = extFromType(type);
  const bytes = read ?? (await blobBytes(file));
  if (type === "image/svg+xml") {
    if (!looksLikeSvg(bytes)) throw new Error(NOT_AN_SVG);
    return { bytes, ext: "svg" };
  }
  const size = shownSize(bytes);
  if (size && size.width <= options.maxWidth) {
    // Small enough to keep: the web view only has to read it.
    const picture = await kit.decode(file);
    if (!picture) throw new Error(NOT_A_PICTURE);
    picture.release();
    return { bytes, ext };
  }
  const { bytes: out } = await convertInBackEnd(bytes, options);
  return { bytes: out, ext: extOfKind(sniffImageKind(out.subarray(0, SNIFF_BYTES)) ?? "png") };
}

export async function storedPicture(blob: Blob, options: ConversionOptions, read?: Uint8Array): Promise<StoredBytes> {
  const head = read?.subarray(0, SNIFF_BYTES) ?? (await blobBytes(blob.slice(0, SNIFF_BYTES)));
  if (sniffImageKind(head)) return processImage(blob, options, read);
  const { bytes } = await convertPicture(blob, options);
  return { bytes, ext: extOfKind(sniffImageKind(bytes.subarray(0, SNIFF_BYTES)) ?? "png") };
}

export const picturePath = (pageId: string, ext: string, id: string = ulid()): string => `attachments/${pageId}/img-${id}.${ext}`;

export const joinWorkspacePath = (workspaceDir: string, relPath: string): string => workspaceDir.replace(/\/+$/, "") + "/" + relPath;

export const IMAGE_MAX_WIDTH = 2000;
export const IMAGE_JPEG_QUALITY = 0.9;
const builtInPolicy = async (): Promise<ConversionOptions> => ({ maxWidth: IMAGE_MAX_WIDTH, jpegQuality: IMAGE_JPEG_QUALITY });

/** The policy's conversion options; the application installs the stored policy. */
let readPolicy = builtInPolicy;
export function setPicturePolicy(read: (() => Promise<ConversionOptions>) | null): void {
  readPolicy = read ?? builtInPolicy;
}
export const picturePolicy = (): Promise<ConversionOptions> => readPolicy();

/**
 * A picture of a kept kind, sealed straight into the page's folder and checked there: the back end
 * reads its size and preview, and a file that does not decode is removed. With `convert`, a wide
 * one is narrowed on the way in, decoded at about the narrowed size off the window's thread; no
 * bytes come back through the page, and the page decodes nothing.
 */
async function sealChecked(workspaceDir: string, pageId: string, file: Blob, ext: string, convert?: ConversionOptions): Promise<SavedPicture> {
  const relPath = picturePath(pageId, ext);
  const path = joinWorkspacePath(workspaceDir, relPath);
  let hash: string;
  try {
    hash = await sealBytes(path, file, convert);
  } catch (error) {
    throw new Error(errorText(error));
  }
  try {
    const meta = await imageMetadata(path);
    if (meta.w === null || meta.h === null) throw NOT_A_PICTURE;
    return { relPath, hash, bytes: meta.bytes, ext, meta };
  } catch (error) {
    await deleteFile(path).catch(() => {});
    throw new Error(errorText(error));
  }
}

/** The one entry for new pictures: stores `file` sealed in the page's folder. */
export async function saveImage(workspaceDir: string, pageId: string, file: Blob): Promise<SavedPicture> {
  const options = await readPolicy();
  // The head tells the kind and the size; a wide picture's bytes then go from the file to the back end.
  const head = await blobBytes(file.slice(0, HEAD_BYTES));
  const kind = sniffImageKind(head.subarray(0, SNIFF_BYTES));
  const size = shownSize(head);
  const wide = !size || size.width > options.maxWidth;
  if (kind && kind !== "svg" && file.type.toLowerCase() !== "image/svg+xml") {
    // Narrowed, a JPEG stays a JPEG and the other kinds come back PNG.
    if (wide) return sealChecked(workspaceDir, pageId, file, kind === "jpeg" ? "jpg" : "png", options);
    return sealChecked(workspaceDir, pageId, file, extOfKind(kind));
  }
  const { bytes, ext } = await storedPicture(file, options, file.size <= HEAD_BYTES ? head : await blobBytes(file));
  const relPath = picturePath(pageId, ext);
  const hash = await sealBytes(joinWorkspacePath(workspaceDir, relPath), bytes);
  return { relPath, hash, bytes: bytes.length, ext };
}

/** The picture files of a paste or drop, each once, in order. */
export function imageFilesFrom(transfer: DataTransfer | null | undefined): File[] {
  if (!transfer) return [];
  const pick = (files: Iterable<File | null>) => {
    const seen = new Set<File>();
    for (const file of files) if (file && file.type.startsWith("image/")) seen.add(file);
    return [...seen];
  };
  const files = pick(Array.from(transfer.files ?? []));
  if (files.length > 0) return files;
  return pick(Array.from(transfer.items ?? []).filter((item) => item.kind === "file").map((item) => item.getAsFile()));
}
