// What the application registers: the picture node, with the cache as its byte source. Paste and
// drop of pictures belong to the page's paste hook in markdown/.
import type { AnyExtension } from "@tiptap/core";
import "./pictures.css";
import { requestImageBytes } from "./cache";
import { NuvelImage } from "./node";

/** The picture node for `buildEditorExtensions({ pictureNode })` in an editor with a view. */
export const pictureNode = (): AnyExtension => NuvelImage.configure({ requestBytes: requestImageBytes });

export { NuvelImage } from "./node";
export { insertPictures, setInsertSurroundings } from "./insert";
export { saveImage, convertPicture, imageFilesFrom, setPicturePolicy } from "./pipeline";
export { resolveDisplaySrc, imageMetaAttrs, managedPathOf, pictureAddress, setPictureSurroundings } from "./attrs";
