// What a page leaves on disk besides its rows: its pictures and its files folder. Removed only
// after the page itself is gone from the store.
import { listDir, pathExists, removeDirAll } from "../commands";
import { errorText } from "../shell";
import { picturePort } from "./picturePort";

/** Removes a deleted page's pictures no other page uses and its files folder; never throws. */
export async function removePageFiles(
  workspaceFolder: string | null,
  workspaceId: string,
  pageId: string,
  failure = `[pictures] pictures of ${pageId} not removed:`,
): Promise<void> {
  if (!workspaceFolder) return;
  const folder = workspaceFolder.replace(/\/+$/, "");
  await picturePort().removePurgedPictures(folder, workspaceId, pageId).catch((error) => console.warn(failure, errorText(error)));
  await removeDirAll(`${folder}/files/${pageId}`).catch(() => {});
}

/** The page folders under `dir`, or null when they cannot be told (a folder that is not there holds none). */
async function pageFolders(dir: string): Promise<Set<string> | null> {
  try {
    return new Set(await listDir(dir));
  } catch {
    return (await pathExists(dir).catch(() => true)) ? null : new Set();
  }
}

/** removePageFiles for many pages, looking only into the folders that are there; never throws. */
export async function removePagesFiles(workspaceFolder: string | null, workspaceId: string, pageIds: readonly string[]): Promise<void> {
  if (!workspaceFolder || pageIds.length === 0) return;
  if (pageIds.length === 1) return removePageFiles(workspaceFolder, workspaceId, pageIds[0]!);
  const folder = workspaceFolder.replace(/\/+$/, "");
  const [pictures, files] = await Promise.all([pageFolders(`${folder}/attachments`), pageFolders(`${folder}/files`)]);
  for (const pageId of pageIds) {
    if (!pictures || pictures.has(pageId)) {
      await picturePort()
        .removePurgedPictures(folder, workspaceId, pageId)
        .catch((error) => console.warn(`[pictures] pictures of ${pageId} not removed:`, errorText(error)));
    }
    if (!files || files.has(pageId)) await removeDirAll(`${folder}/files/${pageId}`).catch(() => {});
  }
}
