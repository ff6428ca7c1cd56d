// What search keeps of an imported page, made wherever the page was converted.
import type { JSONContent } from "@tiptap/core";
import { buildSearchText, type ContentNode } from "../search/foldSearchText";
import { foldForIndex } from "../search/fold";

export interface ImportedText {
  bodyText: string | null;
  bodyFold: string | null;
  titleFold: string;
}

/** The text of `json` (null when it cannot be read) and the folds of it and of the title. */
export function importedText(json: () => JSONContent, title: string): ImportedText {
  let text: string | null;
  try {
    // The text reads no attribute whose default could differ from the stored state's.
    text = buildSearchText(json() as ContentNode);
  } catch {
    text = null;
  }
  return { bodyText: text, bodyFold: text === null ? null : foldForIndex(text), titleFold: foldForIndex(title) };
}
