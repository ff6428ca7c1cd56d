// Words, characters and pictures of a page, for its information card.
import type * as Y from "yjs";
import { yDocToProsemirrorJSON } from "@tiptap/y-tiptap";
import type { JSONContent } from "@tiptap/core";
import { YJS_FIELD } from "../../../../vault/liveDocs";

export interface DocStats {
  words: number;
  chars: number;
  images: number;
}

const holdsText = (node: JSONContent) => (node.content ?? []).some((child) => child.type === "text" || child.type === "hardBreak");

function textBlocks(node: JSONContent, out: string[]): string[] {
  if (holdsText(node)) {
    out.push((node.content ?? []).map((child) => (child.type === "hardBreak" ? " " : child.type === "text" ? (child.text ?? "") : "")).join(""));
  } else {
    for (const child of node.content ?? []) textBlocks(child, out);
  }
  return out;
}

let segmenters: { words: Intl.Segmenter; graphemes: Intl.Segmenter } | null = null;
const segmenter = () => (segmenters ??= { words: new Intl.Segmenter(undefined, { granularity: "word" }), graphemes: new Intl.Segmenter(undefined, { granularity: "grapheme" }) });

/** Counted block by block, so nothing joins across two blocks. */
export function countDocText(doc: JSONContent): { words: number; chars: number } {
  const { words, graphemes } = segmenter();
  let wordCount = 0;
  let charCount = 0;
  for (const text of textBlocks(doc, [])) {
    for (const segment of words.segment(text)) if (segment.isWordLike) wordCount++;
    for (const _ of graphemes.segment(text)) charCount++;
  }
  return { words: wordCount, chars: charCount };
}

/** How many stored pictures a page shows: the pictures, above the editor, install their count at start. */
let countPictures: (doc: JSONContent) => number = () => 0;
export function installPictureCount(count: ((doc: JSONContent) => number) | null): void {
  countPictures = count ?? (() => 0);
}

export function docStatsFromYDoc(ydoc: Y.Doc): DocStats {
  const json = yDocToProsemirrorJSON(ydoc, YJS_FIELD) as JSONContent;
  return { ...countDocText(json), images: countPictures(json) };
}
