// One Markdown file in as a new top-level page, with the pictures beside it; and what the other
// imports share: size screens, the storage check, picture intake and the report toast.
import type { AnyExtension, JSONContent } from "@tiptap/core";
import { ulid } from "ulid";
import { create } from "zustand";
import {
  createDirAll,
  deleteFile,
  fileSize,
  imageKind,
  imageMetadata,
  importAttachment,
  pathExists,
  pickFile,
  readBinaryFile,
  readTextFile,
  writeBinaryFile,
} from "../commands";
import { useVault, type ToastInput } from "../vault/vault";
import { bytesToBase64 } from "../vault/content";
import { base64ToBytes } from "../pictures/pipeline";
import { forEachImageNode, jsonToYDocState, markdownToJson } from "./docState";
import { parseMarkdownFile, type ParsedMarkdown } from "./format";
import {
  extOfKind,
  imageMetaAttrs,
  isOverSyncLimit,
  LOCAL_ONLY_TOO_LARGE,
  neighbours,
  STORED_KINDS,
  storedKindOf,
  tooLargeImportSentence,
} from "./neighbours";
import { createImportedDoc } from "./pages";

export {
  MD_MARKER_KEYS,
  hasNuvelMarker,
  parseFrontmatter,
  parseMarkdownFile,
  titleFromFilename,
} from "./format";
export { forEachImageNode, jsonToYDocState, markdownToJson, markdownToYDocState } from "./docState";

export const MAX_IMPORT_BYTES = 10 * 1024 * 1024;
export const MAX_IMPORT_CHARS = 10 * 1024 * 1024;

export interface PreparedImport {
  docId: string;
  parsed: ParsedMarkdown;
  json: JSONContent;
  ext: AnyExtension[];
  mdDir: string | null;
  ingestImages: boolean;
  crdtBytes: number;
  imageBytes: number;
  totalBytes: number;
  crdtState: Uint8Array;
}

export type SkipReason = "missing" | "notAnImage" | "failed";
export interface IngestReport {
  ingested: number;
  external: number;
  skipped: { src: string; reason: SkipReason }[];
  tooLarge: number;
}

export const emptyIngestReport = (): IngestReport => ({ ingested: 0, external: 0, skipped: [], tooLarge: 0 });

export interface StorageUsage {
  documentBytes: number;
  versionBytes: number;
  objectBytes: number;
  totalBytes: number;
  quotaBytes: number | null;
  unlimited: boolean;
}

export type ImportFit =
  | { kind: "allowed"; reason: "signedOut" | "unknown" | "unlimited" | "fits" }
  | { kind: "refused"; usage: StorageUsage; quotaBytes: number; incomingBytes: number; freeBytes: number };

export type StorageRefusal = Extract<ImportFit, { kind: "refused" }> & { fileNames: string[] };

interface StorageQuotaState {
  refusal: StorageRefusal | null;
  showRefusal(refusal: StorageRefusal): void;
  dismissRefusal(): void;
}

export const useStorageQuota = create<StorageQuotaState>()((set) => ({
  refusal: null,
  showRefusal: (refusal) => set({ refusal }),
  dismissRefusal: () => set({ refusal: null }),
}));

export const importablePictureKind = (kind: string | null | undefined): kind is string => Boolean(kind) && kind !== "svg";

// ---------------------------------------------------------------------------------------------
// Screens.

export type Screen = "empty" | "tooLarge";

export function screenFileSize(size: number): Screen | null {
  if (!Number.isFinite(size) || size <= 0) return "empty";
  return size > MAX_IMPORT_BYTES ? "tooLarge" : null;
}

export function screenFileText(text: string): Screen | null {
  if (text.trim() === "") return "empty";
  return text.length > MAX_IMPORT_CHARS ? "tooLarge" : null;
}

const SCREEN_TOAST: Record<Screen, string> = { empty: "That file is empty.", tooLarge: "That file is too large to import." };

// ---------------------------------------------------------------------------------------------
// Storage.

function readNumber(value: unknown): number | null {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) ? number : null;
}

