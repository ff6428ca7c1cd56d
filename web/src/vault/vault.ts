// The store of the open workspace: its pages and tree, the selected page and its content,
// navigation, the sidebar layout and the toast. Every page operation is an action here.
import { create } from "zustand";
import { ulid } from "ulid";
import type { VaultStatus } from "./status";
import {
  dataDir,
  docsCreate,
  docsListColumns,
  docsListTrashedColumns,
  docsSaveMeta,
  docsSaveMetaMany,
  docsSetDeletedMany,
  type DocColumns,
  type DocMetaRow,
} from "../commands";
import { errorText } from "../shell";
import { registerFlush, trackSave } from "./saveRegistry";
import { stampOpened } from "./openStamps";
import { onLanded } from "./updateLog";
import { isWorkspaceGone } from "./status";
import { picturePort } from "./picturePort";
import { nextOrder, nodesFromColumns, PageForest, planMove, type DocNode, type DocTreeNode, type PageChange } from "./pageTree";
import { clampSidebarWidth, SIDEBAR_DEFAULT_WIDTH, type Prefs } from "./settings";
import { bytesToBase64, emptyPageState, pageContent, type ReadAnswer } from "./content";
import { debounce } from "./debounce";
import { isPageId, isWorkspaceId, RefusedIdError } from "./ids";
import { readWorkspaceState, writeWorkspaceState, type WorkspaceState } from "./workspaceState";
import { isTreePulled, treeIsLocal, useWorkspaceLoader } from "./loader";
import { currentUserId } from "./authStore";
import {
  duplicateSharedToMine,
  fetchDocContent,
  isSyncPaused,
  madeInSpace,
  mayMoveOrTrash,
  mayWrite,
  sharedAccess,
  useViewOnly,
  VIEW_ONLY_NUDGE,
  type CopyOptions,
  type CopyResult,
  type FetchResult,
} from "./cloudPort";
import { dropGoneDocs, leftGoneOpenDoc, markWorkspaceGone } from "./gone";
import { autoEmptyLocalTrash, trashFromColumns } from "./trash";
import { markOpen } from "./openMarks";
import { localCopy } from "./localCopy";
import { useStartSettled } from "../kit/later";

export type { DocNode, DocTreeNode } from "./pageTree";
export { buildTree } from "./pageTree";
export { debounce } from "./debounce";

export const MRU_MAX = 50;
export const NAV_HISTORY_MAX = 100;
export const PREFETCH_TTL_MS = 5000;
export const WORKSPACE_STATE_DELAY_MS = 400;
export const MAX_TRASHED_PARENTS = 64;
export const DEFAULT_TITLE = "Untitled";

export type ToastStatus = "success" | "info" | "warning" | "error";
export interface ToastInput {
  title?: string;
  description?: string;
  status?: ToastStatus;
  durationMs?: number;
}
export interface ToastRecord extends ToastInput {
  nonce: number;
  key: number;
}

export interface LoadedDoc {
  meta: DocNode;
  /** The whole page as one version-1 Yjs update. */
  ydocState: Uint8Array;
  /** The read that produced it already holds the page. */
  held: boolean;
  /** The read's `landed` count, for the live document built from it. */
  landed?: number;
}

export interface FetchStatus {
  docId: string;
  phase: "fetching" | "paused" | "gone" | "error";
  transient: boolean;
}

export interface TrashedDoc {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  parentId: string | null;
}

export type DeleteMode = "subtree" | "reparent";

export type OfflineDownloadStatus = "downloading" | "completed";
export const COMPLETED_MARK_MS = 5000;

interface VaultState {
  activeWorkspaceId: string | null;
  workspaceDir: string | null;
  documents: DocNode[];
  /** The top-level pages of the tree (`pagesOf` answers the whole tree with its indexes). */
  tree: DocTreeNode[];
  selectedId: string | null;
  loadedDoc: LoadedDoc | null;
  pendingDownload: DocNode | null;
  fetchStatus: FetchStatus | null;
  externallyDeletedId: string | null;
  goneOpenDocId: string | null;
  goneWorkspaceId: string | null;
  trashTick: number;
  status: VaultStatus;
  error: string | null;
  findOpen: boolean;
  findQuery: string;
  searchOpen: boolean;
  trashOpen: boolean;
  historyOpen: boolean;
  infoOpen: boolean;
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  confirmExternalLinks: boolean;
  expandedIds: ReadonlySet<string>;
  mruIds: string[];
  canGoBack: boolean;
  canGoForward: boolean;
  navTick: number;
  navOpen: string | null;
  pendingAnchor: string | null;
  toast: ToastRecord | null;
  titleFocusFor: string | null;
  migrationProgress: { done: number; total: number } | null;
  /** Pages being downloaded to be kept offline, or whose download just finished. */
  offlineDownloads: ReadonlyMap<string, OfflineDownloadStatus>;

  loadWorkspace(workspaceId: string): Promise<void>;
  closeVault(): void;
  setOfflineDownloadStatus(ids: string | readonly string[], status: OfflineDownloadStatus | null): void;
  reloadDocuments(): Promise<void>;
  selectDoc(id: string | null, anchor?: string | null, via?: string): Promise<void>;
  prefetchDoc(id: string): Promise<void>;
  /** Starts the cloud fetch of the selected page again. */
  retryFetch(): Promise<void>;
  /** Pages deleted on another device; answers the ids dropped here. */
  dropGoneDocs(ids: string[]): Promise<string[]>;
  /** The open workspace was deleted on another device: it turns read-only. */
  markWorkspaceGone(workspaceId: string): Promise<void>;
  /** Deletes trash older than 30 days in a local workspace; answers how many pages went. */
  autoEmptyLocalTrash(): Promise<number>;
  createChildDoc(parentId: string | null, options?: { auto?: boolean }): Promise<string | null>;
  moveDoc(id: string, parentId: string | null, beforeId: string | null): Promise<void>;
  renameDoc(id: string, title: string): Promise<void>;
  saveTitle(id: string, title: string): Promise<void>;
  setDocIcon(id: string, icon: string | null): Promise<void>;
  setDocSymbol(id: string, symbol: string): Promise<void>;
  saveDocIcon(id: string, fields: { icon: string | null; iconSymbol: string | null }): Promise<void>;
  deleteDoc(id: string, mode: DeleteMode): Promise<void>;
  restoreDoc(id: string): Promise<void>;
  /** Restores the pages in turn, as `restoreDoc` one after another would, in one write. */
  restoreDocs(ids: readonly string[]): Promise<void>;
  /** Copies a shared page and its sub-pages into an own workspace (the copy's code loads on first use). */
  duplicateSharedToMine(id: string, options?: CopyOptions): Promise<CopyResult>;
  loadTrash(): Promise<TrashedDoc[]>;
  setExternallyDeleted(id: string | null): void;
  refreshOpenDocMeta(): void;
  openFind(query?: string): void;
  setFindQuery(query: string): void;
  closeFind(): void;
  setTrashOpen(open: boolean): void;
  openSearch(): void;
  closeSearch(): void;
  openHistory(): void;
  closeHistory(): void;
  openInfo(): void;
  closeInfo(): void;
  setSidebarCollapsed(collapsed: boolean): void;
  setSidebarWidth(width: number, save?: boolean): void;
  setConfirmExternalLinks(confirm: boolean): void;
  toggleExpanded(id: string): void;
  expandOne(id: string): void;
  revealDoc(id: string): void;
  noteRecentDoc(id: string): void;
  goBack(): void;
  goForward(): void;
  showToast(toast: ToastInput | string, durationMs?: number, options?: { steady?: boolean }): void;
  dismissToast(): void;
  focusTitleOnOpen(id: string | null): void;
  clearPendingAnchor(): void;
}

