// The page side of copying shared pages into the user's own space: the tree to copy, each page's
// content rebuilt in a fresh document with links, mentions and pictures pointed at the copies,
// and the batch handed to the back end in one write.
import * as Y from "yjs";
import { ulid } from "ulid";
import { call } from "../commands/call";
import { attachmentUploadedHashes, copyFile, createDirAll, dataDir, docsList, docsLookup, getMeta, pathExists, removeDirAll, setMeta, type DocMetaRow } from "../commands";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";
import { searchTextFromState } from "../worker/compare";
import { currentUserId } from "../vault/authStore";
import { isWorkspaceGone } from "../vault/status";
import { CLOUD_SYNC_ENABLED, isSupabaseConfigured } from "../cloud/config";
import { isSyncPaused, supabase } from "../cloud/client";
import { classify, syncErrorOf } from "../cloud/errors";
import { host } from "../cloud/host";
import { ulidToUuid } from "../vault/cloudIds";
import { countsForPlan, noteDocsMade, showPlanDialog } from "../cloud/planGuards";
import { docsCheck, notePictureAdded, pictureCounted, picturesCheck } from "../cloud/planUsage";
import { CloudReadError, pulledUpdate, readCloudLog, readCloudPage } from "../cloud/pull";
import { retryImagesNow } from "../cloud/pictures";
import { queueDoc, syncActiveWorkspace } from "../cloud/pushQueue";
import { getLiveDoc } from "../vault/liveDocs";
import { localLanded } from "../vault/updateLog";
import { bringImageBytes, type BringJob, type BringResult } from "../pictures/cache";
import { pageContent } from "../vault/content";
import { useWorkspaces, visibleWorkspaces } from "../vault/workspaces";
import { isSharedSpace, sharedAccess, spaceOfDoc } from "../cloud/access";
import type { CopyOptions, CopyProgress, CopyResult } from "../vault/cloudPort";

export const SHARED_COPY_KEY = "shared-copy-journal";

export interface PictureMove {
  from: string;
  to: string;
  hash: string;
}

export interface Rewritten {
  state: Uint8Array;
  moves: PictureMove[];
  unreachable: number;
}