export function parseUsageRow(row: unknown): StorageUsage | null {
  if (typeof row !== "object" || row === null) return null;
  const record = row as Record<string, unknown>;
  const documentBytes = readNumber(record.document_bytes);
  const versionBytes = readNumber(record.version_bytes);
  const objectBytes = readNumber(record.object_bytes);
  const totalBytes = readNumber(record.total_bytes);
  if (documentBytes === null || versionBytes === null || objectBytes === null || totalBytes === null) return null;
  if (typeof record.unlimited !== "boolean") return null;
  let quotaBytes: number | null = null;
  if (record.quota_bytes !== undefined && record.quota_bytes !== null) {
    quotaBytes = readNumber(record.quota_bytes);
    if (quotaBytes === null) return null;
  }
  if (record.unlimited && quotaBytes !== null) return null;
  if (!record.unlimited && !(quotaBytes !== null && quotaBytes > 0)) return null;
  return { documentBytes, versionBytes, objectBytes, totalBytes, quotaBytes, unlimited: record.unlimited };
}

export async function fetchStorageUsage(): Promise<StorageUsage | null> {
  const cloud = neighbours();
  if (!cloud.syncEnabled()) return null;
  try {
    const answer = await cloud.myStorageUsage();
    if (answer.error) {
      console.warn("[quota] usage fetch failed:", answer.error.message);
      return null;
    }
    const row = Array.isArray(answer.data) ? answer.data[0] : answer.data;
    const usage = parseUsageRow(row);
    if (!usage) console.warn("[quota] usage row unusable; not enforcing");
    return usage;
  } catch (error) {
    console.warn("[quota] usage fetch failed:", error);
    return null;
  }
}

export function checkImportFits(usage: StorageUsage | null, incomingBytes: number, options: { signedOut: boolean }): ImportFit {
  if (!usage) return { kind: "allowed", reason: options.signedOut ? "signedOut" : "unknown" };
  if (usage.unlimited || usage.quotaBytes === null) return { kind: "allowed", reason: "unlimited" };
  if (usage.totalBytes + incomingBytes <= usage.quotaBytes) return { kind: "allowed", reason: "fits" };
  return { kind: "refused", usage, quotaBytes: usage.quotaBytes, incomingBytes, freeBytes: Math.max(0, usage.quotaBytes - usage.totalBytes) };
}

// ---------------------------------------------------------------------------------------------
// Pictures.

/** The path beside the Markdown file that a picture address names, or null. */
export function localImageRel(address: unknown): string | null {
  if (typeof address !== "string" || address === "") return null;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(address) || address.startsWith("/") || address.startsWith("attachments/")) return null;
  let path: string;
  try {
    path = decodeURIComponent(address);
  } catch {
    return null;
  }
  path = path.replace(/^\.\//, "");
  if (path === "" || path.split(/[/\\]/).includes("..") || path.includes("\u0000")) return null;
  return path;
}

const extensionOf = (path: string) => {
  const name = path.split("/").pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
};

export async function siblingImageBytes(json: JSONContent, mdDir: string): Promise<number> {
  const paths: string[] = [];
  forEachImageNode(json, (node) => {
    const rel = localImageRel(node.attrs?.src);
    if (rel) paths.push(rel);
  });
  let total = 0;
  for (const rel of paths) {
    try {
      const size = await fileSize(`${mdDir}/${rel}`);
      if (!isOverSyncLimit(size, extensionOf(rel))) total += size;
    } catch {
      // Not counted: it will be reported when it is taken in.
    }
  }
  return total;
}

/** Stores one picture sealed under `wantedRel`, converting kinds that are not stored as they are. */
export async function importPicture(source: string, workspaceDir: string, wantedRel: string, kind: string): Promise<{ relPath: string; bytes: number }> {
  if (STORED_KINDS.includes(kind)) {
    const bytes = await importAttachment(source, `${workspaceDir}/${wantedRel}`);
    return { relPath: wantedRel, bytes };
  }
  const stem = wantedRel.replace(/\.[^./]*$/, "");
  const temporary = `${workspaceDir}/${stem}.import-${kind}`;
  try {
    await importAttachment(source, temporary);
    const plain = base64ToBytes(await readBinaryFile(temporary));
    const policy = await neighbours().getRetention();
    const converted = await neighbours().convertPicture(plain, { maxWidth: policy.imageMaxWidth, jpegQuality: policy.imageJpegQuality });
    const storedKind = storedKindOf(converted.bytes);
    if (!storedKind) throw new Error("the converted picture is of no stored kind");
    const relPath = `${stem}.${extOfKind(storedKind)}`;
    await writeBinaryFile(`${workspaceDir}/${relPath}`, bytesToBase64(converted.bytes));
    return { relPath, bytes: converted.bytes.length };
  } finally {
    await deleteFile(temporary).catch(() => {});
  }
}