export const toDocNode = (row: DocMetaRow): DocNode => ({
  id: row.id,
  title: row.title,
  icon: row.icon,
  iconSymbol: row.iconSymbol,
  parent_id: row.parentId,
  order: row.order,
  onlineOnly: row.onlineOnly,
  offlineAvailable: row.offlineAvailable,
});

// ---- Layout preferences, kept in the settings file by the workspaces store.
type LayoutPrefs = Pick<Prefs, "sidebarCollapsed" | "sidebarWidth" | "confirmExternalLinks">;
type LayoutPrefSaver = <K extends keyof LayoutPrefs>(key: K, value: Prefs[K]) => void;
let saveLayoutPref: LayoutPrefSaver | null = null;

export function onLayoutPrefsChange(save: LayoutPrefSaver | null): void {
  saveLayoutPref = save;
}

export function applyLayoutPrefs(prefs: Partial<LayoutPrefs>): void {
  useVault.setState({
    sidebarWidth: clampSidebarWidth(prefs.sidebarWidth ?? SIDEBAR_DEFAULT_WIDTH),
    sidebarCollapsed: prefs.sidebarCollapsed === true,
    confirmExternalLinks: prefs.confirmExternalLinks !== false,
  });
}

// ---- What the cloud learns of page changes. Inert until the application root installs the
// cloud's pieces, and those do nothing while nobody is signed in.
export interface VaultCloudHooks {
  /** A page's row changed here (made, renamed, re-iconed, moved, restored). */
  queueDoc(id: string, workspaceId: string): void;
  /** Pages went to the Trash here. */
  queueDeleted(ids: string[], workspaceId: string): void;
  /** A workspace finished loading in the page view. */
  workspaceOpened(workspaceId: string): void;
  /** A page fetched from the cloud is open: bring its pictures as each one arrives. */
  streamDocImages(id: string): void;
  /** A page opened with content here: bring any of its pictures missing from this computer. */
  verifyDocImages(id: string, state: Uint8Array): void;
  /** Whether the account's plan takes `n` more pages in the workspace (it says why when not). */
  mayMakeDocs(workspaceId: string, n: number): Promise<boolean>;
  /** Pages were made here: the plan's figures count them before the cloud does. */
  docsMade(workspaceId: string, ids: string[]): void;
}
const INERT_HOOKS: VaultCloudHooks = {
  mayMakeDocs: async () => true,
  docsMade: () => {},
  queueDoc: () => {},
  queueDeleted: () => {},
  workspaceOpened: () => {},
  streamDocImages: () => {},
  verifyDocImages: () => {},
};
let cloudHooks: VaultCloudHooks = INERT_HOOKS;

export function setVaultCloudHooks(hooks: Partial<VaultCloudHooks> | null): void {
  cloudHooks = hooks === null ? INERT_HOOKS : { ...INERT_HOOKS, ...hooks };
}

/** Whether the open page must not be edited: its workspace was deleted elsewhere, the page was,
 * or it is a shared page this account may only view. */
export function useDocReadOnly(id: string | null | undefined): boolean {
  const gone = useVault(
    (state) => (state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId) || (!!id && state.goneOpenDocId === id),
  );
  const viewOnly = useViewOnly(id);
  return gone || viewOnly;
}

// ---- Module state beside the store.
interface Prefetched {
  state: Uint8Array;
  at: number;
  landed?: number;
}
const prefetched = new Map<string, Prefetched>();
const prefetching = new Set<string>();
const generations = new Map<string, number>();
const downloadMarks = new Map<string, symbol>();
const navHistories = new Map<string, { stack: string[]; pointer: number }>();
let loadToken = 0;
let fetchToken = 0;
// The last open page's content, asked beside the tree while a workspace opens; held until opened.
// `answered`: its answer, once the workspace's load has waited for it.
let reopenRead: { id: string; answer: Promise<ReadAnswer>; answered?: ReadAnswer } | null = null;

/** Gives back the hold of a last-open read nobody took (the page left the tree, the load failed). */
function dropReopenRead(read = reopenRead): void {
  if (!read || read !== reopenRead) return;
  reopenRead = null;
  void read.answer.then((answer) => (answer.status === "content" ? pageContent().releaseDoc(read.id) : undefined)).catch(() => {});
}

// The saved state of the workspace the start chain is about to open, asked while its journals run;
// `state` once it has answered.
interface StateAsked {
  workspaceId: string;
  saved: Promise<WorkspaceState>;
  state?: WorkspaceState;
}
let askedEarly: StateAsked | null = null;

/** Asks the last open workspace's saved state now; its next `loadWorkspace` takes the answer. */
export function askWorkspaceEarly(workspaceId: string): void {
  if (askedEarly || !isWorkspaceId(workspaceId)) return;
  const asked: StateAsked = { workspaceId, saved: readWorkspaceState(workspaceId) };
  void asked.saved.then((state) => (asked.state = state));
  askedEarly = asked;
}

// The page list of the workspace this start will most likely open, asked as the page starts: at
// 50,000 pages its transfer alone takes a tenth of a second. The workspace is the one the last
// start opened, as the page noted it where its first script can read it.
const LIST_EARLY_KEY = "nuvel.listEarly";
let listedEarly: { workspaceId: string; listed: Promise<PagesListed> } | null = null;

