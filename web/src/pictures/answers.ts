// The pictures' answers to what the store and the editor below them ask, installed by the
// application root at start.
import type { JSONContent } from "@tiptap/core";
import { installPictureCount } from "../editor/features/panels/info/docStats";
import { installPicturePort } from "../vault/picturePort";
import { removePurgedDocImages } from "./cleanup";
import { retryImageMetaPending } from "./imageMeta";
import { imageRefsFromJson } from "./refs";

export function installPictureAnswers(): void {
  installPicturePort({
    removePurgedPictures: removePurgedDocImages,
    workspaceOpened: (reopen) => void retryImageMetaPending({ skip: reopen ?? undefined }),
  });
  installPictureCount((doc: JSONContent) => imageRefsFromJson(doc as Parameters<typeof imageRefsFromJson>[0]).length);
}
