// Editor HTML into the Markdown body of the file, with the table settings that go to the front matter.
import TurndownService from "turndown";
import { BLOCK_ID, type TableBlocks, type TableMeta } from "./format";
import { ESCAPED_MARKER, inertBody } from "./toHtml";

export const HIGHLIGHT_EXPORT_BACKGROUND: Readonly<Record<string, string>> = {
  red: "rgba(240, 87, 78, 0.32)",
  orange: "rgba(242, 130, 59, 0.3)",
  yellow: "rgba(230, 183, 49, 0.3)",
  green: "rgba(55, 192, 128, 0.3)",
  blue: "rgba(83, 154, 242, 0.34)",
  purple: "rgba(163, 118, 233, 0.34)",
  pink: "rgba(233, 122, 178, 0.32)",
};

export function extractColumnWidths(table: Element): (number | null)[] | null {
  const firstRow = table.querySelector("tr");
  if (!firstRow) return null;
  const cells = [...firstRow.children].filter((cell) => cell.tagName === "TD" || cell.tagName === "TH");
  if (cells.some((cell) => Number(cell.getAttribute("colspan") ?? "1") > 1)) return null;
  const widths = cells.map((cell) => {
    const first = Number((cell.getAttribute("colwidth") ?? "").split(",")[0]);
    return Number.isFinite(first) && first > 0 ? first : null;
  });
  return widths.some((width) => width !== null) ? widths : null;
}

function extractTableMetadata(body: HTMLElement): TableBlocks {
  const blocks: TableBlocks = {};
  for (const table of body.querySelectorAll("table")) {
    const meta: TableMeta = {};
    if (table.getAttribute("data-adaptive-width") === "true") meta.adaptiveWidth = true;
    if (table.getAttribute("data-sticky-header") === "true") meta.stickyHeader = true;
    const widths = extractColumnWidths(table);
    if (widths) meta.columnWidths = widths;
    for (const name of ["dir", "data-adaptive-width", "data-sticky-header", "style"]) table.removeAttribute(name);
    for (const group of [...table.querySelectorAll("colgroup")]) group.remove();
    for (const cell of table.querySelectorAll("[colwidth]")) cell.removeAttribute("colwidth");
    const id = table.getAttribute("data-block-id");
    if (id && Object.keys(meta).length > 0) blocks[id] = meta;
  }
  return blocks;
}

function flattenTableCells(body: HTMLElement): void {
  for (const cell of body.querySelectorAll("td, th")) {
    let previousWasParagraph = false;
    for (const child of [...cell.children]) {
      if (child.tagName !== "P") {
        previousWasParagraph = false;
        continue;
      }
      if (previousWasParagraph) child.before(body.ownerDocument.createElement("br"));
      child.replaceWith(...child.childNodes);
      previousWasParagraph = true;
    }
  }
}

function injectBlockIdMarkers(body: HTMLElement): void {
  for (const element of [...body.querySelectorAll("[data-block-id]")]) {
    const id = element.getAttribute("data-block-id") ?? "";
    element.removeAttribute("data-block-id");
    // An empty paragraph is not written at all; its marker would land on the block before it.
    const blank = element.tagName === "P" && (element.textContent ?? "").trim() === "" && !element.querySelector("img, br");
    if (!id || blank) continue;
    // Reading takes a heading's own marker only from a heading directly in the page; a nested
    // heading's would come back as text, so it gets the marker paragraph after it instead.
    if (/^H[1-6]$/.test(element.tagName) && element.parentElement === body) element.append(" ", markerElement(body, `{#${id}}`));
    else if (element.tagName === "P" && element.parentElement === body) element.append(" ", markerElement(body, `^${id}`));
    else {
      const marker = body.ownerDocument.createElement("p");
      marker.append(markerElement(body, `^${id}`));
      element.after(marker);
    }
  }
}

// A marker is written as it stands, while text that looks like one is escaped.
const MARKER_ATTRIBUTE = "data-id-marker";