/** A workspace's page list as it came, and its tree. */
interface PagesListed {
  documents: DocNode[];
  pages: PageForest;
}

function pagesListed(columns: DocColumns): PagesListed {
  const documents = nodesFromColumns(columns);
  return { documents, pages: PageForest.build(documents) };
}

/** Asks the noted workspace's page list now; its first `loadWorkspace` takes the answer. */
export function askListEarly(): void {
  const workspaceId = localCopy()?.getItem(LIST_EARLY_KEY) ?? null;
  if (listedEarly || !workspaceId || !isWorkspaceId(workspaceId)) return;
  // The tree is built in a task of its own once the list is in, not in the one that parsed it.
  const listed = docsListColumns(workspaceId).then(async (columns) => {
    await new Promise((nextTask) => setTimeout(nextTask));
    return pagesListed(columns);
  });
  listed.catch(() => {});
  listedEarly = { workspaceId, listed };
}

/** Notes the workspace whose list the next start asks early; null: none. */
export function noteListEarly(workspaceId: string | null): void {
  try {
    if (workspaceId) localCopy()?.setItem(LIST_EARLY_KEY, workspaceId);
    else localCopy()?.removeItem(LIST_EARLY_KEY);
  } catch {
    // Without the note the list is asked when the workspace opens.
  }
}

/** The list asked early may no longer be the store's (pages changed since): the load asks again. */
export function dropListEarly(): void {
  listedEarly = null;
}

/** Runs `then` once the start has settled: a look at every page waits until the first page is drawn. */
function whenStarted(then: () => void): void {
  if (useStartSettled.getState().settled) return then();
  const stop = useStartSettled.subscribe((state) => {
    if (!state.settled) return;
    stop();
    then();
  });
}

function warnRefusedIds(documents: readonly DocNode[]): void {
  const refused = documents.filter((doc) => !isPageId(doc.id));
  if (refused.length) {
    console.warn(
      `[vault] ${refused.length} page(s) have ids the store refuses; they are shown but can't be changed:`,
      refused.map((doc) => doc.id).join(", "),
    );
  }
}

let landedWatched = false;

/** From the first workspace load on, a landed update makes a page's prefetched copy stale. */
function watchLanded(): void {
  if (landedWatched) return;
  landedWatched = true;
  onLanded((id) => forgetPrefetch(id));
}
let stateSavingOn = false;
let toastNonce = 0;

/** A change to a page makes its prefetched copy stale. */
export function forgetPrefetch(id: string): void {
  prefetched.delete(id);
  generations.set(id, (generations.get(id) ?? 0) + 1);
}

/** The data folder's workspace folder, without trailing slashes. */
async function workspaceFolder(workspaceId: string): Promise<string> {
  return `${(await dataDir()).replace(/\/+$/, "")}/workspaces/${workspaceId}`;
}

const EMPTY_SET: ReadonlySet<string> = new Set();
/** The tree handle made for each page list the store held; each change of the pages makes a new one. */
const forests = new WeakMap<readonly DocNode[], PageForest>();

/**
 * The tree of the store's page list, with its indexes: the one made with the list, or one built
 * for a list put in the store from outside (tests set it directly). A stable answer for selectors.
 */
export function pagesOf(state: Pick<VaultState, "documents">): PageForest {
  const made = forests.get(state.documents);
  if (made) return made;
  const pages = PageForest.build(state.documents);
  forests.set(state.documents, pages);
  return pages;
}

/**
 * A page of the open list by id, from the tree's index of the list's rows, which a change of the
 * pages updates at its own cost: views ask on every store change.
 */
export function docOf(state: Pick<VaultState, "documents">, id: string | null | undefined): DocNode | undefined {
  if (!id) return undefined;
  return pagesOf(state).row(id);
}

type PageDetails = Pick<DocNode, "title" | "icon" | "iconSymbol">;
const DETAIL_FIELDS = ["title", "icon", "iconSymbol"] as const;
/** Details the user gave a page that the store has not taken yet, by page id. */
const unsavedDetails = new Map<string, Partial<PageDetails>>();

const isStoreSaveError = (error: unknown) => /^\[[a-z-]+\] /.test(errorText(error));

function initialState() {
  return {
    activeWorkspaceId: null,
    workspaceDir: null,
    documents: [],
    tree: [],
    selectedId: null,
    loadedDoc: null,
    pendingDownload: null,
    fetchStatus: null,
    externallyDeletedId: null,
    goneOpenDocId: null,
    goneWorkspaceId: null,
    trashTick: 0,
    status: "idle" as VaultStatus,
    error: null,
    findOpen: false,
    findQuery: "",
    searchOpen: false,
    trashOpen: false,
    historyOpen: false,
    infoOpen: false,
    expandedIds: EMPTY_SET,
    mruIds: [],
    canGoBack: false,
    canGoForward: false,
    navTick: 0,
    navOpen: null,
    pendingAnchor: null,
    toast: null,
    titleFocusFor: null,
    migrationProgress: null,
    offlineDownloads: new Map<string, OfflineDownloadStatus>(),
  } satisfies Partial<VaultState>;
}

