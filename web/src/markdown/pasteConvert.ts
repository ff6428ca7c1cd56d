// Converting pasted Markdown: loaded after the start, or by the first paste that needs it.
import type { EditorView } from "@tiptap/pm/view";
import { hasNuvelMarker, parseFrontmatter, preserveSvgPictures, preserveUnsupportedBlocks, type TableBlocks } from "./format";
import { inertBody, inlineMarkdownToHtml, markdownToHtml, sanitizeInto } from "./toHtml";
import { isWebAddress, pasteOwnHtml, type PasteMode } from "./paste";

const BLOCK_PARENTS = new Set(["BODY", "LI", "BLOCKQUOTE", "DIV", "TD", "TH"]);
// What ends a line of text beside a settled picture; a picture left standing is a block too.
const LINE_ENDS = new Set(["P", "UL", "OL", "LI", "BLOCKQUOTE", "DIV", "PRE", "TABLE", "H1", "H2", "H3", "H4", "H5", "H6", "HR", "IMG"]);

/** Whether the node has text of its line beside it, up to the nearest block on either side. */
function inLine(node: Node): boolean {
  const beside = (sibling: ChildNode | null, next: (node: ChildNode) => ChildNode | null): boolean => {
    for (; sibling; sibling = next(sibling)) {
      if (sibling.nodeType === 3 && (sibling.textContent ?? "").trim() === "") continue;
      if (sibling.nodeType === 1) return !LINE_ENDS.has((sibling as Element).tagName);
      return sibling.nodeType === 3;
    }
    return false;
  };
  return beside(node.previousSibling, (at) => at.previousSibling) || beside(node.nextSibling, (at) => at.nextSibling);
}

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
    // A unit that stood as a block gets its paragraph; one inside a line of text stays in it.
    if (placed.parentElement && BLOCK_PARENTS.has(placed.parentElement.tagName) && !inLine(placed)) {
      // A list item that opened with the picture was given an empty paragraph before it: the text takes that line.
      let before = placed.previousSibling;
      while (before && before.nodeType === 3 && (before.textContent ?? "").trim() === "") before = before.previousSibling;
      if (placed.parentElement.tagName === "LI" && before?.nodeName === "P" && before.childNodes.length === 0) {
        (before as Element).append(placed);
        continue;
      }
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
  // Markdown that shows nothing (a front matter alone, a comment) would make the paste vanish.
  if (!/<[a-z]/i.test(html) && (inertBody(html).textContent ?? "").trim() === "") {
    view.pasteText(paste.text);
    return false;
  }
  pasteOwnHtml(view, html);
  return html.includes("<img");
}
