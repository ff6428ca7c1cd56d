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

export function buildSearchText(doc: ContentNode): string {
  const lines: string[] = [];
  const walk = (node: ContentNode) => {
    if (!Array.isArray(node.content) || node.content.length === 0) return;
    const children = node.content as ContentNode[];
    if (!children.some((child) => SEARCH_TEXT_INLINE_TYPES.includes(child?.type ?? ""))) {
      for (const child of children) if (child && typeof child === "object") walk(child);
      return;
    }
    const block = children.map((child) => (child && typeof child === "object" ? childText(child) : " ")).join("");
    for (const piece of block.split("\n")) {
      const line = piece.replace(/\s+/gu, " ").trim();
      if (line !== "") lines.push(line);
    }
  };
  walk(doc);
  return lines.join("\n");
}
