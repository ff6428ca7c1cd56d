// Hands the picture modules what they need from the window: the open workspace and page, the
// plan, the cloud and the upload queue. Started once by the application; it follows the vault,
// the workspace list and the sign-in from then on.
import { currentUserId, useAuthState } from "../vault/authStore";
import { isHeldFromCloud } from "./binding";
import { supabase, syncEnabled } from "./client";
import { classify } from "./errors";
import { countsForPlan, pictureFits } from "./planGuards";
import { notePictureAdded, predictedUsage } from "./planUsage";
import { pictureRefusalToast } from "./planWording";
import { initImageQueue, queueImageUpload, recordTooLargePicture, setImageQueueSurroundings, syncActiveVaultImages, type SweepItem } from "./pictures";
import { hashFile, readBinaryFile } from "../commands";
import { pictureOwnerOf } from "./access";
import { errorText } from "../shell/errors";
import { useVault } from "../vault/vault";
import { useWorkspaces } from "../vault/workspaces";
import { getRetention } from "../versions/retention";
import { setPictureSurroundings } from "../pictures/attrs";
import { clearImageCache, dropImageRequests, setPictureCloud, setRequestSurroundings } from "../pictures/cache";
import { setCleanupSurroundings } from "../pictures/cleanup";
import { docIdFromAttachmentPath } from "./cloudRefs";
import { setInsertSurroundings } from "../pictures/insert";
import { isRealImage, joinWorkspacePath, setPicturePolicy } from "../pictures/pipeline";
import { setRemoteSurroundings } from "../pictures/remote";
import { setTooLargeSurroundings } from "../pictures/tooLarge";

const workspaceDir = () => useVault.getState().workspaceDir;

/** The folders of the other workspaces, next to the open one's. */
function otherWorkspaceDirs(dir: string): string[] {
  const at = dir.replace(/\/+$/, "").lastIndexOf("/workspaces/");
  if (at < 0) return [];
  const base = dir.slice(0, at);
  return useWorkspaces
    .getState()
    .workspaces.map((workspace) => `${base}/workspaces/${workspace.id}`)
    .filter((other) => other !== dir);
}

async function download(bucket: string, name: string) {
  try {
    const { data, error } = await supabase().storage.from(bucket).download(name);
    if (error) {
      const raw = (error as { status?: unknown; statusCode?: unknown }).statusCode ?? (error as { status?: unknown }).status;
      const status = Number.isFinite(Number(raw)) && raw !== undefined && raw !== "" ? Number(raw) : undefined;
      return { data: null, error: status === undefined ? { message: error.message } : { message: error.message, status } };
    }
    return { data: data ? new Uint8Array(await data.arrayBuffer()) : null, error: null };
  } catch (error) {
    return { data: null, error: { message: errorText(error) } };
  }
}

/** The workspace id at the end of a workspace folder, or null. */
export function workspaceIdOfDir(dir: string): string | null {
  const trimmed = dir.replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/workspaces/");
  const id = at < 0 ? "" : trimmed.slice(at + "/workspaces/".length);
  return id !== "" && !id.includes("/") ? id : null;
}

/** The upload queue's conversions, with the conversion part loaded on first use. */
export async function convertQueuedPicture(workspaceDir: string, relPath: string, bytes: Uint8Array): Promise<unknown> {
  const workspaceId = workspaceIdOfDir(workspaceDir);
  if (!workspaceId) throw new Error("not a workspace folder: " + workspaceDir);
  const hash = await hashFile(joinWorkspacePath(workspaceDir, relPath));
  const { convertStoredPicture } = await import("../pictures/convert");
  return convertStoredPicture({ workspaceId, workspaceDir, relPath, hash }, bytes);
}

async function sweepQueuedPictures(items: readonly SweepItem[]): Promise<number> {
  const { sweepStoredPictures } = await import("../pictures/convert");
  return sweepStoredPictures(items, readBinaryFile, (bytes) => isRealImage(bytes));
}

function install(): void {
  setPictureSurroundings({ workspaceDir });
  setCleanupSurroundings({ openWorkspaceDir: workspaceDir });
  setRequestSurroundings({ workspaceDir, uid: () => (syncEnabled() ? currentUserId() : null) });
  setPictureCloud({
    enabled: syncEnabled,
    folderOf: (relPath, uid) => {
      const page = docIdFromAttachmentPath(relPath);
      return (page && pictureOwnerOf(page)) ?? uid;
    },
    download,
    classify: (error) => classify(typeof error === "number" ? { status: error } : error),
    otherWorkspaceDirs,
  });
  setTooLargeSurroundings({ signedIn: syncEnabled, workspaceSyncs: (id) => !isHeldFromCloud(id) });
  setInsertSurroundings({
    workspaceDir,
    workspaceId: () => useVault.getState().activeWorkspaceId,
    pageId: () => useVault.getState().selectedId,
    countsForPlan,
    pictureFits,
    notePictureAdded: (hash, size) => notePictureAdded(hash, size),
    planRefusalToast: (sizes) => {
      const usage = predictedUsage();
      return usage ? pictureRefusalToast(sizes, usage) : null;
    },
    queueImageUpload,
    recordTooLargePicture: (relPath, hash) => void recordTooLargePicture(relPath, hash),
    showToast: (toast) => useVault.getState().showToast(toast),
  });
  setRemoteSurroundings({ queueImageUpload });
  setImageQueueSurroundings({ convertStoredPicture: convertQueuedPicture, sweepStoredPictures: sweepQueuedPictures });
  setPicturePolicy(async () => {
    const policy = await getRetention();
    return { maxWidth: policy.imageMaxWidth, jpegQuality: policy.imageJpegQuality };
  });
}

let stop: (() => void) | null = null;

/** Once, at the application root; answers how to stop following. */
export function startPictureServices(): () => void {
  if (stop) return stop;
  install();
  initImageQueue();
  const offVault = useVault.subscribe((state, previous) => {
    if (state.workspaceDir !== previous.workspaceDir) {
      clearImageCache();
      dropImageRequests(state.workspaceDir);
    }
    if (state.activeWorkspaceId && state.activeWorkspaceId !== previous.activeWorkspaceId) void syncActiveVaultImages();
  });
  // Binding the open workspace to the account makes its pictures due.
  const offWorkspaces = useWorkspaces.subscribe((state, previous) => {
    const open = useVault.getState().activeWorkspaceId;
    const cloudIdOf = (list: typeof state.workspaces) => list.find((workspace) => workspace.id === open)?.cloudId ?? null;
    if (open && cloudIdOf(state.workspaces) !== null && cloudIdOf(previous.workspaces) === null) void syncActiveVaultImages();
  });
  const offAuth = useAuthState.subscribe((state, previous) => {
    if (state.status === "signedIn" && (previous.status !== "signedIn" || state.user?.id !== previous.user?.id)) {
      void syncActiveVaultImages();
    }
  });
  if (useVault.getState().activeWorkspaceId) void syncActiveVaultImages();
  stop = () => {
    offVault();
    offWorkspaces();
    offAuth();
    stop = null;
  };
  return stop;
}
