// What a page leaves on disk besides its rows: its pictures and its files folder. Removed only
// after the page itself is gone from the store.
import { removeDirAll } from "../commands";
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