export const useVault = create<VaultState>()((set, get) => {
  const readOnly = () => {
    const state = get();
    return state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId;
  };
  const stillOpen = (workspaceId: string) => get().activeWorkspaceId === workspaceId;
  /** A shared page this account may only view is never written; the user is told once per try. */
  const refusedView = (allowed: boolean) => {
    if (!allowed) get().showToast(VIEW_ONLY_NUDGE);
    return !allowed;
  };

  /** Pages the back end would refuse are shown, but a write to one is reported instead of sent. */
  const checkPage = (id: string) => {
    if (!isPageId(id)) throw new RefusedIdError(id, "page");
  };

  /** A page list come whole (a workspace opened, the list read again): its tree built anew. */
  const withDocuments = (documents: DocNode[]) => withPages(documents, PageForest.build(documents));
  const withPages = (documents: DocNode[], pages: PageForest) => {
    forests.set(documents, pages);
    return { documents, tree: pages.roots };
  };
  /** The page list after the user's own change, its tree changed in place. */
  const withChange = (documents: DocNode[], change: PageChange) => withPages(documents, pagesOf(get()).apply(change, documents));

  const recomputeNav = () => {
    const { activeWorkspaceId } = get();
    const live = pagesOf(get());
    const history = activeWorkspaceId ? navHistories.get(activeWorkspaceId) : undefined;
    if (!history) return set({ canGoBack: false, canGoForward: false });
    const before = history.stack.slice(0, history.pointer).some((id) => live.has(id));
    const after = history.stack.slice(history.pointer + 1).some((id) => live.has(id));
    if (before !== get().canGoBack || after !== get().canGoForward) set({ canGoBack: before, canGoForward: after });
  };

  const recordNav = (id: string) => {
    const workspaceId = get().activeWorkspaceId;
    if (!workspaceId) return;
    const history = navHistories.get(workspaceId) ?? { stack: [], pointer: -1 };
    if (history.stack[history.pointer] !== id) {
      history.stack = history.stack.slice(0, history.pointer + 1);
      history.stack.push(id);
      if (history.stack.length > NAV_HISTORY_MAX) history.stack.shift();
      history.pointer = history.stack.length - 1;
    }
    navHistories.set(workspaceId, history);
    recomputeNav();
  };

  const step = (direction: -1 | 1) => {
    const workspaceId = get().activeWorkspaceId;
    const history = workspaceId ? navHistories.get(workspaceId) : undefined;
    if (!history) return;
    const live = pagesOf(get());
    for (let index = history.pointer + direction; index >= 0 && index < history.stack.length; index += direction) {
      const id = history.stack[index]!;
      if (!live.has(id)) continue;
      history.pointer = index;
      recomputeNav();
      void get().selectDoc(id, null, "history");
      return;
    }
  };

  /** Writes a page's details as the store holds them, with `change` applied. */
  // Every row write carries the page's details that are still unsaved, so a move or a second
  // detail written meanwhile never puts an older title or icon back.
  const saveMeta = async (node: DocNode) => {
    checkPage(node.id);
    const row = { ...node, ...unsavedDetails.get(node.id) };
    await docsSaveMeta(row.id, row.parent_id, row.title, row.icon, row.iconSymbol, row.order);
  };

  /** Writes many pages' rows in one store write (a move renumbers every sibling): all or none. */
  const saveMetaMany = async (nodes: readonly DocNode[]) => {
    if (nodes.length === 0) return;
    for (const node of nodes) checkPage(node.id);
    await docsSaveMetaMany(
      nodes.map((node) => {
        const row = { ...node, ...unsavedDetails.get(node.id) };
        return { id: row.id, parentId: row.parent_id, title: row.title, icon: row.icon, iconSymbol: row.iconSymbol, order: row.order };
      }),
    );
  };

  /** Sends pages to the Trash or brings them back in one store write: all or none. */
  const setDeletedMany = async (ids: readonly string[], deleted: boolean) => {
    if (ids.length === 0) return;
    for (const id of ids) checkPage(id);
    await docsSetDeletedMany(ids, deleted);
  };

  /** Writes a page's details; a store failure throws and the caller's tracked save tries again. */
  const saveDetails = async (workspaceId: string, base: DocNode, details: Partial<PageDetails>) => {
    const id = base.id;
    unsavedDetails.set(id, { ...unsavedDetails.get(id), ...details });
    const open = stillOpen(workspaceId);
    const current = open ? docOf(get(), id) : base;
    if (!current) {
      // Trashed or deleted meanwhile: nothing left to hold the details.
      unsavedDetails.delete(id);
      return;
    }
    const written = { ...current, ...unsavedDetails.get(id) };
    await saveMeta(current);
    const left = unsavedDetails.get(id);
    if (left) {
      for (const field of DETAIL_FIELDS) if (field in left && left[field] === written[field]) delete left[field];
      if (Object.keys(left).length === 0) unsavedDetails.delete(id);
    }
    const latest = stillOpen(workspaceId) ? docOf(get(), id) : undefined;
    if (latest) replaceNodes(new Map([[id, { ...latest, title: written.title, icon: written.icon, iconSymbol: written.iconSymbol }]]));
    cloudHooks.queueDoc(id, workspaceId);
  };

  const replaceNodes = (changed: Map<string, DocNode>) => {
    const documents = pagesOf(get()).withRows(changed);
    const loaded = get().loadedDoc;
    const meta = loaded ? changed.get(loaded.meta.id) : undefined;
    set({ ...withChange(documents, { changed: changed.values() }), ...(loaded && meta ? { loadedDoc: { ...loaded, meta } } : {}) });
    for (const id of changed.keys()) forgetPrefetch(id);
    recomputeNav();
  };

  const failed = (what: string, error: unknown) => {
    console.warn(`${what} failed:`, errorText(error));
    set({ error: errorText(error) });
  };

  // A store that refuses to save ("[disk-full] …") is shown by the save-trouble banner while the
  // write is retried; anything else is a refusal the user should read as it is.
  const detailsFailed = (what: string, error: unknown) => {
    if (isStoreSaveError(error)) console.warn(`${what} failed (kept for a retry):`, errorText(error));
    else failed(what, error);
  };

  /** Fetches a selected page whose content lives only in the cloud, then opens it. */
  const fetchPending = async (workspaceId: string, meta: DocNode) => {
    const id = meta.id;
    const token = ++fetchToken;
    const phase = (next: FetchStatus["phase"], transient = false) => set({ pendingDownload: meta, fetchStatus: { docId: id, phase: next, transient } });
    const current = () => token === fetchToken && stillOpen(workspaceId) && get().selectedId === id && get().pendingDownload?.id === id;
    const gone = () => isWorkspaceGone(workspaceId) || get().goneWorkspaceId === workspaceId;
    if (gone()) return phase("gone");
    if (isSyncPaused()) return phase("paused");
    phase("fetching");
    let result: FetchResult;
    try {
      result = await fetchDocContent(id);
    } catch (error) {
      result = { ok: false, localId: id, stage: "preflight", reason: errorText(error), transient: true };
    }
    if (result.ok) await get().reloadDocuments();
    if (!current()) return;
    if (!result.ok) return phase(gone() ? "gone" : "error", gone() ? false : result.transient);
    try {
      const answer = await pageContent().readDoc(id, true);
      const held = answer.status === "content";
      const release = () => {
        if (held) void pageContent().releaseDoc(id).catch(() => {});
      };
      if (!current()) return release();
      const node = docOf(get(), id);
      if (answer.status === "no-document" || !node) {
        release();
        return set({ fetchStatus: null });
      }
      // Opening a page with no content here would let edits start from an empty page.
      if (!held) return phase("error", true);
      set({ loadedDoc: { meta: node, ydocState: answer.state ?? emptyPageState(), held, landed: answer.landed }, pendingDownload: null, fetchStatus: null });
      cloudHooks.streamDocImages(id);
    } catch (error) {
      console.warn("selectDoc failed:", errorText(error));
      if (current()) set({ fetchStatus: null });
    }
  };

  const startPending = (workspaceId: string, meta: DocNode) => {
    set({ pendingDownload: meta, loadedDoc: null, findOpen: false });
    get().noteRecentDoc(meta.id);
    void fetchPending(workspaceId, meta);
  };

  const openLoaded = (workspaceId: string, meta: DocNode, ydocState: Uint8Array, held: boolean, landed?: number) => {
    if (!stillOpen(workspaceId) || get().selectedId !== meta.id) {
      if (held) void pageContent().releaseDoc(meta.id).catch(() => {});
      return;
    }
    set({ loadedDoc: { meta, ydocState, held, landed }, pendingDownload: null, fetchStatus: null });
    get().noteRecentDoc(meta.id);
    if (held) cloudHooks.verifyDocImages(meta.id, ydocState);
  };

  return {
    ...initialState(),
    sidebarCollapsed: false,
    sidebarWidth: SIDEBAR_DEFAULT_WIDTH,
    confirmExternalLinks: true,

    async loadWorkspace(workspaceId) {
      const token = ++loadToken;
      let mine: typeof reopenRead = null;
      stateSavingOn = false;
      set({ status: "loading", error: null });
      prefetched.clear();
      watchLanded();
      try {
        if (!isWorkspaceId(workspaceId)) throw new RefusedIdError(workspaceId, "workspace");
        dropReopenRead();
        const stateEarly = askedEarly?.workspaceId === workspaceId ? askedEarly : null;
        askedEarly = null;
        const listEarly = listedEarly?.workspaceId === workspaceId ? listedEarly.listed : null;
        listedEarly = null;
        const readOpenPage = (saved: WorkspaceState) => {
          if (token === loadToken && saved.openDocId && isPageId(saved.openDocId)) {
            const answer = pageContent().readDoc(saved.openDocId, true);
            answer.catch(() => {});
            mine = reopenRead = { id: saved.openDocId, answer };
          }
          return saved;
        };
        // A state already in sends the page's read now, before the workspace's first render.
        const stateAsked = stateEarly?.state
          ? Promise.resolve(readOpenPage(stateEarly.state))
          : (stateEarly?.saved ?? readWorkspaceState(workspaceId)).then(readOpenPage);
        const listNow = () => docsListColumns(workspaceId).then(pagesListed);
        const [{ documents, pages }, pulledBefore, saved, folder] = await Promise.all([
          listEarly ? listEarly.catch(listNow) : listNow(),
          isTreePulled(workspaceId),
          stateAsked,
          workspaceFolder(workspaceId),
        ]);
        if (token !== loadToken) return;
        // Pulling a cloud workspace's tree needs a signed-in session; without one nothing waits for it.
        useWorkspaceLoader.getState().workspaceOpened(workspaceId, {
          treeLocal: treeIsLocal({ pulledBefore, localDocs: documents.length }),
          needsLoader: false,
        });
        whenStarted(() => warnRefusedIds(documents));
        // The tree's own index answers which pages are live: a set of every id costs as much again.
        const reopen = saved.openDocId && pages.has(saved.openDocId) ? saved.openDocId : null;
        // The page comes with its tree: one render draws both, where the tree drawn first would
        // hold back the page's answer, then draw again beside it.
        const early = reopen !== null && reopenRead?.id === reopen ? reopenRead : null;
        if (early) {
          early.answered = await early.answer.catch(() => undefined);
          if (token !== loadToken) return;
        }
        set({
          activeWorkspaceId: workspaceId,
          workspaceDir: folder,
          ...withPages(documents, pages),
          selectedId: null,
          loadedDoc: null,
          pendingDownload: null,
          fetchStatus: null,
          status: "ready",
          goneWorkspaceId: null,
          goneOpenDocId: null,
          externallyDeletedId: null,
          expandedIds: new Set(saved.expandedIds.filter((id) => pages.has(id))),
          mruIds: saved.recentDocIds.slice(0, MRU_MAX),
          findOpen: false,
          findQuery: "",
          pendingAnchor: null,
        });
        recomputeNav();
        cloudHooks.workspaceOpened(workspaceId);
        void get().autoEmptyLocalTrash();
        picturePort().workspaceOpened(reopen);
        if (reopen) await get().selectDoc(reopen);
      } catch (error) {
        if (token !== loadToken) return;
        console.warn("loadWorkspace failed:", errorText(error));
        set({ status: "error", error: errorText(error) });
      } finally {
        dropReopenRead(mine);
        if (token === loadToken) stateSavingOn = true;
      }
    },

    closeVault() {
      askedEarly = null;
      listedEarly = null;
      loadToken++;
      fetchToken++;
      stateSavingOn = false;
      const loaded = get().loadedDoc;
      if (loaded?.held) void pageContent().releaseDoc(loaded.meta.id).catch(() => {});
      set({ ...initialState(), status: "idle" });
    },

    async reloadDocuments() {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId) return;
      try {
        const documents = nodesFromColumns(await docsListColumns(workspaceId));
        if (!stillOpen(workspaceId)) return;
        set((state) => ({ ...withDocuments(documents), trashTick: state.trashTick + 1 }));
        recomputeNav();
      } catch (error) {
        console.warn("reloadDocuments failed:", errorText(error));
      }
    },

    async selectDoc(id, anchor = null, via) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId) return;
      if (id !== null && id === get().selectedId) {
        if (anchor) set({ pendingAnchor: anchor });
        return;
      }
      if (via === "history") set((state) => ({ navOpen: id, navTick: state.navTick + 1 }));
      if (id === null) {
        set({ selectedId: null, loadedDoc: null, pendingDownload: null, fetchStatus: null, findOpen: false, pendingAnchor: null });
        return;
      }
      markOpen("clicked");
      const meta = docOf(get(), id);
      set({ selectedId: id, loadedDoc: null, pendingAnchor: anchor, findOpen: false, pendingDownload: null, fetchStatus: null });
      if (via !== "history") recordNav(id);
      if (isPageId(id)) stampOpened(id);
      try {
        if (!meta) throw new Error(`document ${id} not found in the tree`);
        if (meta.onlineOnly) return startPending(workspaceId, meta);
        const cached = prefetched.get(id);
        if (cached && Date.now() - cached.at < PREFETCH_TTL_MS) {
          prefetched.delete(id);
          const held = await pageContent().holdDoc(id).catch(() => false);
          if (held) {
            markOpen("read");
            return openLoaded(workspaceId, meta, cached.state, true, cached.landed);
          }
        }
        const early = reopenRead?.id === id ? reopenRead : null;
        if (early) reopenRead = null;
        const answer = early?.answered ?? (await (early ? early.answer : pageContent().readDoc(id, true)));
        markOpen("read");
        if (answer.status === "no-content") {
          if (stillOpen(workspaceId) && get().selectedId === id) startPending(workspaceId, meta);
          return;
        }
        openLoaded(workspaceId, meta, answer.state ?? emptyPageState(), answer.status === "content", answer.landed);
      } catch (error) {
        if (stillOpen(workspaceId)) failed("selectDoc", error);
      }
    },

    async prefetchDoc(id) {
      if (id === get().selectedId || prefetching.has(id)) return;
      const cached = prefetched.get(id);
      if (cached && Date.now() - cached.at < PREFETCH_TTL_MS) return;
      const meta = docOf(get(), id);
      if (!meta || meta.onlineOnly) return;
      const generation = generations.get(id) ?? 0;
      prefetching.add(id);
      try {
        const answer = await pageContent().readDoc(id, false);
        if (answer.status === "content" && answer.state && (generations.get(id) ?? 0) === generation) {
          const entry = { state: answer.state, at: Date.now(), landed: answer.landed };
          prefetched.set(id, entry);
          // A copy nobody opened in time is of no use: every page hovered over would stay in memory.
          setTimeout(() => {
            if (prefetched.get(id) === entry) prefetched.delete(id);
          }, PREFETCH_TTL_MS);
        }
      } catch {
        // A failed read ahead only means the click reads the page itself.
      } finally {
        prefetching.delete(id);
      }
    },

    async retryFetch() {
      const { activeWorkspaceId: workspaceId, pendingDownload, selectedId } = get();
      if (!workspaceId || !pendingDownload || pendingDownload.id !== selectedId) return;
      await fetchPending(workspaceId, pendingDownload);
    },

    dropGoneDocs: (ids) => dropGoneDocs(ids),
    markWorkspaceGone: (workspaceId) => markWorkspaceGone(workspaceId),
    autoEmptyLocalTrash: () => autoEmptyLocalTrash(),

    async createChildDoc(parentId, options = {}) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId || readOnly()) return null;
      if (parentId !== null && refusedView(mayWrite(parentId))) return null;
      try {
        if (parentId !== null) checkPage(parentId);
        // A page made for the user (a new workspace's first) is never refused.
        if (!options.auto && !(await cloudHooks.mayMakeDocs(workspaceId, 1))) return null;
        const node: DocNode = {
          id: ulid(),
          title: DEFAULT_TITLE,
          icon: null,
          iconSymbol: null,
          parent_id: parentId,
          order: pagesOf(get()).nextOrder(parentId),
          onlineOnly: false,
          offlineAvailable: false,
        };
        const state = emptyPageState();
        await docsCreate(node.id, workspaceId, parentId, node.title, null, null, node.order, bytesToBase64(state), null, null, null, null, null, null);
        madeInSpace(workspaceId, [{ id: node.id, parentId }]);
        cloudHooks.docsMade(workspaceId, [node.id]);
        if (!stillOpen(workspaceId)) {
          cloudHooks.queueDoc(node.id, workspaceId);
          return node.id;
        }
        set({ ...withChange([...get().documents, node], { added: [node] }), error: null });
        cloudHooks.queueDoc(node.id, workspaceId);
        if (parentId !== null) get().expandOne(parentId);
        set({ selectedId: node.id, loadedDoc: { meta: node, ydocState: state, held: false }, pendingDownload: null, fetchStatus: null, findOpen: false, pendingAnchor: null });
        recordNav(node.id);
        stampOpened(node.id);
        get().noteRecentDoc(node.id);
        return node.id;
      } catch (error) {
        failed("createChildDoc", error);
        return null;
      }
    },

    async moveDoc(id, parentId, beforeId) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId || readOnly()) return;
      // A shared page stays under a page shared with the user: at the top level the owner's space would lose it.
      if (refusedView(mayMoveOrTrash(id, currentUserId()) && (parentId === null ? sharedAccess(id) === null : mayWrite(parentId)))) return;
      const plan = planMove(get().documents, id, parentId, beforeId, pagesOf(get()));
      if (!plan || plan.length === 0) return;
      const changed = new Map<string, DocNode>();
      for (const placed of plan) changed.set(placed.id, { ...docOf(get(), placed.id)!, parent_id: placed.parent_id, order: placed.order });
      try {
        await saveMetaMany([...changed.values()]);
      } catch (error) {
        console.warn("moveDoc failed:", errorText(error));
        throw error;
      }
      if (stillOpen(workspaceId)) replaceNodes(changed);
      // The renumbered siblings travel with the moved page.
      for (const moved of changed.keys()) cloudHooks.queueDoc(moved, workspaceId);
    },

    async renameDoc(id, title) {
      await trackSave(`title:${id}`, () => get().saveTitle(id, title));
    },

    async saveTitle(id, title) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId || readOnly()) return;
      const node = docOf(get(), id);
      if (!node || (node.title === title && unsavedDetails.get(id)?.title === undefined)) return;
      if (refusedView(mayWrite(id))) return;
      try {
        await saveDetails(workspaceId, node, { title });
      } catch (error) {
        detailsFailed("saveTitle", error);
        throw error;
      }
    },

    async setDocIcon(id, icon) {
      await get().saveDocIcon(id, { icon, iconSymbol: null });
    },

    async setDocSymbol(id, symbol) {
      await get().saveDocIcon(id, { icon: null, iconSymbol: symbol });
    },

    async saveDocIcon(id, { icon, iconSymbol }) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId || readOnly()) return;
      const node = docOf(get(), id);
      if (!node) return;
      if (refusedView(mayWrite(id))) return;
      // An emoji and a symbol are never set together; the emoji wins.
      const details = { icon, iconSymbol: icon ? null : iconSymbol };
      await trackSave(`icon:${id}`, async () => {
        try {
          await saveDetails(workspaceId, node, details);
        } catch (error) {
          detailsFailed("saveDocIcon", error);
          throw error;
        }
      });
    },

    async deleteDoc(id, mode) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId || readOnly()) return;
      const documents = get().documents;
      const pages = pagesOf(get());
      const page = docOf(get(), id);
      if (!page) return;
      if (refusedView(mayMoveOrTrash(id, currentUserId()))) return;
      try {
        const trashed = new Set([id]);
        const moved = new Map<string, DocNode>();
        // Lifted in the order they are drawn in, which the user may have changed since they were listed.
        const children =
          mode !== "reparent"
            ? []
            : pages.regular
              ? pages.childrenOf(id).map((child) => pages.row(child.id)!)
              : documents.filter((doc) => doc.parent_id === id).sort((a, b) => a.order - b.order);
        if (mode === "reparent" && children.length) {
          const largest = pages.regular ? pages.largestOrder(page.parent_id, id) : null;
          let order = pages.regular ? (largest === null ? 1 : largest + 1) : nextOrder(documents.filter((doc) => doc.parent_id !== id && doc.id !== id), page.parent_id);
          for (const child of children) moved.set(child.id, { ...child, parent_id: page.parent_id, order: order++ });
        } else {
          for (const below of pages.descendantIds(id)) trashed.add(below);
        }
        await setDeletedMany([...trashed], true);
        for (const trashedId of trashed) forgetPrefetch(trashedId);
        await saveMetaMany([...moved.values()]);
        const tellCloud = () => {
          // The lifted children's rows go before the deletes, so none is left under a deleted parent.
          for (const child of moved.keys()) cloudHooks.queueDoc(child, workspaceId);
          cloudHooks.queueDeleted([...trashed], workspaceId);
        };
        if (!stillOpen(workspaceId)) return tellCloud();
        const left = pagesOf(get()).withoutRows(trashed);
        const remaining = moved.size ? left.map((doc) => moved.get(doc.id) ?? doc) : left;
        const selected = get().selectedId;
        const dropSelection = selected !== null && trashed.has(selected);
        const loaded = get().loadedDoc;
        set((state) => ({
          ...withChange(remaining, { changed: moved.values(), removed: trashed }),
          trashTick: state.trashTick + 1,
          ...(dropSelection ? { selectedId: null, loadedDoc: null, pendingDownload: null, fetchStatus: null } : {}),
        }));
        if (dropSelection && loaded?.held) void pageContent().releaseDoc(loaded.meta.id).catch(() => {});
        recomputeNav();
        tellCloud();
      } catch (error) {
        failed("deleteDoc", error);
        await get().reloadDocuments();
      }
    },

    async restoreDoc(id) {
      return get().restoreDocs([id]);
    },

    async restoreDocs(ids) {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId || readOnly()) return;
      const userId = currentUserId();
      const allowed = ids.filter((id) => mayMoveOrTrash(id, userId));
      if (refusedView(allowed.length === ids.length) && allowed.length === 0) return;
      const restored: string[] = [];
      try {
        const trashed = nodesFromColumns(await docsListTrashedColumns(workspaceId));
        const plan = planRestoreMany(get().documents, trashed, allowed, pagesOf(get()));
        await saveMetaMany(plan);
        await setDeletedMany(
          plan.map((node) => node.id),
          false,
        );
        restored.push(...plan.map((node) => node.id));
        if (!stillOpen(workspaceId) || plan.length === 0) {
          for (const done of restored) cloudHooks.queueDoc(done, workspaceId);
          return;
        }
        set((state) => ({ ...withChange([...get().documents, ...plan], { added: plan }), trashTick: state.trashTick + 1 }));
        recomputeNav();
        for (const done of restored) cloudHooks.queueDoc(done, workspaceId);
      } catch (error) {
        for (const done of restored) cloudHooks.queueDoc(done, workspaceId);
        failed("restoreDoc", error);
      }
    },

    async duplicateSharedToMine(id, options) {
      return duplicateSharedToMine(id, options);
    },

    async loadTrash() {
      const workspaceId = get().activeWorkspaceId;
      if (!workspaceId) return [];
      try {
        return trashFromColumns(await docsListTrashedColumns(workspaceId));
      } catch (error) {
        console.warn("loadTrash failed:", errorText(error));
        return [];
      }
    },

    setExternallyDeleted(id) {
      set({ externallyDeletedId: id });
    },

    refreshOpenDocMeta() {
      const loaded = get().loadedDoc;
      if (!loaded) return;
      const node = docOf(get(), loaded.meta.id);
      if (!node) return;
      const meta = loaded.meta;
      if (node.title !== meta.title || node.icon !== meta.icon || node.iconSymbol !== meta.iconSymbol) {
        set({ loadedDoc: { ...loaded, meta: { ...meta, title: node.title, icon: node.icon, iconSymbol: node.iconSymbol } } });
      }
    },

    openFind: (query = "") => set({ findOpen: true, findQuery: query }),
    setFindQuery: (query) => set({ findQuery: query }),
    closeFind: () => set({ findOpen: false, findQuery: "" }),
    setTrashOpen: (open) => set({ trashOpen: open }),
    openSearch: () => set({ searchOpen: true }),
    closeSearch: () => set({ searchOpen: false }),
    openHistory: () => set({ historyOpen: true }),
    closeHistory: () => set({ historyOpen: false }),
    openInfo: () => set({ infoOpen: true }),
    closeInfo: () => set({ infoOpen: false }),

    setSidebarCollapsed(collapsed) {
      set({ sidebarCollapsed: collapsed });
      saveLayoutPref?.("sidebarCollapsed", collapsed);
    },

    setSidebarWidth(width, save = true) {
      const clamped = clampSidebarWidth(width);
      set({ sidebarWidth: clamped });
      if (save) saveLayoutPref?.("sidebarWidth", clamped);
    },

    setConfirmExternalLinks(confirm) {
      set({ confirmExternalLinks: confirm });
      saveLayoutPref?.("confirmExternalLinks", confirm);
    },

    toggleExpanded(id) {
      const next = new Set(get().expandedIds);
      if (!next.delete(id)) next.add(id);
      set({ expandedIds: next });
    },

    expandOne(id) {
      if (get().expandedIds.has(id)) return;
      set({ expandedIds: new Set([...get().expandedIds, id]) });
    },

    revealDoc(id) {
      const ancestors = pagesOf(get()).pathTo(id).slice(0, -1).map((node) => node.id);
      if (ancestors.every((ancestor) => get().expandedIds.has(ancestor))) return;
      set({ expandedIds: new Set([...get().expandedIds, ...ancestors]) });
    },

    noteRecentDoc(id) {
      const mru = get().mruIds;
      if (mru[0] === id) return;
      set({ mruIds: [id, ...mru.filter((entry) => entry !== id)].slice(0, MRU_MAX) });
    },

    goBack: () => step(-1),
    goForward: () => step(1),

    setOfflineDownloadStatus(ids, status) {
      const list = typeof ids === "string" ? [ids] : ids;
      if (list.length === 0) return;
      const next = new Map(get().offlineDownloads);
      const marks = new Map<string, symbol>();
      for (const id of list) {
        const mark = Symbol(id);
        downloadMarks.set(id, mark);
        marks.set(id, mark);
        if (status) next.set(id, status);
        else next.delete(id);
      }
      set({ offlineDownloads: next });
      if (status !== "completed") return;
      setTimeout(() => {
        const left = new Map(get().offlineDownloads);
        let changed = false;
        for (const [id, mark] of marks) {
          // A mark set again meanwhile is the newer one's to clear.
          if (downloadMarks.get(id) !== mark) continue;
          downloadMarks.delete(id);
          changed = left.delete(id) || changed;
        }
        if (changed) set({ offlineDownloads: left });
      }, COMPLETED_MARK_MS);
    },

    showToast(toast, durationMs, options = {}) {
      const input = typeof toast === "string" ? { title: toast } : toast;
      const title = input.title?.trim() ? input.title : undefined;
      const description = input.description?.trim() ? input.description : undefined;
      if (!title && !description) return;
      const current = get().toast;
      const nonce = ++toastNonce;
      const same =
        options.steady &&
        current &&
        current.title === title &&
        current.description === description &&
        current.status === input.status;
      set({
        toast: {
          title,
          description,
          status: input.status,
          durationMs: durationMs ?? input.durationMs,
          nonce,
          key: same ? current.key : nonce,
        },
      });
    },

    dismissToast: () => set({ toast: null }),
    focusTitleOnOpen: (id) => set({ titleFocusFor: id }),
    clearPendingAnchor: () => set({ pendingAnchor: null }),
  };
});