const HASH = /^[0-9a-f]{64}$/;
const PART = /^[A-Za-z0-9_-]+$/;
const FILE = /^[A-Za-z0-9_-][A-Za-z0-9_.-]*$/;
const WEB_PAGE = /\/(?:doc|d|page|p)\/(?:[^/?#]*-)?([0-9A-HJKMNP-TV-Z]{26})(?=$|[/?#])/i;

/** The page id an internal or web address points at, or null. */
export function parseDocLink(href: string): string | null {
  const internal = /^nuvel:\/\/doc\/([0-9A-Za-z]{26})(?:#.*)?$/.exec(href);
  if (internal) return internal[1].toUpperCase();
  const web = /^https?:\/\//i.test(href) ? WEB_PAGE.exec(href) : null;
  return web ? web[1].toUpperCase() : null;
}

function rewriteHref(href: string, ids: ReadonlyMap<string, string>): string {
  const old = parseDocLink(href);
  const next = old ? ids.get(old) : undefined;
  if (!old || !next) return href;
  const at = href.toUpperCase().indexOf(old);
  return at < 0 ? href : href.slice(0, at) + next + href.slice(at + old.length);
}

function copyMarks(marks: Record<string, unknown> | undefined, ids: ReadonlyMap<string, string>): Record<string, unknown> | undefined {
  if (!marks) return marks;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(marks)) {
    const link = (key === "link" || key.startsWith("link--")) && typeof value === "object" && value !== null && typeof (value as { href?: unknown }).href === "string";
    out[key] = link ? { ...(value as object), href: rewriteHref((value as { href: string }).href, ids) } : value;
  }
  return out;
}

class Rewriter {
  moves: PictureMove[] = [];
  unreachable = 0;
  constructor(
    private readonly page: string,
    private readonly ids: ReadonlyMap<string, string>,
  ) {}

  element(source: Y.XmlElement): Y.XmlElement {
    const copy = new Y.XmlElement(source.nodeName);
    const attrs = { ...source.getAttributes() } as Record<string, unknown>;
    if (source.nodeName === "mention" && typeof attrs.docId === "string" && this.ids.has(attrs.docId)) attrs.docId = this.ids.get(attrs.docId);
    if (source.nodeName === "image") this.image(attrs);
    for (const [key, value] of Object.entries(attrs)) if (value !== undefined) copy.setAttribute(key, value as string);
    const children = source
      .toArray()
      .filter((child) => child instanceof Y.XmlElement || child instanceof Y.XmlText)
      .map((child) => this.node(child as Y.XmlElement | Y.XmlText));
    copy.insert(0, children);
    return copy;
  }

  text(source: Y.XmlText): Y.XmlText {
    const copy = new Y.XmlText();
    const delta = source.toDelta() as { insert: unknown; attributes?: Record<string, unknown> }[];
    copy.applyDelta(
      delta.map((run) => ({
        insert: run.insert instanceof Y.XmlElement || run.insert instanceof Y.XmlText ? this.node(run.insert) : run.insert,
        ...(run.attributes ? { attributes: copyMarks(run.attributes, this.ids) } : {}),
      })),
    );
    for (const [key, value] of Object.entries(source.getAttributes())) if (value !== undefined) copy.setAttribute(key, value);
    return copy;
  }

  node(source: Y.XmlElement | Y.XmlText): Y.XmlElement | Y.XmlText {
    return source instanceof Y.XmlText ? this.text(source) : this.element(source);
  }

  private image(attrs: Record<string, unknown>): void {
    if (attrs.localOnly === "tooLarge") {
      this.unreachable += 1;
      return;
    }
    const rel = attrs.dataRel;
    const parts = typeof rel === "string" ? rel.split("/") : [];
    const fits =
      typeof attrs.hash === "string" &&
      HASH.test(attrs.hash) &&
      parts.length === 3 &&
      parts[0] === "attachments" &&
      PART.test(parts[1]) &&
      FILE.test(parts[2]) &&
      parts[2] !== ".." &&
      parts[1] !== this.page;
    if (!fits) {
      if (typeof rel === "string" && rel.startsWith("attachments/")) this.unreachable += 1;
      return;
    }
    const to = `attachments/${this.page}/${parts[2]}`;
    this.moves.push({ from: rel as string, to, hash: attrs.hash as string });
    if (attrs.src === rel) attrs.src = to;
    attrs.dataRel = to;
  }
}

/** The page's content in a fresh document for the copy with id `page`. */
export function rewriteState(state: Uint8Array, page: string, ids: ReadonlyMap<string, string>): Rewritten {
  const source = new Y.Doc();
  const target = new Y.Doc();
  try {
    Y.applyUpdate(source, state);
    const rewriter = new Rewriter(page, ids);
    const children = source
      .getXmlFragment("default")
      .toArray()
      .filter((child) => child instanceof Y.XmlElement || child instanceof Y.XmlText)
      .map((child) => rewriter.node(child as Y.XmlElement | Y.XmlText));
    target.transact(() => target.getXmlFragment("default").insert(0, children));
    return { state: Y.encodeStateAsUpdate(target), moves: rewriter.moves, unreachable: rewriter.unreachable };
  } finally {
    source.destroy();
    target.destroy();
  }
}

export interface TreePage {
  id: string;
  parentId: string | null;
  order: number;
}

/** The chosen page and its live sub-pages, breadth-first, children by order. */
export function walkTree<T extends TreePage>(pages: readonly T[], root: string): T[] {
  const byId = new Map(pages.map((page) => [page.id, page]));
  const start = byId.get(root);
  if (!start) return [];
  const children = new Map<string, T[]>();
  for (const page of pages) if (page.parentId) children.set(page.parentId, [...(children.get(page.parentId) ?? []), page]);
  const out: T[] = [];
  const seen = new Set<string>();
  const queue = [start];
  while (queue.length > 0) {
    const page = queue.shift()!;
    if (seen.has(page.id)) continue;
    seen.add(page.id);
    out.push(page);
    queue.push(...[...(children.get(page.id) ?? [])].sort((a, b) => a.order - b.order));
  }
  return out;
}

/** The root copy goes after every top-level page of the target. */
export const rootOrder = (topLevelOrders: readonly number[]): number => (topLevelOrders.length === 0 ? 1 : Math.max(...topLevelOrders) + 1);

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 32_768) text += String.fromCharCode(...bytes.subarray(at, at + 32_768));
  return btoa(text);
}

export interface CopyPage {
  id: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
  crdtState: Uint8Array;
  searchText: string | null;
}

