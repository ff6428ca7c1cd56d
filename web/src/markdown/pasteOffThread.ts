// Pasted Markdown made into the editor's HTML without a document, so that a long paste is
// converted off the page's thread. Where the element tree cannot stand in for a document (raw
// HTML, pictures, a clean-up step it declines) the answer is null and the page converts it.
import { escapeHtml, hasNuvelMarker, parseFrontmatter, preserveSvgPictures, preserveUnsupportedBlocks, type TableBlocks } from "./format";
import { LightElement, LightText, VOID_TAGS } from "./lightTree";
import { markdownToLightInput } from "./toHtml";

const escapeAttribute = (text: string) => escapeHtml(text).replace(/"/g, "&quot;");

function write(node: LightElement | LightText, out: string[]): void {
  if (node instanceof LightText) {
    out.push(escapeHtml(node.data));
    return;
  }
  out.push("<", node.localName);
  for (const { name, value } of node.attributes) out.push(" ", name, '="', escapeAttribute(value), '"');
  out.push(">");
  if (VOID_TAGS.has(node.localName)) return;
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (!(child instanceof LightElement || child instanceof LightText)) throw new TypeError("the element tree holds a node of an unknown kind");
    write(child, out);
  }
  out.push("</", node.localName, ">");
}

/** The editor HTML a paste of `text` as blocks makes, or null where only the page's converter will do. */
export function lightPasteHtml(text: string): string | null {
  // The same reading of the front matter as the page's converter: its body, and the table
  // details a page written by this program carries there.
  const front = parseFrontmatter(text);
  const body = front.raw === null ? text : front.body;
  const blocks: TableBlocks | null =
    front.raw !== null && hasNuvelMarker(front.data) && typeof front.data.blocks === "object" && front.data.blocks !== null ? (front.data.blocks as TableBlocks) : null;
  const source = preserveSvgPictures(preserveUnsupportedBlocks(body));
  // Pictures are settled against the page's document.
  if (source.includes("![") || /<img/i.test(source)) return null;
  let input: unknown;
  try {
    input = markdownToLightInput(source, blocks);
  } catch {
    return null;
  }
  if (!(input instanceof LightElement)) return null;
  const out: string[] = [];
  for (let child = input.firstChild; child; child = child.nextSibling) {
    if (!(child instanceof LightElement || child instanceof LightText)) return null;
    write(child, out);
  }
  const html = out.join("");
  return html.includes("<img") ? null : html;
}