/**
 * Which nodes come back when a trashed page is restored, top-most first. A page whose trashed
 * parent chain is broken (a parent purged, a loop, a chain of 64) comes back with its chain's
 * top at the end of the top level.
 */
export function planRestore(live: readonly DocNode[], trashed: readonly DocNode[], id: string): DocNode[] {
  return planRestoreMany(live, trashed, [id]);
}

/** What restoring `ids` one after another brings back, in one pass over the pages. */
export function planRestoreMany(live: readonly DocNode[], trashed: readonly DocNode[], ids: readonly string[], pages?: PageForest): DocNode[] {
  const trashedById = new Map(trashed.map((doc) => [doc.id, doc]));
  // The live list's tree answers what it holds at the cost of the pages asked about; without one
  // (or with one drawn away from the stored parents) the whole list is read.
  const forest = pages?.regular ? pages : null;
  const liveIds = forest ? new Set<string>() : new Set(live.map((doc) => doc.id));
  const isLive = (id: string) => liveIds.has(id) || (forest?.has(id) ?? false);
  const lastOrder = new Map<string | null, number>();
  if (!forest) for (const doc of live) if (doc.order > (lastOrder.get(doc.parent_id) ?? -Infinity)) lastOrder.set(doc.parent_id, doc.order);
  const largest = (parentId: string | null) => {
    if (lastOrder.has(parentId)) return lastOrder.get(parentId)!;
    const found = forest?.largestOrder(parentId) ?? null;
    if (found !== null) lastOrder.set(parentId, found);
    return found ?? undefined;
  };
  const orderAtEnd = (parentId: string | null) => {
    const last = largest(parentId);
    const order = last !== undefined ? last + 1 : 1;
    lastOrder.set(parentId, order);
    return order;
  };
  const plan: DocNode[] = [];
  const bringBack = (nodes: DocNode[]) => {
    for (const node of nodes) {
      trashedById.delete(node.id);
      liveIds.add(node.id);
      if (node.order > (largest(node.parent_id) ?? -Infinity)) lastOrder.set(node.parent_id, node.order);
      plan.push(node);
    }
  };
  for (const id of ids) {
    const page = trashedById.get(id);
    if (!page) continue;
    const chain: DocNode[] = [];
    const seen = new Set([id]);
    let broken = false;
    let parent = page.parent_id;
    while (parent !== null && !isLive(parent)) {
      const node = trashedById.get(parent);
      if (!node || seen.has(parent) || chain.length >= MAX_TRASHED_PARENTS) {
        broken = true;
        break;
      }
      seen.add(parent);
      chain.unshift(node);
      parent = node.parent_id;
    }
    if (chain.length === 0) {
      const parentId = broken ? null : page.parent_id;
      bringBack([{ ...page, parent_id: parentId, order: orderAtEnd(parentId) }]);
      continue;
    }
    if (broken) chain[0] = { ...chain[0]!, parent_id: null, order: orderAtEnd(null) };
    bringBack([...chain, page]);
  }
  return plan;
}

