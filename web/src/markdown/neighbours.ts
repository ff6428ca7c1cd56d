// What imports and exports need from areas that are wired in by the application: plan limits,
// the cloud, picture sync and conversion, workspaces and the getting-started checklist. Each has
// a safe stand-in until the application installs the real one with `setMarkdownNeighbours`.
import type { ImageMetadata } from "../commands";

export interface StorageUsageRow {
  data: unknown;
  error: { message: string } | null;
}

export interface MarkdownNeighbours {
  /** The cloud is configured and the user is signed in. */
  syncEnabled(): boolean;
  /** The cloud procedure "my_storage_usage" without arguments. */
  myStorageUsage(): Promise<StorageUsageRow>;
  /** Whether `count` more pages may be made; on refusal the plan dialog is already shown. */
  guardImportDocs(workspaceId: string | null, name: string, count: number): Promise<boolean>;
  guardNewWorkspace(): Promise<boolean>;
  countsForPlan(workspaceId: string): boolean;
  queueImageUpload(relPath: string, hash: string): void;
  recordTooLargePicture(relPath: string, hash: string): void;
  /** The picture policy's conversion: bytes in, converted bytes out. */
  convertPicture(bytes: Uint8Array, options: { maxWidth: number; jpegQuality: number }): Promise<{ bytes: Uint8Array }>;
  getRetention(): Promise<{ imageMaxWidth: number; imageJpegQuality: number }>;
  noteGettingStartedStep(step: "import"): void;
  /** Adds, switches to and opens a workspace. */
  addWorkspace(name: string): Promise<void>;
  deleteWorkspace(id: string): Promise<void>;
  workspaceIds(): string[];
  workspaceName(id: string | null): string | null;
}

const standIn: MarkdownNeighbours = {
  syncEnabled: () => false,
  myStorageUsage: async () => ({ data: null, error: null }),
  guardImportDocs: async () => true,
  guardNewWorkspace: async () => true,
  countsForPlan: () => false,
  queueImageUpload: () => {},
  recordTooLargePicture: () => {},
  convertPicture: async () => {
    throw new Error("picture conversion is not available");
  },
  getRetention: async () => ({ imageMaxWidth: 2400, imageJpegQuality: 0.85 }),
  noteGettingStartedStep: () => {},
  addWorkspace: async () => {
    throw new Error("adding a workspace is not available");
  },
  deleteWorkspace: async () => {},
  workspaceIds: () => [],
  workspaceName: () => null,
};

let current: MarkdownNeighbours = { ...standIn };

export function setMarkdownNeighbours(parts: Partial<MarkdownNeighbours> | null): void {
  current = { ...standIn, ...(parts ?? {}) };
}

export function neighbours(): MarkdownNeighbours {
  return current;
}

// ---------------------------------------------------------------------------------------------
// Small picture rules, used here exactly as the picture area states them.

export const SYNC_LIMIT_BYTES = 26_214_400;
export const LOCAL_ONLY_TOO_LARGE = "tooLarge";
export const STORED_KINDS = ["png", "jpeg", "gif", "webp"];

export const isOverSyncLimit = (bytes: number, ext: string) => ext.toLowerCase() !== "svg" && bytes > SYNC_LIMIT_BYTES;

export function tooLargeImportSentence(count: number): string | null {
  if (count <= 0) return null;
  return count === 1 ? "1 picture is over 25 MB, so it stays on this computer." : `${count} pictures are over 25 MB, so they stay on this computer.`;
}

export const extOfKind = (kind: string) => (kind === "jpeg" ? "jpg" : kind);

/** The stored kind of picture bytes by their leading bytes, or null. */
export function storedKindOf(bytes: Uint8Array): string | null {
  const starts = (...values: number[]) => values.every((value, at) => bytes[at] === value);
  if (starts(0x89, 0x50, 0x4e, 0x47)) return "png";
  if (starts(0xff, 0xd8, 0xff)) return "jpeg";
  if (starts(0x47, 0x49, 0x46, 0x38)) return "gif";
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50) return "webp";
  return null;
}

export const META_VERSION = 1;
export function imageMetaAttrs(meta: ImageMetadata): Record<string, unknown> {
  return { hash: meta.hash, w: meta.w, h: meta.h, blurhash: meta.blurhash, width: meta.w, height: meta.h, metaV: META_VERSION };
}