/** Stores a picture and points `node` at it; answers whether it stays on this computer. */
export async function takePictureIn(node: JSONContent, source: string, workspaceDir: string, wantedRel: string, kind: string): Promise<{ tooLarge: boolean; bytes: number }> {
  const stored = await importPicture(source, workspaceDir, wantedRel, kind);
  const meta = await imageMetadata(`${workspaceDir}/${stored.relPath}`);
  const workspaceId = useVault.getState().activeWorkspaceId;
  const tooLarge = workspaceId !== null && neighbours().countsForPlan(workspaceId) && isOverSyncLimit(meta.bytes ?? stored.bytes, extensionOf(stored.relPath));
  node.attrs = { ...(node.attrs ?? {}), src: stored.relPath, dataRel: stored.relPath, ...imageMetaAttrs(meta), localOnly: tooLarge ? LOCAL_ONLY_TOO_LARGE : null };
  if (tooLarge) neighbours().recordTooLargePicture(stored.relPath, meta.hash);
  else neighbours().queueImageUpload(stored.relPath, meta.hash);
  return { tooLarge, bytes: stored.bytes };
}

export async function ingestSiblingImages(json: JSONContent, mdDir: string, docId: string, workspaceDir: string): Promise<IngestReport> {
  const report = emptyIngestReport();
  const nodes: JSONContent[] = [];
  forEachImageNode(json, (node) => nodes.push(node));
  let folderMade = false;
  for (const node of nodes) {
    const src = typeof node.attrs?.src === "string" ? node.attrs.src : "";
    const rel = localImageRel(src);
    if (!rel) {
      report.external++;
      continue;
    }
    const source = `${mdDir}/${rel}`;
    try {
      if (!(await pathExists(source))) {
        report.skipped.push({ src, reason: "missing" });
        continue;
      }
      const kind = await imageKind(source);
      if (!importablePictureKind(kind)) {
        report.skipped.push({ src, reason: "notAnImage" });
        continue;
      }
      if (!folderMade) {
        await createDirAll(`${workspaceDir}/attachments/${docId}`);
        folderMade = true;
      }
      const ext = extensionOf(rel) || "png";
      const { tooLarge } = await takePictureIn(node, source, workspaceDir, `attachments/${docId}/img-${ulid()}.${ext}`, kind);
      if (tooLarge) report.tooLarge++;
      report.ingested++;
    } catch (error) {
      console.error("import: image ingest failed", src, error);
      report.skipped.push({ src, reason: "failed" });
    }
  }
  return report;
}

// ---------------------------------------------------------------------------------------------
// Prepare and commit.

export async function prepareMarkdownImport(parsed: ParsedMarkdown, options: { mdDir?: string | null } = {}): Promise<PreparedImport> {
  const workspaceDir = useVault.getState().workspaceDir;
  const mdDir = options.mdDir ?? null;
  const { json, ext } = markdownToJson(parsed.body, parsed.blocks);
  const ingestImages = mdDir !== null && workspaceDir !== null;
  const imageBytes = ingestImages ? await siblingImageBytes(json, mdDir!) : 0;
  const crdtState = jsonToYDocState(json, ext);
  return { docId: ulid(), parsed, json, ext, mdDir, ingestImages, crdtBytes: crdtState.length, imageBytes, totalBytes: crdtState.length + imageBytes, crdtState };
}

