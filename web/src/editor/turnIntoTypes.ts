// Which kind of block each selected line is, and which kinds "Turn into" may offer here.
import type { Node as PMNode, ResolvedPos } from "@tiptap/pm/model";
import type { EditorState, Selection } from "@tiptap/pm/state";

export const BLOCK_TYPES = ["text", "h1", "h2", "h3", "bullet", "numbered", "checklist", "quote", "callout", "code"] as const;
export type BlockType = (typeof BLOCK_TYPES)[number];
export const IN_A_CELL: readonly BlockType[] = ["text", "h1", "h2", "h3", "bullet", "numbered", "checklist"];
const CELLS = ["tableCell", "tableHeader"];

/** The start positions of the text blocks the selection touches, sorted. */
export function selectedLines(doc: PMNode, selection: Selection): number[] {
  const lines = new Set<number>();
  for (const range of selection.ranges) {
    const from = range.$from.pos;
    const to = range.$to.pos;
    if (from === to) {
      if (range.$from.parent.isTextblock) lines.add(range.$from.before());
      continue;
    }
    doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock) return true;
      const start = pos + 1;
      const end = pos + 1 + node.content.size;
      if (node.content.size > 0 ? from < end && to > start : from <= start && to > end) lines.add(pos);
      return false;
    });
  }
  return [...lines].sort((a, b) => a - b);
}

export function lineType($pos: ResolvedPos): BlockType | "otherHeading" {
  const block = $pos.parent;
  if (block.type.name === "heading") {
    const level = block.attrs.level as number;
    return level <= 3 ? (`h${level}` as BlockType) : "otherHeading";
  }
  if (block.type.name === "codeBlock") return "code";
  for (let d = $pos.depth - 1; d > 0; d--) {
    const name = $pos.node(d).type.name;
    if (CELLS.includes(name)) break;
    if (name === "listItem") return $pos.node(d - 1).type.name === "orderedList" ? "numbered" : "bullet";
    if (name === "taskItem") return "checklist";
    if (name === "blockquote") return "quote";
    if (name === "callout") return "callout";
  }
  return "text";
}

export function selectionType(state: EditorState): BlockType | "otherHeading" | "mixed" | null {
  if (state.selection.empty && !state.selection.$from.parent.isTextblock) return null;
  const lines = selectedLines(state.doc, state.selection);
  if (lines.length === 0) return null;
  const types = new Set(lines.map((pos) => lineType(state.doc.resolve(pos + 1))));
  return types.size === 1 ? [...types][0]! : "mixed";
}

export function allowedTypes(state: EditorState): ReadonlySet<BlockType> {
  const lines = selectedLines(state.doc, state.selection);
  if (lines.length === 0) return new Set();
  const inCell = lines.some((pos) => {
    const $pos = state.doc.resolve(pos + 1);
    for (let d = $pos.depth; d > 0; d--) if (CELLS.includes($pos.node(d).type.name)) return true;
    return false;
  });
  return new Set(inCell ? IN_A_CELL : BLOCK_TYPES);
}
