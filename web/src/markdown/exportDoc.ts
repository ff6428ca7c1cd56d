// A page out as one Markdown file with its pictures in a folder beside it, and the two clipboard
// forms of "Copy as Markdown".
import * as Y from "yjs";
import { exportAttachment, pickFile, writeTextFile } from "../commands";
import { getLiveDoc } from "../vault/liveDocs";
import { loadYDocVersioned } from "../vault/updateLog";
import { useVault, type ToastInput } from "../vault/vault";
import { FRONT_MATTER_VERSION, joinFrontmatter, UNTITLED, type TableBlocks } from "./format";
import { stateToHtml } from "./docState";
import { attachmentPathOrNull } from "../pictures/attrs";
import { inertBody } from "./toHtml";
import { htmlToMarkdown } from "./toMarkdown";

export const NOT_ON_THIS_DEVICE = "This document isn’t available offline to export.";
export const NOT_ON_THIS_DEVICE_TOAST: ToastInput = { description: NOT_ON_THIS_DEVICE, status: "info" };
export const CLIPBOARD_IMAGE_PREFIX = "nuvel-clipboard-image-";

export class DocNotOnDeviceError extends Error {
  constructor() {
    super(NOT_ON_THIS_DEVICE);
    this.name = "DocNotOnDeviceError";
  }
}

export interface ExportState {
  ydocState: Uint8Array;
  createdAt: number | null;
  modifiedAt: number | null;
}

export interface ExportAsset {
  srcRel: string;
  destRel: string;
  basename: string;
}

export interface MarkdownExport {
  filename: string;
  assetDirName: string;
  markdown: string;
  assets: ExportAsset[];
}

export interface ExportPage {
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  createdAt: number | null;
  modifiedAt: number | null;
}

