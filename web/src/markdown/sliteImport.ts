// A whole backup archive of the notes service Slite in as a new workspace: folders become the page
// tree, pictures are stored, links between documents become page links, other files are kept.
import type { JSONContent } from "@tiptap/core";
import { ulid } from "ulid";
import { create } from "zustand";
import { createDirAll, dataDir, extractZip, imageKind, importAttachment, listDirEntries, pathExists, READ_TEXT_FILES_MAX, readTextFile, readTextFiles, removeDirAll } from "../commands";
import { useVault } from "../vault/vault";
import { forEachImageNode, jsonToYDocState, markdownExtensions, markdownToJson, markdownToYDocState } from "./docState";
import { preserveSvgPictures } from "./format";
import { randomUint32 } from "./randomPool";
import { importablePictureKind, takePictureIn } from "./importDoc";
import { ImportedDocsWriter } from "./pages";

export const UNRESOLVED_DOC_REF = "unresolved";
export const FILE_DIR = "files";
export const FILE_MARKER_SCHEME = "nuvel://file/";
export const DEFAULT_ORG_NAME = "Imported Workspace";
export const REPORT_TITLE = "Slite Import Report";
export const NOT_A_BACKUP = "This doesn't look like a Slite backup — no channels/ folder was found in the zip.";
export const REPORT_LIST_MAX = 100;
/** Files read by one call to the back end. */
const READ_BATCH = Math.min(32, READ_TEXT_FILES_MAX);

export interface SlitePrepared {
  tempDir: string;
  backupRoot: string;
  orgName: string;
}

export interface SliteProgress {
  phase: "scanning" | "writing" | "finalizing";
  totalDocs: number;
  docsProcessed: number;
  imagesCopied: number;
  linksResolved: number;
  linksUnresolved: number;
}

export interface SliteImportReport {
  orgName: string;
  docsImported: number;
  imagesCopied: number;
  imagesBytes: number;
  imagesTooLarge: number;
  linksResolved: number;
  unresolvedLinks: { docTitle: string; target: string }[];
  preservedAttachments: { docTitle: string; name: string }[];
  filesBytes: number;
  datesFallback: { docTitle: string }[];
  warnings: string[];
  reportDocId: string;
}

interface DocEntry {
  id: string;
  parentId: string | null;
  sourceFolderAbs: string;
  mdName: string;
  base: string;
  order: number;
  title: string;
}

export interface MediaItem {
  sourceAbs: string;
  targetRel: string;
  kind: "image" | "file";
  originalName: string | null;
}

interface SliteImportState {
  open: boolean;
  openImport(): void;
  closeImport(): void;
}

export const useSliteImport = create<SliteImportState>()((set) => ({
  open: false,
  openImport: () => set({ open: true }),
  closeImport: () => set({ open: false }),
}));

export const joinPath = (...parts: string[]) => {
  const joined = parts.filter((part) => part !== "").join("/").replace(/\/{2,}/g, "/");
  return joined;
};
// Page ids drawn from the pool: the default draws from the system once per character.
const newId = () => ulid(undefined, () => randomUint32() / 2 ** 32);

const lastPart = (path: string) => path.slice(path.lastIndexOf("/") + 1);
/**
 * Names compared ignoring case and accents, digit runs as numbers, in the user's language. A process
 * whose locale names no language (C, POSIX) leaves the engine's default on a code-point order that
 * puts every capital first, so that case gets English, whose collation is the root one ("und" would
 * resolve to that same default).
 */
export function nameCollator(language: string): Intl.Collator {
  const options = { sensitivity: "base", numeric: true } as const;
  let locale = "en";
  try {
    const [canonical] = Intl.getCanonicalLocales(language);
    if (canonical && !/^(c|posix|und)(-|$)/i.test(canonical)) locale = canonical;
  } catch {
    // Not a language tag ("C", "POSIX", ""): the root collation.
  }
  const collator = new Intl.Collator(locale, options);
  return /-va-posix/i.test(collator.resolvedOptions().locale) ? new Intl.Collator("en", options) : collator;
}

const collator = nameCollator(typeof navigator === "undefined" ? "" : navigator.language);
const isMarkdownName = (name: string) => /\.md$/i.test(name);
const stripMd = (name: string) => name.replace(/\.md$/i, "");