function markerElement(body: HTMLElement, marker: string): HTMLElement {
  const element = body.ownerDocument.createElement("span");
  element.setAttribute(MARKER_ATTRIBUTE, "");
  element.textContent = marker;
  return element;
}

const INLINE_MARKS = "strong, b, em, i, s, del, mark, a";
const DELIMITED: Record<string, string> = { STRONG: "strong", B: "strong", EM: "em", I: "em", S: "s", DEL: "s" };
const EDGE_SPACE = "data-edge-space";
const TAG_FORM = "data-tag-form";

/**
 * White space at the edge of a mark stays inside it. The converter would move it out, and a
 * delimiter such as "**" cannot stand beside white space on its inner side: such a mark is written
 * as its HTML element, and so is a delimited mark that such a one opens or closes. The space itself
 * waits in an element of its own that the converter neither trims nor escapes.
 */
function keepEdgeSpaces(body: HTMLElement): void {
  const document = body.ownerDocument;
  // Innermost first, so that a mark sees the forms of the marks at its edges.
  for (const mark of [...body.querySelectorAll(INLINE_MARKS)].reverse()) {
    const text = mark.textContent ?? "";
    const leading = /^[ \t\n]+/.test(text);
    const trailing = text.trim() !== "" && /[ \t\n]+$/.test(text);
    if (leading) cutEdge(mark, "first");
    if (trailing) cutEdge(mark, "last");
    const space = () => {
      const element = document.createElement("span");
      element.setAttribute(EDGE_SPACE, " ");
      // Not white space to the converter, so it neither trims nor moves it.
      element.textContent = "\u200b";
      return element;
    };
    if (leading) mark.prepend(space());
    if (trailing) mark.append(space());
    const tagFormAt = (edge: ChildNode | null) => edge?.nodeType === 1 && ((edge as Element).hasAttribute(TAG_FORM) || (edge as Element).hasAttribute(EDGE_SPACE));
    if (mark.tagName in DELIMITED && (tagFormAt(mark.firstChild) || tagFormAt(mark.lastChild))) mark.setAttribute(TAG_FORM, "");
  }
}

/** Takes the white space off one edge of an element's text, through its nested elements. */
function cutEdge(element: Element, edge: "first" | "last"): void {
  for (let node: ChildNode | null = edge === "first" ? element.firstChild : element.lastChild; node; ) {
    if (node.nodeType === 3) {
      const data = node.textContent ?? "";
      const cut = edge === "first" ? data.replace(/^[ \t\n]+/, "") : data.replace(/[ \t\n]+$/, "");
      node.textContent = cut;
      if (cut !== "") return;
      node = edge === "first" ? node.nextSibling : node.previousSibling;
      continue;
    }
    if (node.nodeType === 1) {
      if ((node as Element).hasAttribute(EDGE_SPACE)) return;
      cutEdge(node as Element, edge);
      if ((node.textContent ?? "").trim() !== "" || (node as Element).querySelector("img, br")) return;
    }
    node = edge === "first" ? node.nextSibling : node.previousSibling;
  }
}

/**
 * A fence longer than any run of three or more backticks that begins a line of the code, after the
 * up to three spaces a closing fence may stand behind.
 */