export function safeFileName(title: string): string {
  const cleaned = title
    .replace(/[/\\:*?"<>|]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 120)
    // The cut may fall inside a character written as two code units: half of one is no file name.
    .replace(/[\uD800-\uDBFF]$/, "")
    .replace(/[. ]+$/, "");
  return cleaned || UNTITLED;
}

export function assetLink(destRel: string): string {
  return `./${destRel
    .split("/")
    .map((part) => encodeURIComponent(part).replace(/\(/g, "%28").replace(/\)/g, "%29"))
    .join("/")}`;
}

/** Points stored pictures at the assets folder; answers one asset per stored picture. */
export function collectAssets(html: string, assetDirName: string): { html: string; assets: ExportAsset[] } {
  const body = inertBody(html);
  const assets = new Map<string, ExportAsset>();
  for (const picture of body.querySelectorAll("img")) {
    const srcRel = attachmentPathOrNull(picture.getAttribute("data-rel")) ?? attachmentPathOrNull(picture.getAttribute("src"));
    if (!srcRel) continue;
    const basename = srcRel.split("/").pop()!;
    const destRel = `${assetDirName}/${basename}`;
    picture.setAttribute("src", assetLink(destRel));
    picture.removeAttribute("data-rel");
    if (!assets.has(srcRel)) assets.set(srcRel, { srcRel, destRel, basename });
  }
  return { html: body.innerHTML, assets: [...assets.values()] };
}

const isoTime = (ms: number | null) => (ms === null || !Number.isFinite(ms) ? null : new Date(ms).toISOString());

export function frontMatterFor(page: ExportPage, blocks: TableBlocks): Record<string, unknown> {
  const data: Record<string, unknown> = { nuvel: FRONT_MATTER_VERSION, title: page.title.trim() ? page.title : UNTITLED };
  if (page.icon) data.icon = page.icon;
  else if (page.iconSymbol) data.icon_symbol = page.iconSymbol;
  const created = isoTime(page.createdAt);
  const modified = isoTime(page.modifiedAt);
  if (created) data.created = created;
  if (modified) data.modified = modified;
  if (Object.keys(blocks).length > 0) data.blocks = blocks;
  return data;
}

export function buildExport(page: ExportPage, state: Uint8Array, assetDirName?: string): MarkdownExport {
  const safe = safeFileName(page.title);
  const folder = assetDirName ?? `${safe} assets`;
  const { html, assets } = collectAssets(stateToHtml(state), folder);
  const { md, blocks } = htmlToMarkdown(html);
  return { filename: `${safe}.md`, assetDirName: folder, markdown: joinFrontmatter(frontMatterFor(page, blocks), md), assets };
}

export async function readExportState(docId: string): Promise<ExportState | null> {
  const stored = await loadYDocVersioned(docId);
  const live = getLiveDoc(docId);
  const ydocState = live ? Y.encodeStateAsUpdate(live) : (stored?.state ?? null);
  if (!ydocState) return null;
  return { ydocState, createdAt: stored?.createdAt ?? null, modifiedAt: stored?.updatedAt ?? null };
}

/** Splits a path at its last separator, trailing separators dropped first. */
export function splitPath(path: string): { folder: string; name: string } {
  const trimmed = path.replace(/[/\\]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return at < 0 ? { folder: "", name: trimmed } : { folder: trimmed.slice(0, at), name: trimmed.slice(at + 1) };
}

const joinFolder = (folder: string, name: string) => (folder ? `${folder}/${name}` : name);

async function runExport(docId: string, choosePath: (suggested: string) => Promise<string | null>): Promise<void> {
  const vault = useVault.getState();
  const toast = (input: ToastInput) => useVault.getState().showToast(input);
  const page = vault.documents.find((doc) => doc.id === docId);
  if (!page) return;
  let state: ExportState | null;
  try {
    state = await readExportState(docId);
  } catch (error) {
    console.error("export: reading document state failed", error);
    toast({ title: "Couldn’t read the document to export.", status: "error" });
    return;
  }
  if (!state) {
    toast(NOT_ON_THIS_DEVICE_TOAST);
    return;
  }
  let chosen: string | null;
  try {
    chosen = await choosePath(`${safeFileName(page.title)}.md`);
  } catch (error) {
    console.error("export: save dialog failed", error);
    toast({ title: "Couldn’t open the export dialog.", status: "error" });
    return;
  }
  if (!chosen) return;
  let built: MarkdownExport;
  let folder: string;
  let fileName: string;
  try {
    const filePath = /\.md$/i.test(chosen) ? chosen : `${chosen}.md`;
    ({ folder, name: fileName } = splitPath(filePath));
    const assetDirName = `${fileName.replace(/\.md$/i, "")} assets`;
    built = buildExport(
      { title: page.title, icon: page.icon, iconSymbol: page.iconSymbol, createdAt: state.createdAt, modifiedAt: state.modifiedAt },
      state.ydocState,
      assetDirName,
    );
    await writeTextFile(joinFolder(folder, fileName), built.markdown);
  } catch (error) {
    console.error("export: writing files failed", error);
    toast({ title: "Couldn’t export the document", description: "Check the location and try again.", status: "error" });
    return;
  }
  const workspaceDir = useVault.getState().workspaceDir;
  let failed = 0;
  for (const asset of built.assets) {
    try {
      if (!workspaceDir) throw new Error("no active workspace directory");
      await exportAttachment(`${workspaceDir}/${asset.srcRel}`, joinFolder(folder, asset.destRel));
    } catch (error) {
      failed++;
      console.error("export: image failed", asset.srcRel, error);
    }
  }
  if (failed > 0) toast({ title: `Exported, but ${failed} image${failed > 1 ? "s" : ""} couldn’t be included.`, status: "warning" });
  else toast({ title: `Exported “${fileName}”.`, status: "success" });
}

export function exportDocToMarkdown(docId: string): Promise<void> {
  return runExport(docId, (suggested) => pickFile("save-markdown", suggested));
}

export function exportDocToPath(docId: string, path: string): Promise<void> {
  return runExport(docId, async () => path);
}

// ---------------------------------------------------------------------------------------------
// Clipboard.

export function clipboardMarkdown(html: string): string {
  const body = inertBody(html);
  const labels: string[] = [];
  [...body.querySelectorAll("img")].forEach((picture, index) => {
    const title = (picture.getAttribute("title") ?? "").trim();
    labels[index] = title ? `[Image: ${title}]` : "[Image]";
    picture.setAttribute("src", `${CLIPBOARD_IMAGE_PREFIX}${index}`);
    picture.removeAttribute("alt");
    picture.removeAttribute("title");
    picture.removeAttribute("data-rel");
  });
  const { md } = htmlToMarkdown(body.innerHTML);
  const pattern = new RegExp(`!\\[\\]\\(${CLIPBOARD_IMAGE_PREFIX}(\\d+)\\)`, "g");
  return md.replace(pattern, (_all, index: string) => labels[Number(index)] ?? "[Image]");
}

export function clipboardHtml(html: string): string {
  const body = inertBody(html);
  body.firstElementChild?.setAttribute("data-pm-slice", "0 0 []");
  return body.innerHTML;
}

export function clipboardForms(state: Uint8Array): { markdown: string; html: string } {
  const html = stateToHtml(state);
  return { markdown: clipboardMarkdown(html), html: clipboardHtml(html) };
}

export async function storedStateForCopy(docId: string): Promise<Uint8Array | null> {
  return (await loadYDocVersioned(docId))?.state ?? null;
}

export function docClipboardNow(docId: string, stored: Uint8Array | null): { markdown: string; html: string } | null {
  const live = getLiveDoc(docId);
  const state = live ? Y.encodeStateAsUpdate(live) : stored;
  return state ? clipboardForms(state) : null;
}

export async function docMarkdownForClipboard(docId: string): Promise<string> {
  const state = await readExportState(docId);
  if (!state) throw new DocNotOnDeviceError();
  return clipboardForms(state.ydocState).markdown;
}
