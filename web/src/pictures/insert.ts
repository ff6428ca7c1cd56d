// New pictures from a paste, a drop or the file chooser: stored, checked against the plan and the
// sync limit, inserted one after another, then stamped with their metadata in the background.
import type { Editor } from "@tiptap/core";
import { deleteFile, imageMetaMark, imageMetadata } from "../commands";
import { errorText } from "../shell/errors";
import { DISK_FULL_BODY, isDiskFull, PICTURE_NOT_ADDED } from "../vault/diskFull";
import type { ToastInput } from "../vault/vault";
import { imageMetaAttrs } from "./attrs";
import { joinWorkspacePath, saveImage, type SavedPicture } from "./pipeline";
import { LOCAL_ONLY_TOO_LARGE, isOverSyncLimit, tooLargeInsertToast } from "./syncLimit";

export const PICTURE_TOAST_MS = 4000;
/** Long enough to read that the picture is gone and why. */
export const DISK_FULL_TOAST_MS = 10_000;

/** What insertion needs from the vault, the plan and the cloud; the application supplies it. */
export interface InsertSurroundings {
  workspaceDir(): string | null;
  workspaceId(): string | null;
  pageId(): string | null;
  countsForPlan(workspaceId: string | null): boolean;
  /** May ask the cloud for fresh figures before it refuses. */
  pictureFits(hash: string, size: number): boolean | Promise<boolean>;
  notePictureAdded(hash: string, size: number): void;
  /** The plan refusal toast for these sizes, or null when usage is not known. */
  planRefusalToast(sizes: number[]): ToastInput | null;
  queueImageUpload(relPath: string, hash: string): void;
  recordTooLargePicture(relPath: string, hash: string): void;
  showToast(toast: ToastInput): void;
  save(workspaceDir: string, pageId: string, file: File): Promise<SavedPicture>;
}

const standIn: InsertSurroundings = {
  workspaceDir: () => null,
  workspaceId: () => null,
  pageId: () => null,
  countsForPlan: () => false,
  pictureFits: () => true,
  notePictureAdded: () => {},
  planRefusalToast: () => null,
  queueImageUpload: () => {},
  recordTooLargePicture: () => {},
  showToast: () => {},
  save: saveImage,
};

let surroundings: InsertSurroundings = standIn;
export function setInsertSurroundings(next: Partial<InsertSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}

/** Fills in metadata when it can be read; otherwise the metadata queue does it later. */
async function stampMetadata(editor: Editor, workspaceDir: string, relPath: string): Promise<void> {
  let meta;
  try {
    meta = await imageMetadata(joinWorkspacePath(workspaceDir, relPath));
  } catch (error) {
    console.warn("image_metadata failed (will backfill later):", errorText(error));
    return;
  }
  if (editor.isDestroyed) return;
  let at: number | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (at !== null) return false;
    if (node.type.name === "image" && node.attrs.dataRel === relPath) at = pos;
    return at === null;
  });
  if (at === null) return;
  const tr = editor.state.tr;
  const node = editor.state.doc.nodeAt(at)!;
  editor.view.dispatch(tr.setNodeMarkup(at, undefined, { ...node.attrs, ...imageMetaAttrs(meta) }));
}

/**
 * Inserts `files` as pictures at `position` (else at the selection), in order. Answers when the
 * batch is inserted; metadata arrives later.
 */
export async function insertPictures(editor: Editor | null, files: File[], position?: number): Promise<void> {
  const s = surroundings;
  const workspaceDir = s.workspaceDir();
  const pageId = s.pageId();
  if (!editor || editor.isDestroyed || !workspaceDir || !pageId) return;
  const { keep, refused } = withoutSvg(files);
  if (refused > 0) s.showToast(svgRefusedToast(refused, files.length));
  if (keep.length === 0) return;

  const workspaceId = s.workspaceId();
  const counted = s.countsForPlan(workspaceId);
  const refusedSizes: number[] = [];
  const tooLargeSizes: number[] = [];
  let at = position;
  const stamps: Promise<void>[] = [];
  for (const file of keep) {
    try {
      const saved = await s.save(workspaceDir, pageId, file);
      const tooLarge = counted && isOverSyncLimit(saved.bytes, saved.ext);
      if (counted && !tooLarge) {
        if (!(await s.pictureFits(saved.hash, saved.bytes))) {
          refusedSizes.push(saved.bytes);
          await deleteFile(joinWorkspacePath(workspaceDir, saved.relPath)).catch(() => {});
          continue;
        }
        s.notePictureAdded(saved.hash, saved.bytes);
      }
      if (workspaceId) await imageMetaMark(pageId, workspaceId).catch(() => {});
      if (editor.isDestroyed) return;
      const attrs = {
        src: saved.relPath,
        dataRel: saved.relPath,
        hash: saved.hash,
        localOnly: tooLarge ? LOCAL_ONLY_TOO_LARGE : null,
        ...(saved.meta ? imageMetaAttrs(saved.meta) : {}),
      };
      const target = at ?? editor.state.selection.from;
      editor.chain().insertContentAt(target, { type: "image", attrs }).focus().run();
      at = editor.state.selection.to;
      if (tooLarge) {
        s.recordTooLargePicture(saved.relPath, saved.hash);
        tooLargeSizes.push(saved.bytes);
      } else s.queueImageUpload(saved.relPath, saved.hash);
      if (!saved.meta) stamps.push(stampMetadata(editor, workspaceDir, saved.relPath));
    } catch (error) {
      console.warn("image insert failed:", errorText(error));
      if (isDiskFull(error)) s.showToast({ title: PICTURE_NOT_ADDED, description: DISK_FULL_BODY, status: "error", durationMs: DISK_FULL_TOAST_MS });
      else s.showToast({ title: errorText(error), status: "error" });
    }
  }
  const planToast = refusedSizes.length > 0 ? s.planRefusalToast(refusedSizes) : null;
  const tooLargeText = tooLargeInsertToast(tooLargeSizes);
  if (planToast) s.showToast({ ...planToast, durationMs: PICTURE_TOAST_MS });
  else if (tooLargeText) s.showToast({ description: tooLargeText, status: "warning", durationMs: PICTURE_TOAST_MS });
  void Promise.all(stamps);
}

// SVG picture files are refused for now.

const SVG_TYPE = "image/svg+xml";
export const SVG_TOAST_MS = 4000;

export const isSvgFile = (file: { type: string; name: string }) => file.type.toLowerCase() === SVG_TYPE || /\.svgz?$/i.test(file.name.trim());

export function withoutSvg<T extends { type: string; name: string }>(files: T[]): { keep: T[]; refused: number } {
  const keep = files.filter((file) => !isSvgFile(file));
  return { keep, refused: files.length - keep.length };
}

export function svgRefusedToast(refused: number, total: number): ToastInput {
  const title = total <= 1 ? "Picture not added" : refused === 1 ? "1 picture wasn’t added" : `${refused} pictures weren’t added`;
  return { title, description: "SVG pictures aren’t supported yet.", status: "error", durationMs: SVG_TOAST_MS };
}