export function docsCreateMany(input: { workspaceId: string; pages: readonly CopyPage[]; pictures: readonly { relPath: string; hash: string }[] }): Promise<number> {
  return call<number>("docs_create_many", {
    workspaceId: input.workspaceId,
    pages: input.pages.map((page) => ({
      id: page.id,
      parentId: page.parentId,
      title: page.title,
      icon: page.icon,
      iconSymbol: page.iconSymbol,
      order: page.order,
      crdtStateB64: toBase64(page.crdtState),
      bodyText: page.searchText,
      bodyTextV: page.searchText === null ? null : SEARCH_TEXT_VERSION,
      bodyFold: page.searchText === null ? null : foldForIndex(page.searchText),
      foldVersion: page.searchText === null ? null : SEARCH_FOLD_VERSION,
    })),
    pictures: input.pictures.map(({ relPath, hash }) => ({ relPath, hash })),
  });
}

// ---- the copy itself

export type { CopyOptions, CopyProgress, CopyResult };

/** A stop with an answer; anything else thrown becomes "failed". */
class CopyStop extends Error {
  constructor(readonly answer: CopyResult) {
    super(answer.result);
    this.name = "CopyStop";
  }
}

/** What the copy borrows from the page and picture code; tests put their own in place. */
export interface CopyDeps {
  readLocal(page: string): Promise<Uint8Array | null>;
  bring(job: BringJob): Promise<BringResult>;
  storageRefused(incomingBytes: number): Promise<boolean>;
}

const defaultDeps: CopyDeps = {
  async readLocal(page) {
    const answer = await pageContent().readDoc(page, false);
    return answer.status === "content" && answer.state ? answer.state : null;
  },
  bring: (job) => bringImageBytes(job, "background"),
  async storageRefused(incomingBytes) {
    const { checkImportFits, fetchStorageUsage } = await import("../markdown/importDoc");
    return checkImportFits(await fetchStorageUsage(), incomingBytes, { signedOut: false }).kind === "refused";
  },
};
let deps: CopyDeps = defaultDeps;
export function setCopyDepsForTests(next: Partial<CopyDeps> | null): void {
  deps = next === null ? defaultDeps : { ...defaultDeps, ...next };
}

/** The workspace a copy goes to: one of the user's visible own workspaces, never a shared space. */
export function copyTarget(workspaceId?: string | null): string | null {
  const state = useWorkspaces.getState();
  const candidates = visibleWorkspaces(state)
    .map((workspace) => workspace.id)
    .filter((id) => !isSharedSpace(id) && !isWorkspaceGone(id));
  if (workspaceId) return candidates.includes(workspaceId) ? workspaceId : null;
  for (const id of [state.activeId, state.lastOpenedId]) if (id && candidates.includes(id)) return id;
  return candidates[0] ?? null;
}