export async function cleanupSliteImport(tempDir: string): Promise<void> {
  await removeDirAll(tempDir).catch(() => {});
}

async function holdsChannels(folder: string): Promise<boolean> {
  try {
    return (await listDirEntries(folder)).some((entry) => entry.isDir && entry.name === "channels");
  } catch {
    return false;
  }
}

export async function findBackupRoot(unpacked: string): Promise<string> {
  const named = joinPath(unpacked, "slite-backup");
  if (await holdsChannels(named)) return named;
  if (await holdsChannels(unpacked)) return unpacked;
  for (const entry of await listDirEntries(unpacked)) {
    if (entry.isDir && (await holdsChannels(joinPath(unpacked, entry.name)))) return joinPath(unpacked, entry.name);
  }
  throw new Error(NOT_A_BACKUP);
}

export async function prepareSliteImport(zipPath: string, now = new Date()): Promise<SlitePrepared> {
  const tempRoot = joinPath((await dataDir()).replace(/[/\\]+$/, ""), "import-temp");
  await removeDirAll(tempRoot).catch(() => {});
  const tempDir = joinPath(tempRoot, `slite-import-${now.toISOString().replace(/[:.]/g, "-")}`);
  try {
    await createDirAll(tempDir);
    await extractZip(zipPath, tempDir);
    const backupRoot = await findBackupRoot(tempDir);
    let orgName = DEFAULT_ORG_NAME;
    try {
      const organization = JSON.parse(await readTextFile(joinPath(backupRoot, "organization.json"))) as { name?: unknown };
      if (typeof organization?.name === "string" && organization.name.trim()) orgName = organization.name.trim();
    } catch {
      // The default name stands.
    }
    return { tempDir, backupRoot, orgName };
  } catch (error) {
    await cleanupSliteImport(tempDir);
    throw error;
  }
}

/** Document entries in walk order: each document, then the documents of its folder. */
async function walkBackup(backupRoot: string): Promise<DocEntry[]> {
  const entries: DocEntry[] = [];
  const visit = async (folder: string, parentId: string | null) => {
    const listing = await listDirEntries(folder);
    const folders = new Set(listing.filter((entry) => entry.isDir).map((entry) => entry.name));
    for (const entry of listing) {
      if (entry.isDir || !isMarkdownName(entry.name)) continue;
      const doc: DocEntry = { id: newId(), parentId, sourceFolderAbs: folder, mdName: entry.name, base: stripMd(entry.name), order: 0, title: "" };
      entries.push(doc);
      if (folders.has(doc.base)) await visit(joinPath(folder, doc.base), doc.id);
    }
  };
  const channelsDir = joinPath(backupRoot, "channels");
  const channels = (await listDirEntries(channelsDir)).filter((entry) => entry.isDir).sort((a, b) => collator.compare(a.name, b.name));
  for (const channel of channels) await visit(joinPath(channelsDir, channel.name), null);
  return entries;
}

export async function countSliteDocs(prepared: SlitePrepared): Promise<number> {
  return (await walkBackup(prepared.backupRoot)).length + 1;
}

export function parseSliteFrontmatter(text: string): { title: string | null; createdAt: string | null; updatedAt: string | null; body: string } {
  const none = { title: null, createdAt: null, updatedAt: null, body: text };
  const lines = text.split("\n");
  if (lines[0]?.replace(/\r$/, "") !== "---") return none;
  const close = lines.findIndex((line, index) => index > 0 && line.replace(/\r$/, "") === "---");
  if (close < 0) return none;
  const found = { title: null as string | null, createdAt: null as string | null, updatedAt: null as string | null };
  for (const raw of lines.slice(1, close)) {
    const line = raw.replace(/\r$/, "");
    const value = (prefix: string) => line.slice(prefix.length).replace(/^ /, "").trim();
    if (line.startsWith("title:")) found.title = value("title:");
    else if (line.startsWith("created at:")) found.createdAt = value("created at:");
    else if (line.startsWith("updated at:")) found.updatedAt = value("updated at:");
  }
  return { ...found, body: lines.slice(close + 1).join("\n") };
}

