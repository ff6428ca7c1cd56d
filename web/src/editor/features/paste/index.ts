import type { AnyExtension } from "@tiptap/core";
import { PicturePaste } from "../../../pictures";
import type { FeatureContext } from "..";

export function pasteExtensions(_context: FeatureContext): AnyExtension[] {
  return [PicturePaste];
}