export function fencedCode(code: string, language: string): string {
  const runs = [...code.matchAll(/^ {0,3}(`{3,})/gm)].map((run) => run[1]!.length + 1);
  const fence = "`".repeat(Math.max(3, ...runs));
  return `\n\n${fence}${language}\n${code}\n${fence}\n\n`;
}

const languageOf = (code: Element | null) =>
  ((code?.getAttribute("class") ?? "").split(/\s+/).find((name) => name.startsWith("language-")) ?? "").slice("language-".length);

const isPlainCodeBlock = (node: HTMLElement) =>
  node.nodeName === "PRE" && node.firstElementChild?.nodeName === "CODE" && !node.getAttribute("data-preserved");

const isCallout = (node: HTMLElement) => node.nodeName === "DIV" && node.getAttribute("data-type") === "callout";

function calloutMarkdown(content: string, node: HTMLElement): string {
  const type = (node.getAttribute("data-callout-type") || "note").toUpperCase();
  const lines = content.replace(/^\n+/, "").replace(/\n+$/, "").split("\n");
  return `\n\n> [!${type}]\n${lines.map((line) => (line === "" ? ">" : `> ${line}`)).join("\n")}\n\n`;
}

const indentLines = (text: string, indent: string) => text.split("\n").map((line) => (line.trim() === "" ? "" : `${indent}${line}`)).join("\n");

// An empty paragraph is not written, so it parts nothing.
const unwritten = (element: Element) => element.tagName === "P" && (element.textContent ?? "").trim() === "" && !element.querySelector("img, br");

/**
 * Whether a list follows another of its family with nothing written between them: a reader would
 * join the two unless its markers differ. Lists in a run take turns, so none joins its neighbour.
 */
function takesOtherMarker(list: Element): boolean {
  let turns = 0;
  for (let before = list.previousElementSibling; before && !(before.tagName === "P" && !unwritten(before)); before = before.previousElementSibling) {
    if (unwritten(before)) continue;
    if (before.tagName !== list.tagName) break;
    turns++;
  }
  return turns % 2 === 1;
}

// The converter's list item, less the trailing indented blank line it leaves after a paragraph.
function listItemMarkdown(content: string, node: HTMLElement): string {
  const parent = node.parentNode as HTMLElement;
  let prefix = takesOtherMarker(parent) ? "*   " : "-   ";
  if (parent.nodeName === "OL") {
    const start = Number(parent.getAttribute("start") ?? "1");
    const index = [...parent.children].indexOf(node);
    prefix = `${(Number.isFinite(start) ? start : 1) + index}${takesOtherMarker(parent) ? ")" : "."}  `;
  }
  const [first = "", ...rest] = content.replace(/^\n+/, "").replace(/\s+$/, "").split("\n");
  if (rest.length === 0) return `${`${prefix}${first}`.trimEnd()}\n`;
  return `${prefix}${first}\n${indentLines(rest.join("\n"), "    ")}\n`;
}

/**
 * A task item's first paragraph on the checkbox's line; whatever the item holds after it (a
 * nested list, code, a block id) stands indented below, where a reader finds it inside the item.
 */
function taskItemMarkdown(content: string, node: HTMLElement): string {
  const checked = node.getAttribute("data-checked") === "true";
  const firstParagraph = node.querySelector("p");
  const holdsText = firstParagraph !== null && ((firstParagraph.textContent ?? "") !== "" || firstParagraph.querySelector("img, br") !== null);
  const trimmed = content.replace(/^\n+/, "").replace(/\s+$/, "");
  const split = holdsText ? trimmed.indexOf("\n\n") : 0;
  const head = (split < 0 ? trimmed : trimmed.slice(0, split)).replace(/\s*\n\s*/g, " ").trim();
  const rest = split < 0 ? "" : trimmed.slice(split).replace(/^\n+/, "");
  const bullet = node.parentElement && takesOtherMarker(node.parentElement) ? "*" : "-";
  const line = `${bullet} ${checked ? "[x]" : "[ ]"} ${head}`.trimEnd();
  return rest ? `${line}\n\n${indentLines(rest, "  ")}\n` : `${line}\n`;
}

/**
 * The converter's escapes, and those it lacks for what this reader would otherwise take as
 * something else: tags, comments and autolinks; entities; tildes that could meet others; list markers with ")" or nothing
 * after them; a lone heading mark; a heading's closing hashes; and display math.
 */
const TEXT_ESCAPES: [RegExp, string][] = [
  [/\\/g, "\\\\"],
  [/\*/g, "\\*"],
  [/^-/g, "\\-"],
  [/^\+(?=[ \t]|$)/g, "\\+"],
  [/^(=+)/g, "\\$1"],
  [/^(#{1,6})(?=[ \t]|$)/g, "\\$1"],
  [/`/g, "\\`"],
  [/\[/g, "\\["],
  [/\]/g, "\\]"],
  [/^>/g, "\\>"],
  [/_/g, "\\_"],
  [/^(\d+)([.)])(?=[ \t]|$)/g, "$1\\$2"],
  [/<(?=[A-Za-z/!?])/g, "\\<"],
  [/&(?=#?[A-Za-z0-9]+;)/g, "\\&"],
  [/^\$\$/g, "\\$$$$"],
  [/([ \t])(#+)$/g, "$1\\$2"],
  // Text that would read back as a block id: the reader takes a marker after white space or at
  // the start of a block, at the end of its text.
  [new RegExp(`(^|\\s)\\^(?=${BLOCK_ID}\\s*$)`, "g"), "$1\\^"],
  [new RegExp(`(^|\\s)\\{(?=#${BLOCK_ID}\\}\\s*$)`, "g"), "$1\\{"],
];

function escapeText(text: string): string {
  const escaped = TEXT_ESCAPES.reduce((done, [pattern, replacement]) => done.replace(pattern, replacement), text);
  // A tilde that could meet another, here or in the text beside it, would open or close a strikethrough.
  return escaped.replace(/~~+|^~|~$/g, (run) => "\\~".repeat(run.length));
}

/**
 * A link destination as written: as it is where it reads back so, else with its parentheses, angle
 * brackets and backslashes escaped, in angle brackets when it holds white space.
 */
function linkDestination(address: string): string {
  let depth = 0;
  for (const char of address) {
    depth += char === "(" ? 1 : char === ")" ? -1 : 0;
    if (depth < 0) break;
  }
  if (depth === 0 && !/[\s<>\\]/.test(address)) return address;
  const escaped = address.replace(/([<>()\\])/g, "\\$1");
  return /\s/.test(escaped) ? `<${escaped}>` : escaped;
}

function makeConverter(): TurndownService {
  const service = new TurndownService({
    headingStyle: "atx",
    codeBlockStyle: "fenced",
    bulletListMarker: "-",
    emDelimiter: "*",
    // Inline code keeps its spaces as typed, at its edges too.
    preformattedCode: true,
    blankReplacement: (content, node) => {
      const element = node as HTMLElement;
      if (isPlainCodeBlock(element)) return fencedCode("", languageOf(element.firstElementChild));
      if (isCallout(element)) return calloutMarkdown("", element);
      // An empty item is still an item: dropping it would renumber the ones after it.
      if (element.nodeName === "LI") return element.getAttribute("data-type") === "taskItem" ? taskItemMarkdown("", element) : listItemMarkdown("", element);
      // A list of empty items is still a list.
      if (element.nodeName === "UL" || element.nodeName === "OL") return `\n\n${content}\n\n`;
      return (node as unknown as { isBlock: boolean }).isBlock ? "\n\n" : "";
    },
  });
  service.escape = escapeText;
  // A heading is one line: its line break is written as the element.
  service.addRule("lineBreak", {
    filter: "br",
    replacement: (_content, node, options) => ((node as HTMLElement).closest("h1, h2, h3, h4, h5, h6") ? "<br>" : `${options.br}\n`),
  });
  service.addRule("edgeSpace", {
    filter: (node) => node.nodeName === "SPAN" && node.hasAttribute(EDGE_SPACE),
    replacement: (_content, node) => (node as HTMLElement).getAttribute(EDGE_SPACE) ?? "",
  });
  service.addRule("idMarker", {
    filter: (node) => node.nodeName === "SPAN" && node.hasAttribute(MARKER_ATTRIBUTE),
    replacement: (_content, node) => node.textContent ?? "",
  });
  service.addRule("strikethrough", {
    filter: ["del", "s"],
    replacement: (content) => `~~${content}~~`,
  });
  // After the rules for the same marks, so that it is found first.
  service.addRule("markAsTag", {
    filter: (node) => node.nodeName in DELIMITED && node.hasAttribute(TAG_FORM),
    replacement: (content, node) => `<${DELIMITED[node.nodeName]}>${content}</${DELIMITED[node.nodeName]}>`,
  });
  service.addRule("placeholderBlock", {
    filter: (node) => node.nodeName === "P" && node.getAttribute("data-placeholder-block") === "true",
    replacement: (content) => `\n\n<!--nuvel:placeholder:${content.replace(/\n+/g, " ").replace(/-->/g, "--&gt;").trim()}-->\n\n`,
  });
  service.addRule("highlight", {
    filter: "mark",
    replacement: (content, node) => {
      const color = (node as HTMLElement).getAttribute("data-color") ?? "";
      const background = Object.hasOwn(HIGHLIGHT_EXPORT_BACKGROUND, color) ? HIGHLIGHT_EXPORT_BACKGROUND[color] : null;
      return background ? `<mark data-color="${color}" style="background-color: ${background}">${content}</mark>` : `<mark>${content}</mark>`;
    },
  });
  service.addRule("listItem", {
    filter: (node) => node.nodeName === "LI" && node.getAttribute("data-type") !== "taskItem",
    replacement: (content, node) => listItemMarkdown(content, node as HTMLElement),
  });
  service.addRule("taskItem", {
    filter: (node) => node.nodeName === "LI" && node.getAttribute("data-type") === "taskItem",
    replacement: (content, node) => taskItemMarkdown(content, node as HTMLElement),
  });
  service.addRule("callout", {
    filter: isCallout,
    replacement: (content, node) => calloutMarkdown(content, node as HTMLElement),
  });
  // Pictures are blocks of the page: each stands on lines of its own.
  service.addRule("image", {
    filter: "img",
    replacement: (_content, node) => {
      const element = node as HTMLElement;
      const alt = (element.getAttribute("alt") ?? "").replace(/([[\]\\])/g, "\\$1");
      const src = element.getAttribute("src") ?? "";
      const title = element.getAttribute("title");
      const reference = `![${alt}](${linkDestination(src)}${title ? ` "${title.replace(/"/g, '\\"')}"` : ""})`;
      return element.parentElement?.tagName === "BODY" ? `\n\n${reference}\n\n` : reference;
    },
  });
  service.addRule("preservedBlock", {
    filter: (node) => node.nodeName === "PRE" && Boolean(node.getAttribute("data-preserved")),
    replacement: (_content, node) => {
      const code = (node as HTMLElement).querySelector("code");
      return `\n\n${(code ?? node).textContent ?? ""}\n\n`;
    },
  });
  service.addRule("fencedCodeBlock", {
    filter: (node) => isPlainCodeBlock(node),
    replacement: (_content, node) => {
      const code = (node as HTMLElement).firstElementChild!;
      return fencedCode(code.textContent ?? "", languageOf(code));
    },
  });
  service.addRule("mention", {
    filter: (node) => node.nodeName === "A" && (node.getAttribute("href") ?? "").startsWith("nuvel://doc/"),
    replacement: (content, node) => {
      const text = content.trim() || (node.textContent ?? "").trim() || "Untitled";
      return `[${text}](${(node as HTMLElement).getAttribute("href")})`;
    },
  });
  service.addRule("table", {
    filter: "table",
    replacement: (_content, node) => tableMarkdown(service, node as HTMLElement),
  });
  // Cells and rows are written by the table rule from the table itself.
  service.addRule("tableParts", {
    filter: ["thead", "tbody", "tfoot", "tr", "th", "td"],
    replacement: (content) => content,
  });
  return service;
}

const rowsOf = (table: Element) => [...table.querySelectorAll("tr")].filter((row) => row.closest("table") === table);
const cellsOf = (row: Element) => [...row.children].filter((cell) => cell.tagName === "TD" || cell.tagName === "TH");

// What a pipe table's cell, one line of text, cannot hold.
const CELL_BLOCKS = "ul, ol, pre, blockquote, table, h1, h2, h3, h4, h5, h6, hr, div";

function tableMarkdown(service: TurndownService, table: HTMLElement): string {
  const rows = rowsOf(table);
  const first = rows[0] ? cellsOf(rows[0]) : [];
  const pipe =
    first.length > 0 &&
    first.every((cell) => cell.tagName === "TH") &&
    !table.querySelector("td[colspan], th[colspan], td[rowspan], th[rowspan]") &&
    !rows.some((row) => cellsOf(row).some((cell) => cell.querySelector(CELL_BLOCKS)));
  // Written as one line: a blank line in its code would end the HTML block early.
  if (!pipe) return `\n\n${plainHtml(table).replace(/\n/g, "&#10;")}\n\n`;
  const cellText = (cell: Element) => {
    const wrapper = cell.ownerDocument.createElement("div");
    wrapper.innerHTML = cell.innerHTML;
    const text = service.turndown(wrapper);
    return text.replace(/ {2}\n/g, "<br>").replace(/\n+/g, " ").replace(/\|/g, "\\|").trim();
  };
  const width = Math.max(...rows.map((row) => cellsOf(row).length));
  const line = (cells: string[]) => `| ${[...cells, ...Array(width - cells.length).fill("")].join(" | ")} |`;
  const divider = first.map((cell) => {
    const align = cell.getAttribute("align");
    return align === "left" ? ":--" : align === "right" ? "--:" : align === "center" ? ":-:" : "---";
  });
  const lines = [line(first.map(cellText)), line([...divider, ...Array(width - divider.length).fill("---")])];
  for (const row of rows.slice(1)) lines.push(line(cellsOf(row).map(cellText)));
  return `\n\n${lines.join("\n")}\n\n`;
}

/** An element's HTML as the page holds it, without what was added for the converter. */
function plainHtml(element: HTMLElement): string {
  const copy = element.cloneNode(true) as HTMLElement;
  escapeMarkerLookAlikes(copy);
  for (const marker of [...copy.querySelectorAll(`span[${MARKER_ATTRIBUTE}]`)]) marker.replaceWith(marker.textContent ?? "");
  for (const space of [...copy.querySelectorAll(`span[${EDGE_SPACE}]`)]) space.replaceWith(space.getAttribute(EDGE_SPACE) ?? "");
  for (const mark of [...copy.querySelectorAll(`[${TAG_FORM}]`)]) mark.removeAttribute(TAG_FORM);
  copy.normalize();
  return copy.outerHTML;
}

const LOOK_ALIKE = new RegExp(`(^|\\s)(?:\\^(?=${BLOCK_ID}\\s*$)|\\{(?=#${BLOCK_ID}\\}\\s*$))`);

/** In HTML no backslash escapes: text that would read back as an id gets the reader's own escape form. */
function escapeMarkerLookAlikes(element: Element): void {
  for (const child of [...element.childNodes]) {
    if (child.nodeType === 1) {
      const skip = ["CODE", "PRE"].includes((child as Element).tagName) || (child as Element).hasAttribute(MARKER_ATTRIBUTE);
      if (!skip) escapeMarkerLookAlikes(child as Element);
      continue;
    }
    const data = child.nodeType === 3 ? (child.textContent ?? "") : "";
    const match = LOOK_ALIKE.exec(data);
    if (!match) continue;
    const at = match.index + match[1]!.length;
    const escaped = element.ownerDocument.createElement("span");
    escaped.setAttribute(ESCAPED_MARKER, "");
    escaped.textContent = data[at]!;
    child.replaceWith(data.slice(0, at), escaped, data.slice(at + 1));
  }
}

let converter: TurndownService | null = null;

/** The Markdown body of editor HTML and the table settings it carried. */
export function htmlToMarkdown(html: string): { md: string; blocks: TableBlocks } {
  const body = inertBody(html);
  const blocks = extractTableMetadata(body);
  flattenTableCells(body);
  injectBlockIdMarkers(body);
  keepEdgeSpaces(body);
  converter ??= makeConverter();
  return { md: converter.turndown(body), blocks };
}
