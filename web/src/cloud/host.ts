// What the cloud tracks need of the workspace view and the workspace list. The defaults read the
// stores as they stand; the application root may install fuller versions (dropping pages gone
// from the cloud with their folders, the loader's retry, download progress) with `setSyncHost`.
import { docsList } from "../commands/pages";
import { isWorkspaceGone as goneInRun } from "../vault/status";
import { docOf, useVault } from "../vault/vault";
import { useWorkspaces } from "../vault/workspaces";
import type { WorkspaceEntry } from "../vault/settings";
import type { ToastInput } from "../vault/vault";

export interface HostPage {
  id: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
}

export interface SyncHost {
  /** The workspace the workspace list has active. */
  activeWorkspaceId(): string | null;
  /** The workspace the page view shows (may differ from the active one while a shared space is open). */
  openWorkspaceId(): string | null;
  workspaces(): WorkspaceEntry[];
  /** The same array while the page list is unchanged: callers must not change it. */
  pagesOfOpen(): readonly HostPage[];
  /** One page of `pagesOfOpen` by id, where the host can find it without copying the list. */
  pageOfOpen?(id: string): HostPage | undefined;
  selectedId(): string | null;
  isWorkspaceGone(id: string): boolean;
  listPages(workspaceId: string): Promise<HostPage[]>;
  reloadDocuments(): Promise<void>;
  refreshOpenDocMeta(): void;
  setExternallyDeleted(id: string | null): void;
  dropGoneDocs(ids: string[]): Promise<string[]>;
  workspaceDeletedElsewhere(id: string): Promise<void>;
  setWorkspaceCloudId(id: string, cloudId: string): Promise<void>;
  upsertWorkspaces(handles: WorkspaceEntry[]): Promise<void>;
  openWorkspace(id: string): Promise<void>;
  selectDoc(id: string | null, anchor?: string | null): Promise<void>;
  downloadBatch(workspaceId: string, ids: string[], run: (id: string) => Promise<unknown>): Promise<void>;
  reconcileOfflineAvailable(): void;
  markTreePulled(workspaceId: string): void;
  loaderFailed(workspaceId: string, kind: "transient" | "permanent", retry: () => unknown): void;
  treeLoaded(workspaceId: string): void;
  reconciled(): void;
  showToast(toast: ToastInput | string, durationMs?: number): void;
  dismissToast(): void;
  /** Search text: a catch-up when the open workspace is a target, and a pull soon. */
  searchTextOnCatchUp(): void;
  scheduleSearchTextPull(): void;
  /** Asks the content cache to run its eviction. */
  evictContent(): void;
}

const fromRow = (row: { id: string; parentId: string | null; title: string; icon: string | null; iconSymbol: string | null; order: number }): HostPage => ({
  id: row.id,
  parentId: row.parentId,
  title: row.title,
  icon: row.icon,
  iconSymbol: row.iconSymbol,
  order: row.order,
});

// Made once per page list: a sync of thousands of pages asks for it once per page.
const hostPages = new WeakMap<object, readonly HostPage[]>();
const pageIndexes = new WeakMap<readonly HostPage[], Map<string, HostPage>>();

/** A page of the open workspace by id, without a walk over the whole list. */
export function openPage(id: string): HostPage | undefined {
  const current = host();
  if (current.pageOfOpen) return current.pageOfOpen(id);
  const pages = current.pagesOfOpen();
  let index = pageIndexes.get(pages);
  if (!index) {
    index = new Map(pages.map((page) => [page.id, page]));
    pageIndexes.set(pages, index);
  }
  return index.get(id);
}

export function defaultHost(): SyncHost {
  const vault = () => useVault.getState();
  const list = () => useWorkspaces.getState();
  return {
    activeWorkspaceId: () => list().activeId,
    openWorkspaceId: () => vault().activeWorkspaceId,
    workspaces: () => list().workspaces,
    pagesOfOpen: () => {
      const documents = vault().documents;
      let pages = hostPages.get(documents);
      if (!pages) {
        pages = documents.map((doc) => ({ id: doc.id, parentId: doc.parent_id, title: doc.title, icon: doc.icon, iconSymbol: doc.iconSymbol, order: doc.order }));
        hostPages.set(documents, pages);
      }
      return pages;
    },
    // A move asks after one page, and the list of thousands has just changed: the store's own index.
    pageOfOpen: (id) => {
      const doc = docOf(vault(), id);
      return doc ? { id: doc.id, parentId: doc.parent_id, title: doc.title, icon: doc.icon, iconSymbol: doc.iconSymbol, order: doc.order } : undefined;
    },
    selectedId: () => vault().selectedId,
    isWorkspaceGone: (id) => goneInRun(id),
    listPages: async (workspaceId) => (await docsList(workspaceId)).map(fromRow),
    reloadDocuments: () => vault().reloadDocuments(),
    refreshOpenDocMeta: () => vault().refreshOpenDocMeta(),
    setExternallyDeleted: (id) => vault().setExternallyDeleted(id),
    dropGoneDocs: (ids) => vault().dropGoneDocs(ids),
    workspaceDeletedElsewhere: (id) => list().workspaceDeletedElsewhere(id),
    async setWorkspaceCloudId(id, cloudId) {
      useWorkspaces.setState((state) => ({
        workspaces: state.workspaces.map((workspace) => (workspace.id === id ? { ...workspace, cloudId } : workspace)),
      }));
    },
    async upsertWorkspaces(handles) {
      useWorkspaces.setState((state) => {
        const merged = state.workspaces.map((workspace) => {
          const next = handles.find((handle) => handle.id === workspace.id);
          return next ? { ...workspace, ...next } : workspace;
        });
        for (const handle of handles) if (!merged.some((workspace) => workspace.id === handle.id)) merged.push(handle);
        return { workspaces: merged };
      });
    },
    openWorkspace: (id) => (list().workspaces.some((workspace) => workspace.id === id) ? list().switchWorkspace(id) : vault().loadWorkspace(id)),
    selectDoc: (id, anchor) => vault().selectDoc(id, anchor ?? null),
    async downloadBatch(workspaceId, ids, run) {
      for (const id of ids) {
        try {
          await run(id);
        } catch (error) {
          console.warn("[downloads] one document failed; the batch goes on:", id, error);
        }
      }
      void workspaceId;
    },
    reconcileOfflineAvailable: () => {},
    markTreePulled: () => {},
    loaderFailed: () => {},
    treeLoaded: () => {},
    reconciled: () => {},
    showToast: (toast, durationMs) => vault().showToast(toast, durationMs),
    dismissToast: () => vault().dismissToast(),
    searchTextOnCatchUp: () => {},
    scheduleSearchTextPull: () => {},
    evictContent: () => {},
  };
}

let installed: SyncHost | null = null;

export function host(): SyncHost {
  installed ??= defaultHost();
  return installed;
}

/** The application root (or a test) puts its own pieces in place; missing ones keep the defaults. */
export function setSyncHost(parts: Partial<SyncHost> | null): void {
  if (parts === null) {
    installed = null;
    return;
  }
  const base = defaultHost();
  // A host with a page list of its own finds its pages there, not in the store.
  if (parts.pagesOfOpen && !parts.pageOfOpen) delete base.pageOfOpen;
  installed = { ...base, ...parts };
}