export function stripCollisionSuffix(base: string): string {
  const match = / - ([A-Za-z0-9_~-]{12,16})$/.exec(base);
  if (!match) return base;
  const suffix = match[1]!;
  return /[a-z]/.test(suffix) && /[A-Z0-9]/.test(suffix) ? base.slice(0, match.index) : base;
}

export const stripLeadingH1 = (body: string) => body.replace(/^\s*#[ \t][^\n]*(\r?\n)*/, "");

// The anchor is cut at the first "#" that follows ".md", so a name holding "#" ("C# tips.md") stays whole.
export function normalizeDocKey(path: string): string {
  const document = /^(.*?\.md)(?:#.*)?$/is.exec(path);
  return (document ? document[1]! : path.split("#")[0]!).normalize("NFC");
}

function decodeOnce(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function escapesFolder(target: string): boolean {
  return target.startsWith("/") || target.startsWith("~") || target.includes("\u0000") || target.split(/[/\\]/).includes("..");
}

export function sanitizeAttachmentName(name: string): string {
  const cleaned = name.replace(/[^A-Za-z0-9._-]/g, "_");
  return cleaned === "" ? "file" : cleaned;
}

// A target may hold balanced parentheses ("Screenshot (1).png"), as Markdown allows; a link's text
// may hold a picture (a picture that links somewhere).
const TARGET = String.raw`(?:\\.|\((?:\\.|[^()\\])*\)|[^()\\])*`;
const LINK_REGEX = new RegExp(String.raw`(!?)\[((?:\\.|!\[(?:\\.|[^\]\\])*\]\(${TARGET}\)|[^\]\\])*)\]\((${TARGET})\)`, "g");
const unescapeTarget = (target: string) => target.replace(/\\(.)/g, "$1");

// Parentheses too, so that the rewritten target never ends the link early.
const encodeName = (name: string) => encodeURIComponent(name).replace(/[()]/g, (char) => `%${char.charCodeAt(0).toString(16).toUpperCase()}`);

/** A link's destination and its title (kept as written, with its leading space), "<…>" unwrapped. */
function splitTarget(raw: string): { target: string; title: string } {
  const trimmed = raw.trim();
  const angled = /^<((?:\\.|[^<>\\])*)>(\s+(?:"[^"]*"|'[^']*'|\([^()]*\)))?$/.exec(trimmed);
  if (angled) return { target: angled[1]!, title: angled[2] ?? "" };
  const titled = /^(\S.*?)(\s+(?:"[^"]*"|'[^']*'))$/.exec(trimmed);
  return titled ? { target: titled[1]!, title: titled[2]! } : { target: trimmed, title: "" };
}

/**
 * Stored names in one page's folders: a second source of the same name gets "-2", "-3"… before its
 * extension. Pictures are told apart by their stem alone, since a converted one changes extension.
 */
function targetNamer() {
  const sources = new Map<string, string>();
  return (folder: string, stored: string, sourceAbs: string, byStem: boolean) => {
    const dot = stored.lastIndexOf(".");
    const [stem, ext] = dot > 0 ? [stored.slice(0, dot), stored.slice(dot)] : [stored, ""];
    for (let n = 1; ; n++) {
      const name = n === 1 ? stem : `${stem}-${n}`;
      // Folders may not tell case apart.
      const key = `${folder}/${byStem ? name : name + ext}`.toLowerCase();
      const held = sources.get(key);
      if (held === undefined) sources.set(key, sourceAbs);
      if (held === undefined || held === sourceAbs) return `${folder}/${name}${ext}`;
    }
  };
}

export interface RewriteResult {
  body: string;
  resolved: number;
  unresolved: string[];
  media: MediaItem[];
}

export function rewriteBody(body: string, doc: { id: string; sourceFolderAbs: string }, linkMap: Map<string, string>): RewriteResult {
  const result: RewriteResult = { body: "", resolved: 0, unresolved: [], media: [] };
  const targetFor = targetNamer();
  const rewrite = (fragment: string): string => fragment.replace(LINK_REGEX, (_all, bang: string, rawText: string, rawTarget: string) => {
    // A picture inside a link's text is a reference of its own.
    const text = bang ? rawText : rewrite(rawText);
    const all = `${bang}[${text}](${rawTarget})`;
    const { target: written, title } = splitTarget(rawTarget);
    const target = unescapeTarget(written);
    if (/^(https?:|mailto:|nuvel:|#|tel:)/i.test(target)) return all;
    if (target.startsWith("/")) {
      const decoded = decodeOnce(target);
      const key = normalizeDocKey(decoded);
      if (!isMarkdownName(key)) return all;
      const id = linkMap.get(key);
      if (id) result.resolved++;
      else result.unresolved.push(decoded);
      return `${bang}[${text}](nuvel://doc/${id ?? UNRESOLVED_DOC_REF}${title})`;
    }
    const decoded = decodeOnce(target);
    if (escapesFolder(decoded)) return text;
    const name = lastPart(decoded.replace(/\\/g, "/"));
    const stored = sanitizeAttachmentName(name);
    const sourceAbs = joinPath(doc.sourceFolderAbs, decoded);
    if (!bang) {
      const targetRel = targetFor(`${FILE_DIR}/${doc.id}`, stored, sourceAbs, false);
      result.media.push({ sourceAbs, targetRel, kind: "file", originalName: name });
      return `[${text}](${FILE_MARKER_SCHEME}${targetRel}?name=${encodeName(name)}${title})`;
    }
    if (/\.svgz?$/i.test(name)) return all;
    const targetRel = targetFor(`attachments/${doc.id}`, stored, sourceAbs, true);
    result.media.push({ sourceAbs, targetRel, kind: "image", originalName: null });
    return `![${text}](${targetRel}${title})`;
  });
  result.body = rewrite(body);
  return result;
}

export function demoteDocLinkHeadings(body: string): string {
  return body.replace(/^ {0,3}#{1,6}[ \t]+(\[[^\]\n]*\]\(nuvel:\/\/doc\/[^)\s]+\))[ \t]*#*[ \t]*$/gm, "$1");
}

export function fmtBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function buildReportMarkdown(report: Omit<SliteImportReport, "reportDocId">, today = new Date()): string {
  const lines = [
    `Imported from Slite backup of **${report.orgName}** on ${today.toISOString().slice(0, 10)}.`,
    "",
    "## Summary",
    "",
    `- Documents imported: **${report.docsImported}**`,
    `- Images copied: **${report.imagesCopied}** (${fmtBytes(report.imagesBytes)})`,
    `- Internal links resolved: **${report.linksResolved}**`,
    `- Internal links unresolved: **${report.unresolvedLinks.length}**`,
    `- Files preserved (not shown in the editor yet): **${report.preservedAttachments.length}** (${fmtBytes(report.filesBytes)})`,
    `- Documents using the import date (no readable date): **${report.datesFallback.length}**`,
    `- Warnings: **${report.warnings.length}**`,
  ];
  const section = (heading: string, intro: string | null, items: string[]) => {
    if (items.length === 0) return;
    lines.push("", heading, "");
    if (intro) lines.push(intro, "");
    lines.push(...items.slice(0, REPORT_LIST_MAX));
    if (items.length > REPORT_LIST_MAX) lines.push(`- …and ${items.length - REPORT_LIST_MAX} more.`);
  };
  section(
    "## Unresolved internal links",
    'These pointed at Slite docs not found in the export; each now shows as a "document not found" pill:',
    report.unresolvedLinks.map((link) => `- "${link.docTitle}" → \`${link.target}\``),
  );
  section(
    "## Preserved file attachments",
    "Nuvel has no file-attachment block yet, so these files were copied into the workspace and left as inert links — they aren’t visible in the editor yet. A later update will turn them into real attachments:",
    report.preservedAttachments.map((file) => `- "${file.docTitle}" → \`${file.name}\``),
  );
  section(
    "## Documents with no readable date",
    "These had a missing or unreadable created-date in the Slite export, so they show the import date instead:",
    report.datesFallback.map((doc) => `- "${doc.docTitle}"`),
  );
  section("## Warnings", null, report.warnings.map((warning) => `- ${warning}`));
  return `${lines.join("\n")}\n`;
}

async function ingestSliteImages(json: JSONContent, items: MediaItem[], docId: string, workspaceDir: string, title: string, warnings: string[]) {
  const byTarget = new Map(items.filter((item) => item.kind === "image").map((item) => [item.targetRel, item]));
  const nodes: JSONContent[] = [];
  forEachImageNode(json, (node) => nodes.push(node));
  const answer = { found: nodes.length, copied: 0, bytes: 0, tooLarge: 0 };
  let folderMade = false;
  for (const node of nodes) {
    const item = byTarget.get(String(node.attrs?.src ?? ""));
    if (!item) continue;
    try {
      if (!(await pathExists(item.sourceAbs))) {
        warnings.push(`Missing image for “${title}”: ${lastPart(item.sourceAbs)}`);
        continue;
      }
      const kind = await imageKind(item.sourceAbs);
      if (!importablePictureKind(kind)) {
        warnings.push(`Not an image, so not imported for “${title}”: ${lastPart(item.sourceAbs)}`);
        continue;
      }
      if (!folderMade) {
        await createDirAll(joinPath(workspaceDir, "attachments", docId));
        folderMade = true;
      }
      const stored = await takePictureIn(node, item.sourceAbs, workspaceDir, item.targetRel, kind);
      answer.copied++;
      answer.bytes += stored.bytes;
      if (stored.tooLarge) answer.tooLarge++;
    } catch (error) {
      console.error("slite import: image ingest failed", item.targetRel, error);
      warnings.push(`Couldn’t import an image for “${title}”: ${lastPart(item.targetRel)}`);
    }
  }
  return answer;
}

async function copySliteFiles(items: MediaItem[], docId: string, workspaceDir: string, title: string, warnings: string[]): Promise<number> {
  let bytes = 0;
  let folderMade = false;
  for (const item of items) {
    if (item.kind !== "file") continue;
    const name = item.originalName ?? lastPart(item.targetRel);
    try {
      if (!(await pathExists(item.sourceAbs))) {
        warnings.push(`Missing attachment for “${title}”: ${name}`);
        continue;
      }
      if (!folderMade) {
        await createDirAll(joinPath(workspaceDir, FILE_DIR, docId));
        folderMade = true;
      }
      bytes += await importAttachment(item.sourceAbs, joinPath(workspaceDir, item.targetRel));
    } catch (error) {
      console.error("slite import: attachment copy failed", item.targetRel, error);
      warnings.push(`Couldn’t keep an attachment for “${title}”: ${name}`);
    }
  }
  return bytes;
}

const parseTime = (text: string | null) => {
  if (!text) return null;
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : null;
};

export async function runSliteImport(options: { prepared: SlitePrepared; onProgress?: (progress: SliteProgress) => void; now?: () => number }): Promise<SliteImportReport> {
  const { prepared } = options;
  const vault = useVault.getState();
  const workspaceDir = vault.workspaceDir;
  const workspaceId = vault.activeWorkspaceId;
  if (!workspaceDir || !workspaceId) throw new Error("No active workspace to import into.");
  const startedAt = (options.now ?? Date.now)();

  const entries = await walkBackup(prepared.backupRoot);
  const channelsDir = joinPath(prepared.backupRoot, "channels");
  const linkMap = new Map<string, string>();
  for (const entry of entries) {
    const below = joinPath(entry.sourceFolderAbs, entry.mdName).slice(channelsDir.length);
    linkMap.set(normalizeDocKey(below.startsWith("/") ? below : `/${below}`), entry.id);
  }
  const groups = new Map<string | null, DocEntry[]>();
  for (const entry of entries) groups.set(entry.parentId, [...(groups.get(entry.parentId) ?? []), entry]);
  for (const group of groups.values()) group.sort((a, b) => collator.compare(a.base, b.base)).forEach((entry, index) => (entry.order = index + 1));

  const report: Omit<SliteImportReport, "reportDocId"> = {
    orgName: prepared.orgName,
    docsImported: 0,
    imagesCopied: 0,
    imagesBytes: 0,
    imagesTooLarge: 0,
    linksResolved: 0,
    unresolvedLinks: [],
    preservedAttachments: [],
    filesBytes: 0,
    datesFallback: [],
    warnings: [],
  };
  const progress = (phase: SliteProgress["phase"], processed: number) =>
    options.onProgress?.({ phase, totalDocs: entries.length, docsProcessed: processed, imagesCopied: report.imagesCopied, linksResolved: report.linksResolved, linksUnresolved: report.unresolvedLinks.length });
  progress("scanning", 0);
  progress("writing", 0);

  // Pages are written in batches while the next ones are made; a document's sub-pages come after it
  // in walk order, so its fate is known when they are made.
  const writer = new ImportedDocsWriter(workspaceId);
  const kept = new Set<string>();
  let topLevel = groups.get(null)?.length ?? 0;
  let processed = 0;
  // Each call to the back end is a round trip: files are read a batch a call, the next batch asked
  // for while this one is converted.
  const batches = new Map<number, Promise<(string | null)[]>>();
  const readBatch = (from: number) => {
    if (from >= entries.length || batches.has(from)) return;
    const paths = entries.slice(from, from + READ_BATCH).map((entry) => joinPath(entry.sourceFolderAbs, entry.mdName));
    const read = readTextFiles(paths)
      .then((answers) => paths.map((_path, index) => {
        const answer = answers[index];
        return answer && "text" in answer && typeof answer.text === "string" ? answer.text : null;
      }))
      // A refused batch is read file by file, so each file's fate is its own.
      .catch(() => Promise.all(paths.map((path) => readTextFile(path).catch(() => null))));
    batches.set(from, read);
  };
  for (const [index, entry] of entries.entries()) {
    const from = index - (index % READ_BATCH);
    readBatch(from);
    readBatch(from + READ_BATCH);
    const text = (await batches.get(from)!)[index - from] ?? null;
    if (index - from === READ_BATCH - 1) batches.delete(from);
    if (text === null) report.warnings.push(`Could not read ${entry.mdName}; skipped.`);
    if (text !== null) {
      const front = parseSliteFrontmatter(text);
      const title = front.title?.trim() || stripCollisionSuffix(entry.base).trim() || "Untitled";
      entry.title = title;
      let createdAt = parseTime(front.createdAt);
      if (createdAt === null) {
        createdAt = startedAt;
        report.datesFallback.push({ docTitle: title });
      }
      const updatedAt = parseTime(front.updatedAt) ?? createdAt;
      const rewritten = rewriteBody(stripLeadingH1(front.body), entry, linkMap);
      report.linksResolved += rewritten.resolved;
      for (const target of rewritten.unresolved) report.unresolvedLinks.push({ docTitle: title, target });
      for (const item of rewritten.media) if (item.kind === "file") report.preservedAttachments.push({ docTitle: title, name: item.originalName ?? lastPart(item.targetRel) });
      const { json } = markdownToJson(demoteDocLinkHeadings(preserveSvgPictures(rewritten.body)), null);
      const images = await ingestSliteImages(json, rewritten.media, entry.id, workspaceDir, title, report.warnings);
      report.imagesCopied += images.copied;
      report.imagesBytes += images.bytes;
      report.imagesTooLarge += images.tooLarge;
      report.filesBytes += await copySliteFiles(rewritten.media, entry.id, workspaceDir, title, report.warnings);
      // Storing pictures rewrites their nodes in the JSON, so the state is made from it afterwards.
      const crdtState = jsonToYDocState(json, markdownExtensions());
      // Sub-pages of a document that could not be read go to the top level, after the others.
      const orphan = entry.parentId !== null && !kept.has(entry.parentId);
      const order = orphan ? ++topLevel : entry.order;
      kept.add(entry.id);
      await writer.add({ id: entry.id, title, icon: null, crdtState, json, parentId: orphan ? null : entry.parentId, createdAt, updatedAt }, order);
    }
    processed++;
    if (processed % 5 === 0 || processed === entries.length) progress("writing", processed);
  }

  progress("finalizing", processed);
  report.docsImported = kept.size;
  const reportDocId = ulid();
  const now = (options.now ?? Date.now)();
  const reportState = markdownToYDocState(buildReportMarkdown(report, new Date(now)));
  await writer.add({ id: reportDocId, title: REPORT_TITLE, icon: null, crdtState: reportState, parentId: null, createdAt: now, updatedAt: now }, topLevel + 1);
  await writer.finish();
  progress("finalizing", processed);
  return { ...report, reportDocId };
}
