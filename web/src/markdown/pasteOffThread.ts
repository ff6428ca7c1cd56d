// Pasted Markdown made into the editor's HTML without a document, so that a long paste is
// converted off the page's thread. Where the element tree cannot stand in for a document (raw
// HTML, pictures, a clean-up step it declines) the answer is null and the page converts it.
import { escapeHtml, hasNuvelMarker, parseFrontmatter, preserveSvgPictures, preserveUnsupportedBlocks, type TableBlocks } from "./format";
import { LightElement, LightText, VOID_TAGS } from "./lightTree";
import { markdownToLightInput } from "./toHtml";
import { getSchema, type JSONContent } from "@tiptap/core";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { headlessExtensions } from "../editor/schema";
import { lightToJson } from "./lightReader";
import { codeLanguageOf } from "./webHtml";

// Most text and attribute values hold nothing to escape; testing first spares a copy of each.
const TEXT_SPECIAL = /[&<>]/;
const ATTRIBUTE_SPECIAL = /[&<>"]/;
const escapeText = (text: string) => (TEXT_SPECIAL.test(text) ? escapeHtml(text) : text);
const escapeAttribute = (text: string) => (ATTRIBUTE_SPECIAL.test(text) ? escapeHtml(text).replace(/"/g, "&quot;") : text);

// One string grown by appending: far fewer short-lived objects than an array of parts to join.
function write(node: LightElement | LightText): string {
  if (node instanceof LightText) return escapeText(node.data);
  const name = node.localName;
  let html = "<" + name;
  for (const { name: attribute, value } of node.attributes) html += " " + attribute + '="' + escapeAttribute(value) + '"';
  html += ">";
  if (VOID_TAGS.has(name)) return html;
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (!(child instanceof LightElement || child instanceof LightText)) throw new TypeError("the element tree holds a node of an unknown kind");
    html += write(child);
  }
  return html + "</" + name + ">";
}

/** The element tree a paste of `text` as blocks makes, or null where only the page's converter will do. */
function lightPasteTree(text: string): LightElement | null {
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
  return input instanceof LightElement ? input : null;
}

/** The editor HTML a paste of `text` as blocks makes, or null where only the page's converter will do. */
export function lightPasteHtml(text: string): string | null {
  const input = lightPasteTree(text);
  if (!input) return null;
  let html = "";
  for (let child = input.firstChild; child; child = child.nextSibling) {
    if (!(child instanceof LightElement || child instanceof LightText)) return null;
    html += write(child);
  }
  return html.includes("<img") ? null : html;
}

let reader: SchemaParser | null = null;

/**
 * The blocks a paste of `text` makes, as the editor's JSON: what the page's reading of
 * `lightPasteHtml` would give it, read here so the page has no HTML to read. Null where only HTML will do.
 */
export function lightPasteJson(text: string): JSONContent[] | null {
  const input = lightPasteTree(text);
  if (!input) return null;
  // The page's paste moves a code block's language where the schema looks for it.
  for (const pre of input.querySelectorAll("pre")) {
    const language = codeLanguageOf(pre as unknown as Element);
    if (!language) continue;
    const code = pre.firstElementChild;
    if (code?.tagName !== "CODE") return null;
    code.setAttribute("class", `language-${language}`);
  }
  reader ??= SchemaParser.fromSchema(getSchema(headlessExtensions()));
  try {
    const content = lightToJson(input, reader).content ?? [];
    return content.length > 0 ? content : null;
  } catch {
    return null;
  }
}
