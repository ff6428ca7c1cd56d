// Records that cross the command channel. Optional fields are always present, as null.

// Files
export interface DirEntry { name: string; isDir: boolean }

// Pages
export interface DocInfo { createdAt: number | null; updatedAt: number }
/** What `docs_save_meta` writes of a page. */
export interface DocDetailsRow {
  id: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
}
export interface DocMetaRow extends DocDetailsRow {
  onlineOnly: boolean;
  offlineAvailable: boolean;
}
/**
 * A listing by column: `ids`, `titles` and `orders` one entry a page; `parents` the parent's
 * position in `ids`, its id when it is not listed, or null; `icons` and `iconSymbols` flat
 * [position, text, ...] pairs; `onlineOnly` and `offlineAvailable` the positions marked so.
 */
export interface DocColumns {
  ids: string[];
  titles: string[];
  orders: number[];
  parents: (number | string | null)[];
  icons: (number | string)[];
  iconSymbols: (number | string)[];
  onlineOnly: number[];
  offlineAvailable: number[];
}
/** The first rows of a listing by column, and how many rows the whole listing has. */
export interface DocColumnsFirst extends DocColumns {
  total: number;
}
export interface DocLookupRow {
  id: string;
  workspaceId: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  trashed: boolean;
}
export interface DocWithContentRow { id: string; workspaceId: string | null }
export interface CacheEntryRow {
  id: string;
  workspaceId: string | null;
  parentId: string | null;
  offlineAvailable: boolean;
  lastOpenedAt: number | null;
  crdtBytes: number;
  attachmentBytes: number;
  cached: boolean;
  dirty: boolean;
}
export interface CacheUsage {
  crdtBytes: number;
  attachmentBytes: number;
  attachmentUnsized: number;
  downloadedDocs: number;
  onlineOnlyDocs: number;
  offlineAvailableDocs: number;
}
export interface PurgeItem {
  id: string;
  workspaceId: string;
  account: string | null;
  queuedAt: number;
  attempts: number;
  trashFirst: boolean;
}
export interface TrashOwed {
  id: string;
  owed: "trash" | "restore" | "meta";
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
}
export interface DocMeta {
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
}
export interface WorkspacePlanStats {
  docs: number;
  livePages: number;
  pictureBytes: number;
  newPictureBytes: number;
  lastEdit: number;
}

// Content log
export interface LogStats {
  checks: number;
  repairs: number;
  recovered: number;
  repairedBytes: number;
  recentRepairs: [string, number, string, number][];
  failures: number;
  recentFailures: [string, number, string, string][];
  docsWithRows: number;
  rows: number;
  rowBytes: number;
  folds: number;
  oldestRowAt: number | null;
  newestRowAt: number | null;
}

// Search
export interface SearchHit {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  titleMatch: boolean;
  bodyMatch: boolean;
  /** A piece of the page's search text around its first match; the flags say whether it goes on. */
  bodyText: string;
  textBefore: boolean;
  textAfter: boolean;
}
export interface FoldDue { id: string; title: string | null; bodyText: string | null }
export interface SearchAnswer { hits: SearchHit[]; staleTitles: FoldDue[] }
export interface TitleMatches { ids: string[]; labels: boolean[]; staleTitles: FoldDue[] }
export interface Missing { count: number; ids: string[] }
export interface FoldedText { raw: string; fold: string }
export interface FoldWrite { id: string; title?: FoldedText | null; bodyText?: FoldedText | null }
export interface TextRebuild { id: string; bodyText: string; bodyFold: string }
export interface ServerText {
  id: string;
  text: string;
  version: number;
  seq: number;
  fold: string;
  foldVersion: number;
}

// Versions
export interface VersionRow {
  id: string;
  isBaseline: boolean;
  baseVersionId: string | null;
  kind: string;
  label: string | null;
  sizeBytes: number;
  createdAt: number;
  cloudCreatedAt: number | null;
  createdBy: string | null;
  onlineOnly: boolean;
}
export interface UnsyncedVersionJson {
  id: string;
  documentId: string;
  isBaseline: boolean;
  baseVersionId: string | null;
  payloadB64: string;
  kind: string;
  label: string | null;
  sizeBytes: number;
  createdAt: number;
  createdBy: string | null;
}

// Attachments and pictures
export interface ImageMetadata {
  hash: string;
  w: number | null;
  h: number | null;
  blurhash: string | null;
  bytes: number;
}
export interface Conversion {
  workspaceId: string;
  oldHash: string;
  oldRel: string;
  newRel: string;
  newHash: string | null;
  doneAt: number | null;
}
export interface ImageMetaPending { docId: string; workspaceId: string }
export interface AttachmentRow { relPath: string; hash: string }
export interface ScopedAttachmentRow { relPath: string; hash: string; workspaceId: string; tooLarge: boolean }

// Cloud bookkeeping
export interface CloudMetaRow {
  id: string;
  workspaceId: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
  deletedAt: number | null;
  cloudMetaAt: number | null;
  createdAt: number | null;
}
export interface CloudMetaOutcome { applied: boolean; error: string | null }
export interface Dropped { dropped: boolean; unpushed: boolean }
export interface PageCursor { id: string; seq: number | null }
export interface Cursor { content: boolean; seq: number | null }
export interface OutboxStats { bytes: number; rows: number; unsure: number }
export interface FeedbackItem {
  id: string;
  createdAt: number;
  message: string;
  includeEmail: boolean;
  account: string | null;
  appVersion: string;
  osVersion: string | null;
  attempts: number;
}

// Sharing
export interface Pruned { dropped: number; unsent: number; remaining: number }
export interface Share {
  rootId: string;
  space: string;
  spaceCloud: string;
  ownerId: string;
  ownerName: string | null;
  ownerEmail: string | null;
  role: string;
  title: string | null;
  sharedAt: number | null;
  ending: string | null;
  endingUnsent: boolean;
}
export interface NewPage {
  id: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
  crdtStateB64: string;
  bodyText: string | null;
  bodyTextV: number | null;
  bodyFold: string | null;
  foldVersion: number | null;
  /** Kept by imports; a copy is created and updated now. */
  createdAt?: number | null;
  updatedAt?: number | null;
  /** The title folded for the index, with its fold version: both or neither. */
  titleFold?: string | null;
  titleFoldV?: number | null;
}
export interface NewPicture { relPath: string; hash: string }

// Store, keys and accounts
/** The one record with snake_case keys. */
export interface PlatformInfo { platform: string; os_version: string | null }
export type LockKind =
  | "locked"
  | "permission-needed"
  | "disk-full"
  | "already-running"
  | "access-denied"
  | "unavailable";
export interface EncryptionStatus { locked: boolean; kind: string | null; reason: string | null }
export interface Made { workspaceId: string; docs: number; bytes: number }
export interface Owed { pages: number; trash: number; pictures: number; versions: number; purges: number }
