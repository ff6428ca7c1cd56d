// What the local core asks of the cloud features and tells them. The core never imports the cloud:
// these defaults answer for pages kept on this computer alone, and the application root installs
// the cloud's answers with `installCloudPort` before the first render.
import type { ToastInput } from "./vault";

/** What the user is told when sharing keeps a page as it is. */
export const VIEW_ONLY_TOAST = "You can view this page, not edit it.";
export const VIEW_ONLY_NUDGE: ToastInput = { description: VIEW_ONLY_TOAST, status: "info" };

export type FetchStage = "preflight" | "fetch-log" | "load-local" | "apply-update" | "body-text" | "save" | "checkpoint";
export type FetchResult =
  | { ok: true; localId: string }
  | { ok: false; localId: string; stage: FetchStage; reason: string; transient: boolean };

export type CopyResult =
  | { result: "done"; rootCopyId: string; workspaceId: string; pages: number; pictures: number; picturesMissing: number }
  | { result: "unavailable" }
  | { result: "accessLost" }
  | { result: "overLimit"; limit: "docs" | "pictures" | "storage" }
  | { result: "offline" }
  | { result: "failed"; message: string };

export interface CopyProgress {
  phase: "reading" | "pictures" | "writing";
  done: number;
  total: number;
}

export interface CopyOptions {
  workspaceId?: string | null;
  onProgress?: (progress: CopyProgress) => void;
}

export type MoveOutcome = "failed" | "cancelled" | "moved" | "moved-toasted";

export interface PageLink {
  id: string;
  parentId: string | null;
}

/** The people of a shared page as the information panel and the history show them. */
export interface PagePeopleView {
  loaded: boolean;
  people: readonly { kind: "owner" | "person" | "invite"; userId: string | null; email: string; name: string | null; isYou: boolean }[];
}

export interface CloudPort {
  cloudOn(): boolean;
  isSyncPaused(): boolean;
  /** Sharing's word on a page; the user's own pages may always be written. */
  mayWrite(page: string): boolean;
  mayMoveOrTrash(page: string, userId: string | null | undefined): boolean;
  /** The user's role on a page shared with them; null for their own pages. */
  sharedAccess(page: string): "view" | "edit" | "none" | null;
  isSharedSpace(workspaceId: string | null | undefined): boolean;
  useViewOnly(page: string | null | undefined): boolean;
  useSharedMark(page: string | null | undefined): boolean;
  madeInSpace(space: string | null | undefined, pages: readonly PageLink[]): void;
  moveWithShareCheck(
    docId: string,
    parentId: string | null,
    beforeId: string | null,
    move: (id: string, parentId: string | null, beforeId: string | null) => Promise<void>,
    options?: { beforeMove?: () => unknown; onWriteError?: (error: unknown) => void },
  ): Promise<MoveOutcome>;
  openSharedPage(page: string, anchor?: string | null): Promise<boolean>;
  duplicateToMine(page: string): Promise<unknown>;
  duplicateSharedToMine(page: string, options?: CopyOptions): Promise<CopyResult>;
  finishSharedCopy(): Promise<void>;
  finishMoveInto(): Promise<void>;
  fetchDocContent(page: string): Promise<FetchResult>;
  guardNewDocs(workspaceId: string | null, n?: number): Promise<boolean>;
  noteDocsMade(workspaceId: string | null, pageIds: readonly string[], options?: { news?: boolean }): Promise<void>;
  purgeOwedFor(workspaceId: string): { workspaceId: string; account: string } | undefined;
  triggerPurgeFlush(delay?: number): void;
  deleteCloudWorkspace(cloudId: string): Promise<void>;
  dropQueuedFor(workspaceId: string): void;
  syncActiveWorkspace(): Promise<void>;
  sharingOn(): boolean;
  usePeopleOf(page: string): PagePeopleView;
  refreshPeople(page: string): Promise<void>;
  useKnownAuthors(page: string): { createdBy: string | null; editedBy: string | null };
  useContributorsOf(): ReadonlyMap<string, string[]>;
  refreshPageAuthors(page: string): Promise<void>;
}

const NO_PEOPLE: PagePeopleView = { loaded: false, people: [] };
const NO_AUTHORS = { createdBy: null, editedBy: null };
const NO_CONTRIBUTORS: ReadonlyMap<string, string[]> = new Map();

