// The pictures' answers to what the store asks, installed by the application root at start.
import { installPicturePort } from "../vault/picturePort";
import { removePurgedDocImages } from "./cleanup";
import { retryImageMetaPending } from "./imageMeta";

export function installPictureAnswers(): void {
  installPicturePort({
    removePurgedPictures: removePurgedDocImages,
    workspaceOpened: (reopen) => void retryImageMetaPending({ skip: reopen ?? undefined }),
  });
}
