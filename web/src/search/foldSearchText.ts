// A page's search text: its text blocks' lines, in document order. Runs in the page and in the
// document worker alike.

export const SEARCH_TEXT_INLINE_TYPES: readonly string[] = ["text", "hardBreak", "mention"];

/** A node of the editor's JSON form (only what the search text reads). */
export interface ContentNode {
  type?: string;
  text?: unknown;
  attrs?: Record<string, unknown> | null;
  content?: unknown;
}

function childText(child: ContentNode): string {
  switch (child.type) {
    case "text":
      return typeof child.text === "string" ? child.text : "";
    case "hardBreak":
      return "\n";
    case "mention": {
      const label = child.attrs?.label;
      return typeof label === "string" && label !== "" ? ` ${label} ` : " ";
    }
    default:
      return " ";
  }
}

const isInline = (child: ContentNode | null | undefined) => SEARCH_TEXT_INLINE_TYPES.includes(child?.type ?? "");

// \s covers no astral character, so reading by code unit finds the same runs.
const SPACES = /\s+/g;
const UNEVEN_SPACE = /[^\S ]|\s\s|^\s|\s$/;

export function buildSearchText(doc: ContentNode): string {
  let out = "";
  const addLine = (piece: string) => {
    const line = UNEVEN_SPACE.test(piece) ? piece.replace(SPACES, " ").trim() : piece;
    if (line !== "") out += out === "" ? line : `\n${line}`;
  };
  const walk = (node: ContentNode) => {
    if (!Array.isArray(node.content) || node.content.length === 0) return;
    const children = node.content as ContentNode[];
    if (!children.some(isInline)) {
      for (const child of children) if (child && typeof child === "object") walk(child);
      return;
    }
    let block = "";
    for (const child of children) block += child && typeof child === "object" ? childText(child) : " ";
    if (!block.includes("\n")) addLine(block);
    else for (const piece of block.split("\n")) addLine(piece);
  };
  walk(doc);
  return out;
}