/** At most `limit` tasks over a shared list; after the first error no task takes a new item. */
export async function inPool<T>(items: readonly T[], limit: number, run: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const worker = async () => {
    while (failure === null && next < items.length) {
      const item = items[next++]!;
      try {
        await run(item);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  if (failure) throw (failure as { error: unknown }).error;
}

async function askRole(page: string): Promise<void> {
  let answer: { data: unknown; error: { message: string; code?: string } | null; status: number };
  try {
    answer = await supabase().rpc("page_role", { p_page: ulidToUuid(page) });
  } catch {
    throw new CopyStop({ result: "offline" });
  }
  if (answer.error) {
    const transient = classify(syncErrorOf(answer.error, answer.status)) === "transient";
    throw new CopyStop(transient ? { result: "offline" } : { result: "failed", message: answer.error.message });
  }
  if (answer.data === null || answer.data === undefined) throw new CopyStop({ result: "accessLost" });
}

const failedPage = (page: string, reason: string) => new CopyStop({ result: "failed", message: `page ${page}: ${reason}` });
const offlineStatus = (status: number | undefined) => status === undefined || status === 0 || status === 408 || status === 429 || status >= 500;

async function pageState(page: string): Promise<Uint8Array> {
  const live = getLiveDoc(page);
  if (live) return Y.encodeStateAsUpdate(live);
  const local = await deps.readLocal(page).catch(() => null);
  if (local) return local;
  let read: Awaited<ReturnType<typeof readCloudPage>>;
  try {
    read = await readCloudPage(page, readCloudLog);
  } catch (error) {
    const status = error instanceof CloudReadError ? error.status : undefined;
    if (offlineStatus(status)) throw new CopyStop({ result: "offline" });
    throw failedPage(page, `${error instanceof Error ? error.message : String(error)} (status ${status})`);
  }
  if (read.kind === "not-found") throw failedPage(page, "cloud doc not found");
  if (read.kind === "broken") throw failedPage(page, "cloud doc has no content");
  return (read.log && pulledUpdate(read.log)) ?? Y.encodeStateAsUpdate(new Y.Doc());
}

interface CopiedPage {
  source: DocMetaRow;
  state: Uint8Array;
  moves: PictureMove[];
  unreachable: number;
}

interface Journal {
  base: string;
  target: string;
  ids: string[];
}

async function copyOnce(page: string, options: CopyOptions): Promise<CopyResult> {
  const progress = options.onProgress ?? (() => {});
  // 1. Preconditions.
  const uid = currentUserId();
  const space = spaceOfDoc(page);
  const access = sharedAccess(page);
  const target = copyTarget(options.workspaceId ?? null);
  if (!uid || !isSupabaseConfigured() || !CLOUD_SYNC_ENABLED || isSyncPaused() || space === null || access === null || access === "none" || target === null) {
    return { result: "unavailable" };
  }
  await askRole(page);

  // 3. The tree.
  const walked = walkTree(await docsList(space), page);
  if (walked.length === 0) return { result: "accessLost" };
  const counts = countsForPlan(target);
  if (counts && !(await docsCheck(walked.length)).ok) {
    showPlanDialog({ kind: "docRefusal" });
    return { result: "overLimit", limit: "docs" };
  }
  const ids = new Map(walked.map((row) => [row.id, ulid()]));

  // 6. Read and rewrite, in walk order, four at a time.
  const copied: CopiedPage[] = [];
  let read = 0;
  try {
    await inPool(walked, 4, async (source) => {
      const rewritten = rewriteState(await pageState(source.id), ids.get(source.id)!, ids);
      copied.push({ source, ...rewritten });
      read += 1;
      progress({ phase: "reading", done: read, total: walked.length });
    });
  } catch (error) {
    // Lost access reads as a failed page; say which it was.
    if (error instanceof CopyStop && error.answer.result === "failed") await askRole(page);
    throw error;
  }

  // 7. Pictures: every move, and one representative per hash.
  const moves = copied.flatMap((one) => one.moves);
  const representatives = new Map<string, PictureMove>();
  for (const move of moves) if (!representatives.has(move.hash)) representatives.set(move.hash, move);
  const unreachable = copied.reduce((sum, one) => sum + one.unreachable, 0);

  // 8. Stage the picture files under a journal.
  const base = (await dataDir()).replace(/[/\\]+$/, "");
  const journal: Journal = { base, target, ids: [...ids.values()] };
  await setMeta(SHARED_COPY_KEY, JSON.stringify(journal));
  try {
    const sourceDir = `${base}/workspaces/${space}`;
    const targetDir = `${base}/workspaces/${target}`;
    const missingHashes = new Set<string>();
    let brought = 0;
    await inPool([...representatives.values()], 4, async (move) => {
      const answer = await deps.bring({ workspaceDir: sourceDir, relPath: move.from, hash: move.hash, uid });
      if (answer.kind === "failed") {
        if (answer.reason === "transient") throw new CopyStop({ result: "offline" });
        missingHashes.add(move.hash);
      }
      brought += 1;
      progress({ phase: "pictures", done: brought, total: representatives.size });
    });
    const sizes = new Map<string, number>();
    const done: PictureMove[] = [];
    await inPool(moves, 4, async (move) => {
      if (missingHashes.has(move.hash)) return;
      const own = `${sourceDir}/${move.from}`;
      const shared = `${sourceDir}/${representatives.get(move.hash)!.from}`;
      const from = (await pathExists(own)) ? own : (await pathExists(shared)) ? shared : null;
      if (from === null) return;
      const to = `${targetDir}/${move.to}`;
      await createDirAll(to.slice(0, to.lastIndexOf("/")));
      const bytes = await copyFile(from, to);
      if (!sizes.has(move.hash)) sizes.set(move.hash, bytes);
      done.push(move);
    });
    const picturesMissing = unreachable + (moves.length - done.length);

    // 9. Room for the new pictures and the content.
    const newHashes = new Map<string, number>();
    if (counts) {
      const uploaded = new Set(await attachmentUploadedHashes().catch(() => [] as string[]));
      for (const move of done) {
        if (!pictureCounted(move.hash) && !uploaded.has(move.hash)) newHashes.set(move.hash, sizes.get(move.hash) ?? 0);
      }
      const pictureBytes = [...newHashes.values()].reduce((sum, bytes) => sum + bytes, 0);
      if (pictureBytes > 0 && !(await picturesCheck(pictureBytes)).ok) throw new CopyStop({ result: "overLimit", limit: "pictures" });
      const stateBytes = copied.reduce((sum, one) => sum + one.state.byteLength, 0);
      if (await deps.storageRefused(stateBytes + pictureBytes)) throw new CopyStop({ result: "overLimit", limit: "storage" });
    }

    // 10. The pages, in walk order.
    progress({ phase: "writing", done: 0, total: walked.length });
    const byId = new Map(copied.map((one) => [one.source.id, one]));
    const topLevel = (await docsList(target)).filter((row) => row.parentId === null).map((row) => row.order);
    const pages: CopyPage[] = walked.map((source, index) => {
      const one = byId.get(source.id)!;
      let searchText: string | null;
      try {
        searchText = searchTextFromState(one.state);
      } catch {
        searchText = null;
      }
      return {
        id: ids.get(source.id)!,
        parentId: index === 0 || source.parentId === null ? null : (ids.get(source.parentId) ?? null),
        title: source.title,
        icon: source.icon,
        iconSymbol: source.iconSymbol ?? null,
        order: index === 0 ? rootOrder(topLevel) : source.order,
        crdtState: one.state,
        searchText,
      };
    });

    // 11. Nothing changed under us.
    await askRole(page);
    if (currentUserId() !== uid) throw new CopyStop({ result: "unavailable" });
    if (copyTarget(target) !== target) throw new CopyStop({ result: "failed", message: "the workspace is no longer here" });

    await docsCreateMany({ workspaceId: target, pages, pictures: done.map((move) => ({ relPath: move.to, hash: move.hash })) });
    await setMeta(SHARED_COPY_KEY, "").catch((error) => console.warn("[copy to mine] could not clear the journal:", error));
    progress({ phase: "writing", done: walked.length, total: walked.length });

    // 13. Tell the plan, the sender and the queues.
    const newIds = pages.map((one) => one.id);
    await noteDocsMade(target, newIds);
    if (counts) for (const [hash, bytes] of newHashes) notePictureAdded(hash, bytes);
    for (const id of newIds) localLanded(id);
    if (host().openWorkspaceId() === target) {
      await host().reloadDocuments();
      void syncActiveWorkspace().catch(() => {});
    }
    for (const id of newIds) void queueDoc(id, target);
    retryImagesNow();
    return { result: "done", rootCopyId: newIds[0]!, workspaceId: target, pages: pages.length, pictures: new Set(done.map((move) => move.hash)).size, picturesMissing };
  } catch (error) {
    await finishSharedCopy().catch((failure) => console.warn("[copy to mine] cleaning the stopped copy failed:", failure));
    throw error;
  }
}

const running = new Map<string, Promise<CopyResult>>();

/** Copies a shared page and its live sub-pages into one of the user's own workspaces. Never throws;
 * a second call for the same page while one runs shares its answer. */
export function duplicateSharedToMine(page: string, options: CopyOptions = {}): Promise<CopyResult> {
  const pending = running.get(page);
  if (pending) return pending;
  const run = copyOnce(page, options)
    .catch((error): CopyResult => (error instanceof CopyStop ? error.answer : { result: "failed", message: error instanceof Error ? error.message : String(error) }))
    .finally(() => running.delete(page));
  running.set(page, run);
  return run;
}

/** Removes the picture folders a stopped copy staged for pages that were never written. */
export async function finishSharedCopy(): Promise<void> {
  const text = await getMeta(SHARED_COPY_KEY);
  if (!text) return;
  let journal: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "object" && parsed !== null) journal = parsed as Record<string, unknown>;
  } catch {
    journal = null;
  }
  if (!journal || typeof journal.base !== "string" || typeof journal.target !== "string" || !Array.isArray(journal.ids)) {
    await setMeta(SHARED_COPY_KEY, "");
    return;
  }
  const ids = journal.ids.filter((id): id is string => typeof id === "string");
  let found = new Set<string>();
  try {
    found = new Set((await docsLookup(ids)).map((row) => row.id));
  } catch {
    found = new Set();
  }
  for (const id of ids) {
    if (found.has(id)) continue;
    try {
      await removeDirAll(`${journal.base}/workspaces/${journal.target}/attachments/${id}`);
    } catch (error) {
      console.warn("[copy to mine] could not remove a staged folder:", error);
    }
  }
  await setMeta(SHARED_COPY_KEY, "");
}