export async function commitMarkdownImport(prepared: PreparedImport): Promise<{ id: string | null; images: IngestReport }> {
  let images = emptyIngestReport();
  let crdtState = prepared.crdtState;
  const workspaceDir = useVault.getState().workspaceDir;
  if (prepared.ingestImages && workspaceDir && prepared.mdDir) {
    images = await ingestSiblingImages(prepared.json, prepared.mdDir, prepared.docId, workspaceDir);
    if (images.ingested > 0) crdtState = jsonToYDocState(prepared.json, prepared.ext);
  }
  const { parsed } = prepared;
  const id = await createImportedDoc({ id: prepared.docId, title: parsed.title, icon: parsed.icon, iconSymbol: parsed.iconSymbol, crdtState });
  if (id) neighbours().noteGettingStartedStep("import");
  return { id, images };
}

export async function importMarkdownDoc(parsed: ParsedMarkdown, options: { mdDir?: string | null } = {}) {
  return commitMarkdownImport(await prepareMarkdownImport(parsed, options));
}

// ---------------------------------------------------------------------------------------------
// The report toast.

export function imageTroubleSentence(report: IngestReport): string | null {
  const count = report.skipped.length;
  if (count === 0) return null;
  const reasons = new Set(report.skipped.map((item) => item.reason));
  const only = reasons.size === 1 ? [...reasons][0] : null;
  if (only === "missing") return count === 1 ? "1 image couldn’t be found next to the file." : `${count} images couldn’t be found next to the file.`;
  if (only === "notAnImage") return count === 1 ? "1 linked file isn’t an image, so it was left out." : `${count} linked files aren’t images, so they were left out.`;
  return count === 1 ? "1 image couldn’t be added." : `${count} images couldn’t be added.`;
}

export function importToast(title: string, report: IngestReport, ...more: string[]): ToastInput {
  const sentences = [imageTroubleSentence(report), tooLargeImportSentence(report.tooLarge), ...more].filter((text): text is string => Boolean(text));
  if (sentences.length === 0) return { title, status: "success" };
  return { title: title.replace(/\.$/, ""), description: sentences.join(" "), status: "warning" };
}

export const importedTitle = (title: string) => `Imported “${title}”.`;

/** Splits a path at its last separator; the folder is "." when there is none. */
export function folderAndName(path: string): { folder: string; name: string } {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at < 0 ? { folder: ".", name: path } : { folder: path.slice(0, at) || "/", name: path.slice(at + 1) };
}

// ---------------------------------------------------------------------------------------------
// From the dialog.

export async function importMarkdownFromDialog(): Promise<void> {
  const toast = (input: ToastInput) => useVault.getState().showToast(input);
  const error = (title: string) => toast({ title, status: "error" });
  let path: string | null;
  try {
    path = await pickFile("open-markdown", null);
  } catch (failure) {
    console.error("import: open dialog failed", failure);
    error("Couldn’t open the import dialog.");
    return;
  }
  if (!path) return;
  let size: number;
  try {
    size = await fileSize(path);
  } catch (failure) {
    console.error("import: sizing file failed", failure);
    error("Couldn’t read that file.");
    return;
  }
  const sized = screenFileSize(size);
  if (sized) return error(SCREEN_TOAST[sized]);
  let text: string;
  try {
    text = await readTextFile(path);
  } catch (failure) {
    console.error("import: reading file failed", failure);
    error("Couldn’t read that file.");
    return;
  }
  const screened = screenFileText(text);
  if (screened) return error(SCREEN_TOAST[screened]);
  const { folder, name } = folderAndName(path);
  const parsed = parseMarkdownFile({ name, text });
  try {
    const prepared = await prepareMarkdownImport(parsed, { mdDir: folder });
    const fit = checkImportFits(await fetchStorageUsage(), prepared.totalBytes, { signedOut: !neighbours().syncEnabled() });
    if (fit.kind === "refused") {
      useStorageQuota.getState().showRefusal({ ...fit, fileNames: [name] });
      return;
    }
    const workspaceId = useVault.getState().activeWorkspaceId;
    if (workspaceId && !(await neighbours().guardImportDocs(workspaceId, parsed.title || name, 1))) return;
    const made = await commitMarkdownImport(prepared);
    if (!made.id) {
      toast({ description: "Open a workspace first, then import.", status: "info" });
      return;
    }
    toast(importToast(importedTitle(parsed.title), made.images));
  } catch (failure) {
    console.error("import: creating the document failed", failure);
    error("Couldn’t import that Markdown file.");
  }
}
