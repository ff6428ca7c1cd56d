// The sync limit for pictures and the texts about pictures that stay on this computer.

export const PICTURE_SYNC_LIMIT_BYTES = 26_214_400;
export const MIB = 1_048_576;
export const LOCAL_ONLY_TOO_LARGE = "tooLarge";

export const TOO_LARGE_COPY = {
  indicatorLabel: "Some pictures are only on this computer",
  showPicture: "Show picture",
  rowTooltip: "A picture here is only on this computer",
  pictureMark: "Only on this computer · over 25 MB",
  elsewhere: "This picture is only on the computer it was added on. It’s over 25 MB, the most a picture can sync.",
} as const;

/** SVG never counts: it is never uploaded as a picture. */
export function isOverSyncLimit(bytes: number, ext: string): boolean {
  return ext.toLowerCase() !== "svg" && bytes > PICTURE_SYNC_LIMIT_BYTES;
}

export const wholeMbUp = (bytes: number): number => Math.ceil(bytes / MIB);

export function tooLargeInsertToast(sizes: readonly number[]): string | null {
  if (sizes.length === 0) return null;
  if (sizes.length === 1) return `This picture is ${wholeMbUp(sizes[0]!)} MB, so it stays on this computer. Pictures sync up to 25 MB.`;
  return `${sizes.length} pictures are over 25 MB, so they stay on this computer.`;
}

export function tooLargeImportSentence(count: number): string | null {
  if (count <= 0) return null;
  return count === 1 ? "1 picture is over 25 MB, so it stays on this computer." : `${count} pictures are over 25 MB, so they stay on this computer.`;
}

export function tooLargePopoverLine(count: number): string {
  return count === 1
    ? "1 picture is only on this computer — it’s over 25 MB, the most a picture can sync."
    : `${count} pictures are only on this computer — they’re over 25 MB, the most a picture can sync.`;
}

export interface TooLargeEntry {
  hash: string;
  workspaceId: string;
  docIds: string[];
}

export interface PictureReference {
  docId: string;
  workspaceId: string;
}

export const seenKey = (entry: { workspaceId: string; hash: string }): string => `${entry.workspaceId}:${entry.hash}`;

export function tooLargePictures(
  hashes: ReadonlySet<string>,
  references: ReadonlyMap<string, readonly PictureReference[]>,
  accept: (workspaceId: string) => boolean,
): TooLargeEntry[] {
  const entries: TooLargeEntry[] = [];
  for (const hash of [...hashes].sort()) {
    const byWorkspace = new Map<string, Set<string>>();
    for (const { docId, workspaceId } of references.get(hash) ?? []) {
      if (!accept(workspaceId)) continue;
      let docs = byWorkspace.get(workspaceId);
      if (!docs) byWorkspace.set(workspaceId, (docs = new Set()));
      docs.add(docId);
    }
    for (const workspaceId of [...byWorkspace.keys()].sort((a, b) => a.localeCompare(b))) {
      entries.push({ hash, workspaceId, docIds: [...byWorkspace.get(workspaceId)!].sort() });
    }
  }
  return entries;
}

export const unseenPictures = (entries: readonly TooLargeEntry[], seen: ReadonlySet<string>): TooLargeEntry[] =>
  entries.filter((entry) => !seen.has(seenKey(entry)));

export function markedPages(entries: readonly TooLargeEntry[], seen: ReadonlySet<string>): Set<string> {
  const pages = new Set<string>();
  for (const entry of entries) if (seen.has(seenKey(entry))) for (const id of entry.docIds) pages.add(id);
  return pages;
}