export const localOnly: CloudPort = {
  cloudOn: () => false,
  isSyncPaused: () => false,
  mayWrite: () => true,
  mayMoveOrTrash: () => true,
  sharedAccess: () => null,
  isSharedSpace: () => false,
  useViewOnly: () => false,
  useSharedMark: () => false,
  madeInSpace: () => {},
  moveWithShareCheck: async (docId, parentId, beforeId, move, options = {}) => {
    await options.beforeMove?.();
    try {
      await move(docId, parentId, beforeId);
      return "moved";
    } catch (error) {
      options.onWriteError?.(error);
      return "failed";
    }
  },
  openSharedPage: async () => false,
  duplicateToMine: async () => null,
  duplicateSharedToMine: async () => ({ result: "unavailable" }),
  finishSharedCopy: async () => {},
  finishMoveInto: async () => {},
  fetchDocContent: async (page) => ({ ok: false, localId: page, stage: "preflight", reason: "the cloud is off", transient: false }),
  guardNewDocs: async () => true,
  noteDocsMade: async () => {},
  purgeOwedFor: () => undefined,
  triggerPurgeFlush: () => {},
  deleteCloudWorkspace: async () => {},
  dropQueuedFor: () => {},
  syncActiveWorkspace: async () => {},
  sharingOn: () => false,
  usePeopleOf: () => NO_PEOPLE,
  refreshPeople: async () => {},
  useKnownAuthors: () => NO_AUTHORS,
  useContributorsOf: () => NO_CONTRIBUTORS,
  refreshPageAuthors: async () => {},
};

let port: CloudPort = localOnly;

/** Installs answers over the ones in place; the cloud and sharing each bring theirs. Null puts the local-only ones back. */
export function installCloudPort(next: Partial<CloudPort> | null): void {
  port = next ? { ...port, ...next } : localOnly;
}

export const cloudOn = (): boolean => port.cloudOn();
export const isSyncPaused = (): boolean => port.isSyncPaused();
export const mayWrite = (page: string): boolean => port.mayWrite(page);
export const mayMoveOrTrash = (page: string, userId: string | null | undefined): boolean => port.mayMoveOrTrash(page, userId);
export const sharedAccess = (page: string): "view" | "edit" | "none" | null => port.sharedAccess(page);
export const isSharedSpace = (workspaceId: string | null | undefined): boolean => port.isSharedSpace(workspaceId);
export const useViewOnly = (page: string | null | undefined): boolean => port.useViewOnly(page);
export const useSharedMark = (page: string | null | undefined): boolean => port.useSharedMark(page);
export const madeInSpace = (space: string | null | undefined, pages: readonly PageLink[]): void => port.madeInSpace(space, pages);
export const moveWithShareCheck: CloudPort["moveWithShareCheck"] = (...args) => port.moveWithShareCheck(...args);
export const openSharedPage = (page: string, anchor: string | null = null): Promise<boolean> => port.openSharedPage(page, anchor);
export const duplicateToMine = (page: string): Promise<unknown> => port.duplicateToMine(page);
export const duplicateSharedToMine = (page: string, options?: CopyOptions): Promise<CopyResult> => port.duplicateSharedToMine(page, options);
export const finishSharedCopy = (): Promise<void> => port.finishSharedCopy();
export const finishMoveInto = (): Promise<void> => port.finishMoveInto();
export const fetchDocContent = (page: string): Promise<FetchResult> => port.fetchDocContent(page);
export const guardNewDocs = (workspaceId: string | null, n?: number): Promise<boolean> => port.guardNewDocs(workspaceId, n);
export const noteDocsMade: CloudPort["noteDocsMade"] = (...args) => port.noteDocsMade(...args);
export const purgeOwedFor = (workspaceId: string) => port.purgeOwedFor(workspaceId);
export const triggerPurgeFlush = (delay?: number): void => port.triggerPurgeFlush(delay);
export const deleteCloudWorkspace = (cloudId: string): Promise<void> => port.deleteCloudWorkspace(cloudId);
export const dropQueuedFor = (workspaceId: string): void => port.dropQueuedFor(workspaceId);
export const syncActiveWorkspace = (): Promise<void> => port.syncActiveWorkspace();
export const sharingOn = (): boolean => port.sharingOn();
export const usePeopleOf = (page: string): PagePeopleView => port.usePeopleOf(page);
export const refreshPeople = (page: string): Promise<void> => port.refreshPeople(page);
export const useKnownAuthors = (page: string) => port.useKnownAuthors(page);
export const useContributorsOf = (): ReadonlyMap<string, string[]> => port.useContributorsOf();
export const refreshPageAuthors = (page: string): Promise<void> => port.refreshPageAuthors(page);
