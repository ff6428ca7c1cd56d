// Markdown into HTML of the editor's own vocabulary. The HTML is only ever parsed into an inert
// document and then by the editor schema; it is still cleaned here, since the text is untrusted.
import MarkdownIt, { type StateBlock, type StateCore, type Token } from "markdown-it";
import { CALLOUT_TYPES } from "../editor/calloutTypes";
import { BLOCK_ID, escapeHtml, preservedHtml, type TableBlocks } from "./format";
import { LightElement, LightText, NotLight, RENDERED_TAGS, VOID_TAGS } from "./lightTree";
import { DROPPED_ELEMENTS, droppedTag, hiddenMarkupAsText, withoutUnclosedDropped } from "./rawHtml";

/**
 * How deep quotes and lists may nest (in the parser's levels: a quote takes one, a list two). A
 * container that would open deeper stays text in the deepest one, so nothing is cut off; deeper
 * nesting would only risk the stack of every recursive step that follows.
 */
export const NESTING_LIMIT = 64;

// The parser's own limit stops reading the file where it is reached: ours must be met first.
const markdown = new MarkdownIt({ html: true, maxNesting: NESTING_LIMIT + 8 });

type BlockRule = (state: StateBlock, startLine: number, endLine: number, silent: boolean) => boolean;

function replaceBlockRule(name: string, wrap: (original: BlockRule) => BlockRule): void {
  const ruler = markdown.block.ruler as unknown as { __rules__: { name: string; fn: BlockRule; alt: string[] }[] };
  const rule = ruler.__rules__.find((item) => item.name === name);
  if (!rule) throw new Error(`the Markdown parser has no block rule named ${name}`);
  markdown.block.ruler.at(name, wrap(rule.fn), { alt: [...rule.alt] });
}

for (const name of ["blockquote", "list"]) {
  replaceBlockRule(name, (original) => (state, startLine, endLine, silent) => state.level < NESTING_LIMIT && original(state, startLine, endLine, silent));
}

// The kinds of raw HTML block that end only at a closing text of their own, as the parser knows
// them: never closed, one would take the rest of the file (up to the end of its container). Such
// a block keeps only its first line, shown as text, and the rest is read as Markdown.
const CLOSED_BLOCKS: [RegExp, (open: RegExpExecArray) => RegExp][] = [
  [/^<(script|pre|style|textarea)(?=[\s>]|$)/i, (open) => new RegExp(`</${open[1]}>`, "i")],
  [/^<!--/, () => /-->/],
  [/^<\?/, () => /\?>/],
  [/^<![A-Za-z]/, () => />/],
  [/^<!\[CDATA\[/, () => /\]\]>/],
];

/** Whether a raw HTML block is of a kind that needs its closing text and lacks it. */
function unclosedBlock(content: string): boolean {
  const text = content.trimStart();
  for (const [opens, closes] of CLOSED_BLOCKS) {
    const open = opens.exec(text);
    if (open) return !closes(open).test(text.slice(open[0].length));
  }
  return false;
}

