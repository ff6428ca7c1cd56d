// Where a query occurs in a page, block by block, with the same loose folding as search.
import type { Node as PMNode } from "@tiptap/pm/model";
import { findNeedle, findRanges, foldForFind, type FoldedText, type Range } from "../../../../search/fold";

export interface Match {
  from: number;
  to: number;
}

const OBJECT = "\uFFFC";

interface BlockCache {
  folded: FoldedText;
  needle: string;
  ranges: Range[];
}

// Keyed by node: an unchanged block keeps its node across edits, so only touched blocks fold again.
const cache = new WeakMap<PMNode, BlockCache>();

/** The block's text with one character per editor position, so an offset is a position inside it. */
export function blockText(block: PMNode): string {
  let text = "";
  block.forEach((child) => {
    if (child.isText) text += child.text;
    else text += (child.type.name === "hardBreak" ? " " : OBJECT) + OBJECT.repeat(child.nodeSize - 1);
  });
  return text;
}

function rangesIn(block: PMNode, needle: string): Range[] {
  let entry = cache.get(block);
  if (!entry) {
    entry = { folded: foldForFind(blockText(block)), needle: "", ranges: [] };
    cache.set(block, entry);
  } else if (entry.needle === needle) {
    return entry.ranges;
  }
  entry.needle = needle;
  entry.ranges = findRanges(entry.folded, needle);
  return entry.ranges;
}

export function findMatches(doc: PMNode, term: string): Match[] {
  const needle = findNeedle(term);
  if (needle === "") return [];
  const matches: Match[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    for (const range of rangesIn(node, needle)) matches.push({ from: pos + 1 + range.start, to: pos + 1 + range.end });
    return false;
  });
  return matches;
}