// ---- Workspace state: written 400 ms after the last change of the open page, expanded rows or
// recent pages; a flush of everything pending writes it at once.
let pendingState: { workspaceId: string; saved: Parameters<typeof writeWorkspaceState>[1] } | null = null;
const writeState = debounce(() => {
  const pending = pendingState;
  pendingState = null;
  if (pending) trackSave(`workspace-state:${pending.workspaceId}`, () => writeWorkspaceState(pending.workspaceId, pending.saved));
}, WORKSPACE_STATE_DELAY_MS);
registerFlush(() => writeState.flush());

useVault.subscribe((state, previous) => {
  if (!stateSavingOn || !state.activeWorkspaceId || state.status !== "ready") return;
  if (state.activeWorkspaceId !== previous.activeWorkspaceId) return;
  if (state.selectedId === previous.selectedId && state.expandedIds === previous.expandedIds && state.mruIds === previous.mruIds) return;
  const workspaceId = state.activeWorkspaceId;
  const saved = { openDocId: state.selectedId, expandedIds: [...state.expandedIds], recentDocIds: state.mruIds };
  pendingState = { workspaceId, saved };
  writeState();
});

useVault.subscribe((state, previous) => {
  if (state.selectedId !== previous.selectedId) leftGoneOpenDoc(state.selectedId);
});

/** Test support: the store and its module state as at start. */
export function resetVaultForTests(): void {
  unsavedDetails.clear();
  prefetched.clear();
  prefetching.clear();
  generations.clear();
  downloadMarks.clear();
  navHistories.clear();
  writeState.cancel();
  pendingState = null;
  loadToken++;
  fetchToken++;
  stateSavingOn = false;
  askedEarly = null;
  listedEarly = null;
  useVault.setState({ ...initialState(), sidebarCollapsed: false, sidebarWidth: SIDEBAR_DEFAULT_WIDTH, confirmExternalLinks: true });
}
