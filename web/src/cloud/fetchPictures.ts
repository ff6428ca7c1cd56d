// The pictures of a page whose content came from the cloud. Each picture is brought on its own in
// the background lane and its node told the moment its file lands, so a fetched page shows its
// pictures one by one instead of all of them after the last download.
import * as Y from "yjs";
import { markAttachmentUploaded, pathExists, recordAttachment } from "../commands";
import { currentUserId } from "../vault/authStore";
import { loadYDocState } from "../vault/updateLog";
import { getLiveDoc } from "../vault/liveDocs";
import { bringImageBytes, markImageReady } from "../pictures/cache";
import { joinWorkspacePath } from "../pictures/pipeline";
import { imageRefsFromYDoc } from "../pictures/refs";
import { useVault } from "../vault/vault";
import { cloudOn, isSupabaseConfigured } from "./config";
import { errorText } from "../shell/errors";

export interface PictureCounts {
  fetched: number;
  copied: number;
  skipped: number;
  failed: number;
}

export async function materializeImages(doc: Y.Doc, workspaceDir: string, uid: string | null): Promise<PictureCounts> {
  const counts: PictureCounts = { fetched: 0, copied: 0, skipped: 0, failed: 0 };
  await Promise.all(
    imageRefsFromYDoc(doc).map(async (ref) => {
      if (ref.localOnly) return void counts.skipped++;
      try {
        const result = await bringImageBytes({ workspaceDir, relPath: ref.relPath, hash: ref.hash, uid }, "background");
        switch (result.kind) {
          case "present":
            // A file already here with a hash is the one the cloud holds: the upload queue need not send it.
            if (ref.hash) {
              await recordAttachment(ref.relPath, ref.hash);
              await markAttachmentUploaded(ref.relPath);
            }
            counts.skipped++;
            break;
          case "copied":
            if (ref.hash) await markAttachmentUploaded(ref.relPath);
            markImageReady(ref.relPath);
            counts.copied++;
            break;
          case "fetched":
            markImageReady(ref.relPath);
            counts.fetched++;
            break;
          case "failed":
            console.warn(`[fetch] image ${ref.relPath} ${result.reason}: ${result.message ?? ""}`);
            counts.failed++;
        }
      } catch (error) {
        console.warn(`[fetch] image ${ref.relPath} failed: ${errorText(error)}`);
        counts.failed++;
      }
    }),
  );
  return counts;
}

function docOf(state: Uint8Array): Y.Doc {
  const doc = new Y.Doc();
  Y.applyUpdate(doc, state);
  return doc;
}

/** After a page's content arrived from the cloud: fetches the pictures it refers to. */
export async function streamDocImages(page: string): Promise<PictureCounts | null> {
  try {
    const workspaceDir = useVault.getState().workspaceDir;
    const uid = currentUserId();
    if (!isSupabaseConfigured() || !uid || !workspaceDir) return null;
    const state = await loadYDocState(page);
    if (!state) return null;
    return await materializeImages(docOf(state), workspaceDir, uid);
  } catch (error) {
    console.warn(`[fetch] streamDocImages ${page} failed:`, error);
    return null;
  }
}

/** A page opened with content here: fetches its pictures when any file is missing. */
export async function verifyDocImages(page: string, state: Uint8Array): Promise<void> {
  try {
    const workspaceDir = useVault.getState().workspaceDir;
    // Decoding a large page costs as much as opening it; without a signed-in cloud nothing is fetched.
    if (!workspaceDir || !cloudOn() || !currentUserId()) return;
    // The opened page's own document is read once it is up, rather than decoding its state twice.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const doc = getLiveDoc(page) ?? docOf(state);
    const refs = imageRefsFromYDoc(doc).filter((ref) => !ref.localOnly);
    if (refs.length === 0) return;
    const present = await Promise.all(refs.map((ref) => pathExists(joinWorkspacePath(workspaceDir, ref.relPath))));
    if (present.every(Boolean)) return;
    await materializeImages(doc, workspaceDir, currentUserId());
  } catch (error) {
    console.warn(`[fetch] verify images for ${page} failed:`, error);
  }
}
