// Converting pasted Markdown: loaded after the start, or by the first paste that needs it.
import type { EditorView } from "@tiptap/pm/view";
import { hasNuvelMarker, parseFrontmatter, preserveSvgPictures, preserveUnsupportedBlocks, type TableBlocks } from "./format";
import { inertBody, inlineMarkdownToHtml, markdownToHtml, sanitizeInto } from "./toHtml";
import { isWebAddress, pasteOwnHtml, type PasteMode } from "./paste";

const BLOCK_PARENTS = new Set(["BODY", "LI", "BLOCKQUOTE", "DIV", "TD", "TH"]);

/** Pictures a paste cannot keep become links or text. */
export function settleImages(body: HTMLElement, mode: PasteMode): void {
  const document = body.ownerDocument;
  for (const picture of [...body.querySelectorAll("img")]) {
    const src = (picture.getAttribute("src") ?? "").trim();
    if (isWebAddress(src) && mode === "blocks") continue;
    const text = (picture.getAttribute("alt") ?? "").trim() || src;
    const parent = picture.parentElement;
    let placed: Node;
    if (parent && parent.tagName === "A" && parent.childNodes.length === 1) {
      // The link around the picture is the unit that stays.
      picture.replaceWith(document.createTextNode(text));
      placed = parent;
    } else {
      if (isWebAddress(src)) {
        placed = document.createElement("a");
        (placed as Element).setAttribute("href", src);
        placed.textContent = text;
      } else placed = document.createTextNode(text);
      picture.replaceWith(placed);
    }
    if (placed.parentElement && BLOCK_PARENTS.has(placed.parentElement.tagName)) {
      const paragraph = document.createElement("p");
      placed.parentNode!.replaceChild(paragraph, placed);
      paragraph.append(placed);
    }
  }
}

export function markdownPasteHtml(text: string, mode: PasteMode): string {
  const front = parseFrontmatter(text);
  const body = front.raw === null ? text : front.body;
  let html: string;
  if (mode === "inline") {
    html = body
      .split(/(?:\r\n|\r|\n)+/)
      .filter((line) => line.trim() !== "")
      .map((line) => `<p>${inlineMarkdownToHtml(line)}</p>`)
      .join("");
  } else {
    const blocks: TableBlocks | null = front.raw !== null && hasNuvelMarker(front.data) && typeof front.data.blocks === "object" && front.data.blocks !== null ? (front.data.blocks as TableBlocks) : null;
    html = markdownToHtml(preserveSvgPictures(preserveUnsupportedBlocks(body)), blocks);
  }
  if (!html.includes("<img")) {
    if (mode === "inline") {
      const cleaned = inertBody(html);
      sanitizeInto(cleaned);
      return cleaned.innerHTML;
    }
    return html;
  }
  const root = inertBody(html);
  sanitizeInto(root);
  settleImages(root, mode);
  return root.innerHTML;
}

/** Inserts converted Markdown; answers whether it brought pictures. */
export function pasteMarkdown(view: EditorView, paste: { text: string; mode: PasteMode }): boolean {
  const html = markdownPasteHtml(paste.text, paste.mode);
  pasteOwnHtml(view, html);
  return html.includes("<img");
}