// A processing instruction, a declaration or CDATA: markup the page has no element for.
const UNSHOWN_BLOCK = /^<(\?|![A-Za-z]|!\[CDATA\[)/;

replaceBlockRule("html_block", (original) => (state, startLine, endLine, silent) => {
  const taken = original(state, startLine, endLine, silent);
  if (!taken || silent) return taken;
  const token = state.tokens[state.tokens.length - 1]!;
  if (unclosedBlock(token.content) && state.line > startLine + 1) {
    state.line = startLine + 1;
    token.map = [startLine, startLine + 1];
    token.content = state.getLines(startLine, startLine + 1, state.blkIndent, true);
  }
  return true;
});

markdown.renderer.rules.html_block = (tokens, index) => {
  const content = tokens[index]!.content;
  if (unclosedBlock(content)) return `<p>${escapeHtml(content.trim())}</p>\n`;
  // Kept as it was written, so that it goes back into the file unchanged.
  if (UNSHOWN_BLOCK.test(content.trimStart())) return `${preservedHtml("html", content.replace(/\n+$/, ""))}\n`;
  return hiddenMarkupAsText(withoutUnclosedDropped(content));
};

// A dropped element's start tag inside a paragraph counts only when the paragraph closes it too.
markdown.renderer.rules.html_inline = (tokens, index) => {
  const content = tokens[index]!.content;
  const tag = droppedTag(content);
  if (!tag || tag.closing || (tag.selfClosing && (tag.name === "svg" || tag.name === "math"))) return hiddenMarkupAsText(content);
  let depth = 0;
  for (let at = index + 1; at < tokens.length; at++) {
    if (tokens[at]!.type !== "html_inline") continue;
    const other = droppedTag(tokens[at]!.content);
    if (!other || other.name !== tag.name) continue;
    if (!other.closing) depth++;
    else if (depth-- === 0) return content;
  }
  return "";
};

// An id marker's first character written with a backslash is text: it stays apart from the text
// around it until the markers have been read, then joins it again.
export const ESCAPED_MARKER = "data-escaped-marker";
markdown.core.ruler.before("text_join", "escaped_marker", (state) => {
  for (const token of state.tokens) {
    if (token.type !== "inline") continue;
    for (const child of token.children ?? []) {
      if (child.type === "text_special" && child.info === "escape" && (child.content === "^" || child.content === "{")) child.type = "escaped_marker";
    }
  }
});
markdown.renderer.rules.escaped_marker = (tokens, index) => `<span ${ESCAPED_MARKER}="">${tokens[index]!.content}</span>`;
const ESCAPED_MARKER_SPAN = new RegExp(`<span ${ESCAPED_MARKER}="">([\\^{])</span>`, "g");

/** Joins the characters kept apart for the markers with the text around them. */
function joinEscapedMarkers(root: HTMLElement): void {
  const spans = [...root.querySelectorAll(`span[${ESCAPED_MARKER}]`)];
  for (const span of spans) span.replaceWith(...span.childNodes);
  if (spans.length > 0) root.normalize();
}

const escapeCode = (text: string) => escapeHtml(text).replace(/"/g, "&quot;");

function codeHtml(text: string, info: string): string {
  const language = info.trim().split(/\s+/)[0] ?? "";
  const cls = language ? ` class="language-${escapeCode(language)}"` : "";
  return `<pre><code${cls}>${escapeCode(text)}</code></pre>\n`;
}

// The fence's content ends with the last line's own break, which is no part of the code.
markdown.renderer.rules.fence = (tokens, index) => codeHtml(tokens[index]!.content.replace(/\n$/, ""), tokens[index]!.info);
markdown.renderer.rules.code_block = (tokens, index) => codeHtml(tokens[index]!.content.replace(/\n+$/, ""), "");

/** Schemes a link may keep; anything else loses its address. */
export const LINK_SCHEMES = ["http", "https", "mailto", "tel", "nuvel"];
/** Schemes a picture may keep; local paths have none. */
export const PICTURE_SCHEMES = ["http", "https"];

/** The scheme of an address in lower case ("" for a relative one), or null when it cannot be trusted. */
export function schemeOf(address: string): string {
  // Browsers ignore control characters and white space inside a scheme.
  const cleaned = [...address].filter((char) => char.charCodeAt(0) > 0x20 && char.charCodeAt(0) !== 0x7f).join("");
  const match = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(cleaned);
  return match ? match[1]!.toLowerCase() : "";
}

export const isAllowedLink = (href: string) => {
  const scheme = schemeOf(href);
  return scheme === "" || LINK_SCHEMES.includes(scheme);
};
export const isAllowedPicture = (src: string) => {
  const scheme = schemeOf(src);
  return src.trim() !== "" && (scheme === "" || PICTURE_SCHEMES.includes(scheme));
};

const DROPPED_SELECTOR = DROPPED_ELEMENTS.join(",");

/** Removes active content and addresses outside the allowed schemes. */
export function sanitizeInto(root: Element): void {
  for (const element of [...root.querySelectorAll(DROPPED_SELECTOR)]) element.remove();
  for (const element of [...root.querySelectorAll("*")]) {
    for (const attribute of [...element.attributes]) {
      const name = attribute.name.toLowerCase();
      if (name.startsWith("on") || name === "srcdoc" || name === "formaction" || name === "xlink:href") element.removeAttribute(attribute.name);
    }
    const tag = element.tagName.toLowerCase();
    if (tag === "a") {
      const href = element.getAttribute("href");
      if (href !== null && !isAllowedLink(href)) element.removeAttribute("href");
    } else if (tag === "img") {
      const src = element.getAttribute("src") ?? "";
      if (!isAllowedPicture(src)) element.replaceWith(element.ownerDocument.createTextNode((element.getAttribute("alt") ?? "").trim() || src));
      element.removeAttribute("srcset");
    } else if (element.hasAttribute("src")) {
      element.removeAttribute("src");
    }
    if ((tag === "th" || tag === "td") && !element.hasAttribute("align")) {
      const align = /text-align:\s*(left|center|right)/i.exec(element.getAttribute("style") ?? "");
      if (align) element.setAttribute("align", align[1]!.toLowerCase());
    }
    if (tag !== "mark") element.removeAttribute("style");
  }
}

/** Parses HTML into an inert document: nothing in it runs or loads. */
export function inertBody(html: string): HTMLElement {
  return new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${html}</body></html>`, "text/html").body;
}

const CHECKBOX = /^\s*\\?\[([ xX])\](?=\s|$)/;

export function preprocessSliteMarkdown(text: string): string {
  return text.replace(/^(\s*[-*+]\s+)\\\[([ xX])\]/gm, "$1[$2]");
}

/** The first text node under `element` (depth first), or null; `skipBlank` passes over white space alone. */
function firstText(element: Node, skipBlank = false): Text | null {
  for (const child of element.childNodes) {
    if (child.nodeType === 3) {
      const data = child.textContent ?? "";
      if (data !== "" && !(skipBlank && data.trim() === "")) return child as Text;
      continue;
    }
    const found = firstText(child, skipBlank);
    if (found) return found;
    if (child.nodeType === 1) return null;
  }
  return null;
}

const ITEM_BLOCK_TAGS = /^(UL|OL|PRE|BLOCKQUOTE|TABLE|H[1-6]|HR|DIV)$/;

/** Lists whose every item opens with a checkbox become task lists. */
function checkboxListsToTaskLists(body: HTMLElement): void {
  const document = body.ownerDocument;
  for (const list of [...body.querySelectorAll("ul")]) {
    const items = [...list.children].filter((child) => child.tagName === "LI");
    if (items.length === 0 || items.length !== list.children.length) continue;
    const marks = items.map((item) => {
      // A loose list's item opens with a line break before its paragraph.
      const text = firstText(item, true);
      return text ? { text, match: CHECKBOX.exec(text.data) } : null;
    });
    if (!marks.every((mark) => mark?.match)) continue;
    list.setAttribute("data-type", "taskList");
    items.forEach((item, index) => {
      const { text, match } = marks[index]!;
      text.data = text.data.slice(match![0].length).replace(/^\s+/, "");
      item.setAttribute("data-type", "taskItem");
      item.setAttribute("data-checked", match![1] === " " ? "false" : "true");
      // One paragraph holding the item's content; nested lists and other blocks stay blocks after
      // it, in their order, and so does a block id marker, for the block before it.
      const paragraph = document.createElement("p");
      const rest: Node[] = [];
      for (const child of [...item.childNodes]) {
        const tag = child.nodeType === 1 ? (child as Element).tagName : "";
        const isMarker = tag === "P" && standaloneMarker(child as Element) !== null;
        if (isMarker || ITEM_BLOCK_TAGS.test(tag)) rest.push(child);
        else if (child.nodeType === 1 && (child as Element).tagName === "P") paragraph.append(...child.childNodes);
        else paragraph.append(child);
      }
      trimEdges(paragraph);
      item.replaceChildren(paragraph, ...rest);
    });
  }
}

/**
 * A list item opens with a paragraph in the editor; one whose first block is something else (a
 * code block, a nested list, a quote, a picture) gets an empty one before it, where the editor's
 * reader would otherwise close the list around that block.
 */
function openItemsWithParagraphs(body: HTMLElement): void {
  for (const item of [...body.querySelectorAll("li")]) {
    let first = item.firstChild;
    while (first && first.nodeType === 3 && (first.textContent ?? "").trim() === "") first = first.nextSibling;
    if (!first || first.nodeType !== 1) continue;
    const tag = (first as Element).tagName;
    const picture = tag === "IMG" || (tag === "A" && (first as Element).firstElementChild?.tagName === "IMG");
    if (picture || ITEM_BLOCK_TAGS.test(tag)) item.insertBefore(body.ownerDocument.createElement("p"), item.firstChild);
  }
}

function trimEdges(element: Element): void {
  const first = element.firstChild;
  if (first?.nodeType === 3) first.textContent = (first.textContent ?? "").replace(/^\s+/, "");
  const last = element.lastChild;
  if (last?.nodeType === 3) last.textContent = (last.textContent ?? "").replace(/\s+$/, "");
}

const CALLOUT_MARKER = /^\s*\[!([A-Za-z]+)\]\s*/;

function blockquotesToCallouts(body: HTMLElement): void {
  for (const quote of [...body.querySelectorAll("blockquote")]) {
    const first = quote.firstElementChild;
    if (!first || first.tagName !== "P") continue;
    const text = firstText(first);
    if (!text || text !== first.firstChild) continue;
    const match = CALLOUT_MARKER.exec(text.data);
    if (!match || !(CALLOUT_TYPES as readonly string[]).includes(match[1]!.toLowerCase())) continue;
    text.data = text.data.slice(match[0].length);
    // A soft break right after the marker is the line break after it.
    if (text.data === "" && first.firstChild === text) {
      text.remove();
      while (first.firstChild?.nodeType === 1 && (first.firstChild as Element).tagName === "BR") first.firstChild.remove();
    }
    if ((first.textContent ?? "").trim() === "" && !first.querySelector("img")) first.remove();
    const callout = body.ownerDocument.createElement("div");
    callout.setAttribute("data-type", "callout");
    callout.setAttribute("data-callout-type", match[1]!.toLowerCase());
    callout.append(...quote.childNodes);
    trimEdges(callout);
    quote.replaceWith(callout);
  }
}

const PLACEHOLDER_COMMENT = /<!--\s*nuvel:placeholder:([\s\S]*?)-->/g;

function placeholdersToParagraphs(html: string): string {
  return html.replace(PLACEHOLDER_COMMENT, (_all, text: string) => `<p data-placeholder-block="true">${markdown.renderInline(text.trim())}</p>`);
}

export const STANDALONE_MARKER = new RegExp(`^\\^(${BLOCK_ID})$`);
// A marker stands after white space, or opens its block: "2^1024" is a number, not an id.
export const HEADING_MARKER = new RegExp(`(^|\\s+)\\{#(${BLOCK_ID})\\}\\s*$`);
export const INLINE_MARKER = new RegExp(`(^|\\s+)\\^(${BLOCK_ID})\\s*$`);

/** The id of a paragraph that is a marker of its own: plain text, "^" and the id. */
function standaloneMarker(paragraph: Element): string | null {
  const only = paragraph.firstChild;
  if (!only || only !== paragraph.lastChild || only.nodeType !== 3) return null;
  return STANDALONE_MARKER.exec((only.textContent ?? "").trim())?.[1] ?? null;
}

/**
 * The last text node under `element` that is not blank, searched from the end; none when the
 * block ends in code, whose text is never a marker.
 */
function lastText(element: Node): Text | null {
  for (let child = element.lastChild; child; child = child.previousSibling) {
    if (child.nodeType === 3) {
      if ((child.textContent ?? "").trim() !== "") return child as Text;
      continue;
    }
    if (child.nodeType === 1) {
      if ((child as Element).tagName === "CODE") {
        if ((child.textContent ?? "").trim() === "") continue;
        return null;
      }
      const found = lastText(child);
      if (found) return found;
    }
  }
  return null;
}

function onlyPicture(element: Element): Element | null {
  if (element.tagName !== "P") return null;
  const pictures = element.querySelectorAll("img");
  if (pictures.length !== 1) return null;
  const picture = pictures[0]!;
  const withoutPicture = (element.textContent ?? "").trim();
  return withoutPicture === "" ? picture : null;
}

export function liftBlockIds(body: HTMLElement): void {
  for (const paragraph of [...body.querySelectorAll("p")]) {
    const id = standaloneMarker(paragraph);
    const previous = paragraph.previousElementSibling;
    if (!id || !previous) continue;
    const target = onlyPicture(previous) ?? previous;
    if (target.hasAttribute("data-block-id")) continue;
    target.setAttribute("data-block-id", id);
    paragraph.remove();
  }
  for (const element of [...body.children]) {
    // Code keeps its text as written.
    if (element.hasAttribute("data-block-id") || element.tagName === "PRE") continue;
    // A marker paragraph left by the first pass stays visible text.
    if (element.tagName === "P" && standaloneMarker(element)) continue;
    const marker = /^H[1-6]$/.test(element.tagName) ? HEADING_MARKER : INLINE_MARKER;
    const text = lastText(element);
    if (!text) continue;
    const match = marker.exec(text.data);
    // With nothing before it in its text, the marker must open the block.
    if (!match || (match[1] === "" && (element.textContent ?? "").trim() !== text.data.trim())) continue;
    text.data = text.data.slice(0, match.index);
    element.setAttribute("data-block-id", match[2]!);
  }
}

/** Table settings from the front matter, by the table's block id. */
export function applyTableMetadata(body: HTMLElement, blocks: TableBlocks): void {
  for (const table of [...body.querySelectorAll("table[data-block-id]")]) {
    const meta = blocks[table.getAttribute("data-block-id")!];
    if (!meta || typeof meta !== "object") continue;
    if (meta.adaptiveWidth === true) table.setAttribute("data-adaptive-width", "true");
    if (meta.stickyHeader === true) table.setAttribute("data-sticky-header", "true");
    applyColumnWidths(table, meta.columnWidths);
  }
}

function applyColumnWidths(table: Element, widths: unknown): void {
  if (!Array.isArray(widths) || widths.length === 0) return;
  const cells = [...table.querySelectorAll("td, th")];
  if (cells.some((cell) => Number(cell.getAttribute("colspan") ?? "1") > 1)) return;
  for (const row of table.querySelectorAll("tr")) {
    [...row.children].forEach((cell, column) => {
      const width = widths[column];
      if (typeof width === "number" && Number.isFinite(width) && width > 0) cell.setAttribute("colwidth", String(Math.round(width)));
    });
  }
}

/** A paragraph of nothing but pictures (each perhaps in a link) gives way to them. */
function unwrapStandaloneImages(body: HTMLElement): void {
  for (const paragraph of [...body.querySelectorAll("p")]) {
    const children = [...paragraph.childNodes];
    const isPicture = (node: ChildNode): boolean =>
      node.nodeType === 1 &&
      ((node as Element).tagName === "IMG" ||
        ((node as Element).tagName === "A" && (node as Element).children.length === 1 && (node as Element).firstElementChild!.tagName === "IMG" && (node.textContent ?? "").trim() === ""));
    const pictures = children.filter(isPicture);
    if (pictures.length === 0) continue;
    if (!children.every((node) => isPicture(node) || (node.nodeType === 3 && (node.textContent ?? "").trim() === "") || (node.nodeType === 1 && (node as Element).tagName === "BR"))) continue;
    const id = paragraph.getAttribute("data-block-id");
    if (id && pictures.length === 1) {
      const picture = (pictures[0] as Element).tagName === "IMG" ? (pictures[0] as Element) : (pictures[0] as Element).firstElementChild!;
      if (!picture.hasAttribute("data-block-id")) picture.setAttribute("data-block-id", id);
    }
    paragraph.replaceWith(...pictures);
  }
}

function cleanUp(body: HTMLElement, blocks?: TableBlocks | null): HTMLElement {
  sanitizeInto(body);
  checkboxListsToTaskLists(body);
  openItemsWithParagraphs(body);
  blockquotesToCallouts(body);
  liftBlockIds(body);
  joinEscapedMarkers(body);
  if (blocks && Object.keys(blocks).length > 0) applyTableMetadata(body, blocks);
  unwrapStandaloneImages(body);
  return body;
}

/** The body text of a Markdown file as an inert body of editor HTML. */
export function markdownToBody(text: string, blocks?: TableBlocks | null): HTMLElement {
  return cleanUp(inertBody(placeholdersToParagraphs(markdown.render(preprocessSliteMarkdown(text)))), blocks);
}

const holdsHtml = (tokens: Token[]): boolean =>
  tokens.some((token) => token.type === "html_block" || token.type === "html_inline" || (token.children !== null && holdsHtml(token.children)));

/**
 * `asEditorInput(markdownToBody(text, blocks))` built without a document, for text with no raw
 * HTML in it. Throws `NotLight` where only the document path will do.
 */
export function markdownToLightInput(text: string, blocks?: TableBlocks | null): HTMLElement {
  const { tokens, env } = markdownTokens(text);
  if (holdsHtml(tokens)) throw new NotLight("raw HTML");
  // The tree offers the part of the element interface that the steps below read.
  const body = renderedTree(tokens, env) as unknown as HTMLElement;
  return asEditorInput(cleanUp(body, blocks));
}

/** The parser's tokens for a body, and the renderer's HTML for them. */
export function markdownTokens(text: string): { tokens: Token[]; env: StateCore["env"]; html(): string } {
  const env = {};
  const tokens = markdown.parse(preprocessSliteMarkdown(text), env);
  return { tokens, env, html: () => markdown.renderer.render(tokens, markdown.options, env) };
}

const ATTRIBUTE_NAME = /^[a-z-]+$/;
// The renderer's rules this walk stands in for; a rule of any other kind means it cannot.
const WALKED_RULES = new Set(["code_inline", "code_block", "fence", "image", "hardbreak", "softbreak", "text", "html_block", "html_inline", "escaped_marker"]);

/**
 * The element tree the renderer's HTML for these tokens reads as, built from the tokens
 * themselves: the renderer's elements, attributes and line breaks, without writing the HTML and
 * reading it back. Throws `NotLight` where that reading would (raw HTML, a tag or attribute of its own).
 */
export function renderedTree(tokens: Token[], env: StateCore["env"]): LightElement {
  for (const name of Object.keys(markdown.renderer.rules)) if (!WALKED_RULES.has(name)) throw new NotLight(`a renderer rule of its own: ${name}`);
  const body = new LightElement("body");
  let open = body;
  const text = (data: string) => {
    if (data === "") return;
    const last = open.lastChild;
    if (last instanceof LightText) last.data += data;
    else open.appendChild(new LightText(data));
  };
  const start = (name: string, attrs: readonly (readonly [string, string | number])[] | null) => {
    if (!RENDERED_TAGS.has(name)) throw new NotLight(`a tag the renderer does not write: ${name}`);
    const element = new LightElement(name);
    for (const [key, value] of attrs ?? []) {
      if (!ATTRIBUTE_NAME.test(key)) throw new NotLight(`an attribute the renderer does not write: ${key}`);
      if (!element.hasAttribute(key)) element.setAttribute(key, String(value));
    }
    open.appendChild(element);
    if (!VOID_TAGS.has(name)) open = element;
  };
  const end = (name: string) => {
    if (open.localName !== name || !open.parentNode) throw new NotLight(`a stray end tag: ${name}`);
    open = open.parentNode;
  };
  // The renderer's own token rule: the tag, and the line breaks it writes around blocks.
  const token = (list: Token[], index: number) => {
    const item = list[index]!;
    if (item.hidden) return;
    let previous = index - 1;
    while (previous >= 0 && list[previous]!.hidden && list[previous]!.nesting === 0) previous--;
    if (item.block && item.nesting !== -1 && previous >= 0 && list[previous]!.hidden && list[previous]!.nesting === -1) text("\n");
    if (item.nesting === -1) end(item.tag);
    else start(item.tag, item.attrs);
    let lineBreak = false;
    if (item.block) {
      lineBreak = true;
      if (item.nesting === 1) {
        let next = index + 1;
        while (next < list.length && list[next]!.hidden && list[next]!.nesting === 0) next++;
        if (next < list.length) {
          const after = list[next]!;
          if (after.type === "inline" || after.hidden) lineBreak = false;
          else if (after.nesting === -1 && after.tag === item.tag) lineBreak = false;
        }
      }
    }
    if (lineBreak) text("\n");
  };
  const code = (content: string, info: string) => {
    const language = info.trim().split(/\s+/)[0] ?? "";
    start("pre", null);
    start("code", language ? [["class", `language-${language}`]] : null);
    text(content);
    end("code");
    end("pre");
    text("\n");
  };
  const inline = (children: Token[]) => {
    for (let index = 0; index < children.length; index++) {
      const child = children[index]!;
      switch (child.type) {
        case "text":
          text(child.content);
          break;
        case "softbreak":
          text("\n");
          break;
        case "hardbreak":
          start("br", null);
          text("\n");
          break;
        case "code_inline":
          start("code", child.attrs);
          text(child.content);
          end("code");
          break;
        case "image":
          child.attrs![child.attrIndex("alt")]![1] = markdown.renderer.renderInlineAsText(child.children ?? [], markdown.options, env);
          token(children, index);
          break;
        case "html_inline":
        case "html_block":
          throw new NotLight("raw HTML");
        case "escaped_marker":
          throw new NotLight("an escaped id marker");
        default:
          token(children, index);
      }
    }
  };
  for (let index = 0; index < tokens.length; index++) {
    const item = tokens[index]!;
    if (item.type === "inline") inline(item.children ?? []);
    else if (item.type === "fence") code(item.content.replace(/\n$/, ""), item.info);
    else if (item.type === "code_block") code(item.content.replace(/\n+$/, ""), "");
    else if (item.type === "html_block" || item.type === "html_inline") throw new NotLight("raw HTML");
    else if (WALKED_RULES.has(item.type)) throw new NotLight(`a token out of its place: ${item.type}`);
    else token(tokens, index);
  }
  if (open !== body) throw new NotLight("an element left open");
  return body;
}

/** The body text of a Markdown file as editor HTML. */
export function markdownToHtml(text: string, blocks?: TableBlocks | null): string {
  return markdownToBody(text, blocks).innerHTML;
}

// A paragraph may only hold phrasing content; a parser given one holding a block would split it.
const BLOCK_IN_PARAGRAPH =
  "p > :is(address, article, aside, blockquote, details, dialog, div, dl, fieldset, figcaption, figure, footer, form, h1, h2, h3, h4, h5, h6, header, hgroup, hr, main, menu, nav, ol, p, pre, section, table, ul, li)";
const LONE_BREAKS = /^(\n\s\s|\n)$/;

function dropLoneBreaks(node: Node): void {
  for (let child = node.lastChild; child; ) {
    const previous = child.previousSibling;
    if (child.nodeType === 3 && child.nodeValue && LONE_BREAKS.test(child.nodeValue)) node.removeChild(child);
    else if (child.nodeType === 1) dropLoneBreaks(child);
    child = previous;
  }
}

/**
 * The body as the editor's HTML reader would see it had it been written out and read back: text
 * runs joined, and line breaks alone between blocks gone. Cheaper than that round trip, which it
 * still takes when an edit left a block inside a paragraph (the reader would move it out).
 */
export function asEditorInput(body: HTMLElement): HTMLElement {
  if (body.querySelector(BLOCK_IN_PARAGRAPH)) return editorInputOf(body.innerHTML);
  body.normalize();
  dropLoneBreaks(body);
  return body;
}

/** HTML read the way the editor reads a string of it. */
export function editorInputOf(html: string): HTMLElement {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;
  dropLoneBreaks(body);
  return body;
}

/** Inline Markdown of one line as HTML (no paragraph around it). */
export function inlineMarkdownToHtml(text: string): string {
  // No id is read from a single line, so its escaped markers join the text at once.
  return markdown.renderInline(text).replace(ESCAPED_MARKER_SPAN, "$1");
}
