// A whole backup archive of the notes service Slite in as a new workspace: folders become the page
// tree, pictures are stored, links between documents become page links, other files are kept.
import type { JSONContent } from "@tiptap/core";
import { ulid } from "ulid";
import { create } from "zustand";
import { createDirAll, dataDir, extractZip, imageKind, importAttachment, listDirEntries, pathExists, READ_TEXT_FILES_MAX, readTextFile, readTextFiles, removeDirAll } from "../commands";
import { useVault } from "../vault/vault";
import { forEachImageNode, jsonToYDocState, markdownExtensions, markdownToYDocState } from "./docState";
import { randomUint32 } from "./randomPool";
import { importablePictureKind, takePictureIn } from "./importDoc";
import { ImportedDocsWriter } from "./pages";
import type { ImportedText } from "./importedText";
import { NoteConverter, type ConvertedNote } from "./sliteConvert";
import { FILE_DIR, isMarkdownName, joinPath, lastPart, normalizeDocKey, parseSliteFrontmatter, stripCollisionSuffix, type MediaItem } from "./sliteNotes";

export {
  demoteDocLinkHeadings,
  escapesFolder,
  FILE_DIR,
  FILE_MARKER_SCHEME,
  joinPath,
  normalizeDocKey,
  parseSliteFrontmatter,
  rewriteBody,
  sanitizeAttachmentName,
  stripCollisionSuffix,
  stripLeadingH1,
  UNRESOLVED_DOC_REF,
  type MediaItem,
  type RewriteResult,
} from "./sliteNotes";

export const DEFAULT_ORG_NAME = "Imported Workspace";
export const REPORT_TITLE = "Slite Import Report";
export const NOT_A_BACKUP = "This doesn't look like a Slite backup — no channels/ folder was found in the zip.";
export const REPORT_LIST_MAX = 100;
/** Files read by one call to the back end. */
const READ_BATCH = Math.min(32, READ_TEXT_FILES_MAX);
/** Notes read and converted ahead of the one being written. */
const CONVERT_AHEAD = 64;
// Each change of the count draws a frame, whose painting takes the processor from the conversion:
// the count moves ten times a second.
const PROGRESS_MS = 100;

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

// Page ids drawn from the pool: the default draws from the system once per character.
const newId = () => ulid(undefined, () => randomUint32() / 2 ** 32);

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

// The walk made to count the documents, taken by the import that follows so it is not made twice.
const walked = new WeakMap<SlitePrepared, Promise<DocEntry[]>>();

export async function countSliteDocs(prepared: SlitePrepared): Promise<number> {
  const walk = walkBackup(prepared.backupRoot);
  walked.set(prepared, walk);
  walk.catch(() => walked.delete(prepared));
  return (await walk).length + 1;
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

  const counted = walked.get(prepared);
  walked.delete(prepared);
  const entries = await (counted ?? walkBackup(prepared.backupRoot));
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
  let progressShownAt = performance.now();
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
  // Notes are read and converted ahead of the one being written, between frames on the page;
  // what lands in the report and the store still goes in walk order.
  const converter = new NoteConverter(linkMap);
  const ahead = new Map<number, Promise<{ text: string | null; front?: ReturnType<typeof parseSliteFrontmatter>; title?: string; converted?: ConvertedNote }>>();
  const convertAhead = (index: number) => {
    const entry = entries[index];
    if (!entry || ahead.has(index)) return;
    const from = index - (index % READ_BATCH);
    readBatch(from);
    readBatch(from + READ_BATCH);
    const converted = batches.get(from)!.then(async (texts) => {
      const text = texts[index - from] ?? null;
      if (text === null) return { text };
      const front = parseSliteFrontmatter(text);
      const title = front.title?.trim() || stripCollisionSuffix(entry.base).trim() || "Untitled";
      return { text, front, title, converted: await converter.convert({ id: entry.id, sourceFolderAbs: entry.sourceFolderAbs, title, body: front.body }) };
    });
    // Awaited in turn below; one left behind by a failure is not an unhandled one.
    converted.catch(() => {});
    ahead.set(index, converted);
    if (index - from === READ_BATCH - 1) batches.delete(from);
  };
  try {
    for (const [index, entry] of entries.entries()) {
      for (let next = index; next < Math.min(entries.length, index + CONVERT_AHEAD); next++) convertAhead(next);
      const { text, front, title, converted } = await ahead.get(index)!;
      ahead.delete(index);
      if (text === null) report.warnings.push(`Could not read ${entry.mdName}; skipped.`);
      if (text !== null && front && title && converted) {
        entry.title = title;
        let createdAt = parseTime(front.createdAt);
        if (createdAt === null) {
          createdAt = startedAt;
          report.datesFallback.push({ docTitle: title });
        }
        const updatedAt = parseTime(front.updatedAt) ?? createdAt;
        const { rewritten } = converted;
        report.linksResolved += rewritten.resolved;
        for (const target of rewritten.unresolved) report.unresolvedLinks.push({ docTitle: title, target });
        for (const item of rewritten.media) if (item.kind === "file") report.preservedAttachments.push({ docTitle: title, name: item.originalName ?? lastPart(item.targetRel) });
        let page: { crdtState: Uint8Array; json?: JSONContent; text?: ImportedText };
        if (converted.json) {
          const json = converted.json;
          const images = await ingestSliteImages(json, rewritten.media, entry.id, workspaceDir, title, report.warnings);
          report.imagesCopied += images.copied;
          report.imagesBytes += images.bytes;
          report.imagesTooLarge += images.tooLarge;
          // Storing pictures rewrites their nodes in the JSON, so the state is made from it afterwards.
          page = { crdtState: jsonToYDocState(json, markdownExtensions()), json };
        } else {
          page = { crdtState: converted.state!, text: converted.text! };
        }
        report.filesBytes += await copySliteFiles(rewritten.media, entry.id, workspaceDir, title, report.warnings);
        // Sub-pages of a document that could not be read go to the top level, after the others.
        const orphan = entry.parentId !== null && !kept.has(entry.parentId);
        const order = orphan ? ++topLevel : entry.order;
        kept.add(entry.id);
        await writer.add({ id: entry.id, title, icon: null, ...page, parentId: orphan ? null : entry.parentId, createdAt, updatedAt }, order);
      }
      processed++;
      const at = performance.now();
      if (at - progressShownAt >= PROGRESS_MS || processed === entries.length) {
        progressShownAt = at;
        progress("writing", processed);
      }
    }
  } finally {
    converter.close();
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
