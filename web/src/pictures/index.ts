// What the application registers: the picture node (with the cache as its byte source) and the
// paste and drop of picture files.
import { Extension, type AnyExtension } from "@tiptap/core";
import "./pictures.css";
import { requestImageBytes } from "./cache";
import { picturePastePlugin } from "./insert";
import { NuvelImage } from "./node";

export const PicturePaste = Extension.create({
  name: "nuvelPicturePaste",
  addProseMirrorPlugins() {
    return [picturePastePlugin(() => this.editor)];
  },
});

/** The picture node for `buildEditorExtensions({ pictureNode })` in an editor with a view. */
export const pictureNode = (): AnyExtension => NuvelImage.configure({ requestBytes: requestImageBytes });

export { NuvelImage } from "./node";
export { insertPictures, setInsertSurroundings } from "./insert";
export { saveImage, convertPicture, imageFilesFrom, setPicturePolicy } from "./pipeline";
export { resolveDisplaySrc, imageMetaAttrs, managedPathOf, pictureAddress, setPictureSurroundings } from "./attrs";
