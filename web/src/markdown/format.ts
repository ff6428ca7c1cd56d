// The Markdown file as a whole: its front matter, its title, and the line-based rewrites that keep
// what the editor cannot show. Plain text in, plain text out; no DOM.
import { parse as parseYaml, stringify as stringifyYaml } from "yaml";
import { parseDocSymbol } from "../icons/symbols";
import { FENCE_OPEN, stepFence, type Fence } from "./fence";

// Fences live in a module of their own, which the paste check reads without the rest of this one.
export { FENCE_OPEN, stepFence, type Fence };

export const MD_MARKER_KEYS = ["nuvel", "nuvelmd"] as const;
export const FRONT_MATTER_VERSION = 1;
export const BLOCK_ID = "[0-9a-z]{4,12}";
export const FRONTMATTER_NOTICE = "Nuvel doesn’t use this file’s properties yet. They’re kept below.";
export const UNTITLED = "Untitled";
const MARKDOWN_EXTENSIONS = /\.(md|markdown|mdown|mkd|mdx|txt)$/i;

/** One table's settings kept in the front matter under its block id. */
export interface TableMeta {
  adaptiveWidth?: true;
  stickyHeader?: true;
  columnWidths?: (number | null)[];
}
export type TableBlocks = Record<string, TableMeta>;

export interface ParsedMarkdown {
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  blocks: TableBlocks;
  body: string;
  isNuvel: boolean;
}

export interface Frontmatter {
  data: Record<string, unknown>;
  body: string;
  raw: string | null;
}

const isMapping = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Splits off a leading "---" block when it parses as a non-empty YAML mapping. */
export function parseFrontmatter(text: string): Frontmatter {
  const none: Frontmatter = { data: {}, body: text, raw: null };
  const start = text.startsWith("\uFEFF") ? 1 : 0;
  const open = /^---[ \t]*\r?\n/.exec(text.slice(start));
  if (!open) return none;
  const rawStart = start + open[0].length;
  const close = /^---[ \t]*(?:\r?\n|$)/m;
  const rest = text.slice(rawStart);
  const found = close.exec(rest);
  if (!found) return none;
  const raw = rest.slice(0, found.index);
  let data: unknown;
  try {
    data = parseYaml(raw);
  } catch {
    return none;
  }
  if (!isMapping(data) || Object.keys(data).length === 0) return none;
  return { data, body: rest.slice(found.index + found[0].length), raw };
}

export function hasNuvelMarker(data: Record<string, unknown>): boolean {
  return MD_MARKER_KEYS.some((key) => data[key] !== undefined && data[key] !== null);
}

/** The file text: front matter between "---" lines, then the body ending in a line break. */
export function joinFrontmatter(data: Record<string, unknown>, body: string): string {
  const text = `---\n${stringifyYaml(data)}---\n${body}`;
  return text.endsWith("\n") ? text : `${text}\n`;
}

export function titleFromFilename(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? "";
  const title = last.replace(MARKDOWN_EXTENSIONS, "").replace(/\s+/g, " ").trim();
  return title || UNTITLED;
}

const splitLines = (text: string) => text.split(/\r\n|\r|\n/);

// ---------------------------------------------------------------------------------------------
// Leading heading as title.

export const ATX_H1 = /^ {0,3}#[ \t]+(.*)$/;
export const SETEXT_H1 = /^ {0,3}=+[ \t]*$/;
export const TRAILING_BLOCK_ID = new RegExp(`(?:^|\\s+)\\{#${BLOCK_ID}\\}\\s*$`);

export function takeLeadingH1(body: string): { title: string | null; body: string } {
  const lines = splitLines(body);
  let index = 0;
  while (index < lines.length && lines[index]!.trim() === "") index++;
  if (index >= lines.length || FENCE_OPEN.test(lines[index]!)) return { title: null, body };
  let title: string | null = null;
  let taken = 0;
  const atx = ATX_H1.exec(lines[index]!);
  if (atx) {
    title = atx[1]!.replace(/[ \t]+#+[ \t]*$/, "").replace(/^#+[ \t]*$/, "").trim();
    taken = 1;
  } else if (index + 1 < lines.length && SETEXT_H1.test(lines[index + 1]!) && !/^ {0,3}#/.test(lines[index]!)) {
    title = lines[index]!.trim();
    taken = 2;
  }
  if (title === null) return { title: null, body };
  title = title.replace(TRAILING_BLOCK_ID, "").trim();
  if (!title) return { title: null, body };
  let after = index + taken;
  while (after < lines.length && lines[after]!.trim() === "") after++;
  return { title, body: lines.slice(after).join("\n") };
}

// ---------------------------------------------------------------------------------------------
// Preserved blocks.

export type PreservedKind = "footnote" | "math" | "html" | "svg";

export const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const escapeAttribute = (text: string) => escapeHtml(text).replace(/"/g, "&quot;");

export function preservedHtml(kind: PreservedKind, source: string): string {
  return `<pre data-preserved="${kind}"><code>${escapeHtml(source)}</code></pre>`;
}

export function svgPreservedHtml(file: string | null, source: string): string {
  const fileAttribute = file === null ? "" : ` data-preserved-file="${escapeAttribute(file)}"`;
  return `<pre data-preserved="svg"${fileAttribute}><code>${escapeHtml(source)}</code></pre>`;
}

export const FOOTNOTE_DEF = /^ {0,3}\[\^[^\]\s]+\]:/;
export const MATH_OPEN = /^ {0,3}\$\$/;
export const DETAILS_OPEN = /^ {0,3}<details(\s|>)/i;
export const DETAILS_CLOSE = /<\/details\s*>/i;
const INDENTED_CONTINUATION = /^( {4}|\t)/;

/**
 * For each line, the first line at or after it that `matches` (-1 for none), worked out on the first
 * ask: a search per opener would read the rest of the file again for each one.
 */
function closingLines(lines: string[], matches: (line: string) => boolean): (from: number) => number {
  let next: Int32Array | null = null;
  return (from) => {
    if (!next) {
      next = new Int32Array(lines.length + 1).fill(-1);
      for (let at = lines.length - 1; at >= 0; at--) next[at] = matches(lines[at]!) ? at : next[at + 1]!;
    }
    return from < lines.length ? next[from]! : -1;
  };
}

/** Footnotes, display math and disclosure elements become preserved blocks holding their source. */
export function preserveUnsupportedBlocks(markdown: string): string {
  const lines = splitLines(markdown);
  const out: string[] = [];
  let fence: Fence | null = null;
  const keep = (kind: PreservedKind, run: string[]) => out.push("", preservedHtml(kind, run.join("\n")), "");
  const mathClose = closingLines(lines, (line) => line.trim().endsWith("$$"));
  const detailsClose = closingLines(lines, (line) => DETAILS_CLOSE.test(line));
  for (let index = 0; index < lines.length; index++) {
    const line = lines[index]!;
    const step = stepFence(fence, line);
    fence = step.fence;
    if (step.inFence) {
      out.push(line);
      continue;
    }
    if (FOOTNOTE_DEF.test(line)) {
      let end = index + 1;
      while (end < lines.length && (FOOTNOTE_DEF.test(lines[end]!) || INDENTED_CONTINUATION.test(lines[end]!))) end++;
      keep("footnote", lines.slice(index, end));
      index = end - 1;
      continue;
    }
    if (MATH_OPEN.test(line)) {
      const trimmed = line.trim();
      if (trimmed.length > 2 && trimmed.endsWith("$$")) {
        keep("math", [line]);
        continue;
      }
      const end = mathClose(index + 1);
      if (end > 0) {
        keep("math", lines.slice(index, end + 1));
        index = end;
        continue;
      }
    }
    if (DETAILS_OPEN.test(line)) {
      const end = detailsClose(index);
      if (end >= 0) {
        keep("html", lines.slice(index, end + 1));
        index = end;
        continue;
      }
    }
    out.push(line);
  }
  return out.join("\n");
}

export const SVG_OPEN = /^ {0,3}<svg(\s|>|\/)/i;
export const SVG_CLOSE = /<\/svg>/i;
export const IMAGE_REF = /!\[((?:\\.|[^\]\\])*)\]\(((?:\\.|[^)\\])*)\)/g;
const LINK_TAIL = /^\]\((?:\\.|[^)\\])*\)/;
export const INLINE_SVG = /<svg\b[^>]*?(?:\/>|>[\s\S]*?<\/svg\s*>)/gi;

/** The SVG file an image target names, or null. */
export function svgFileOf(target: string): string | null {
  let text = target.trim();
  if (text.startsWith("<")) {
    const end = text.indexOf(">");
    text = end < 0 ? text.slice(1) : text.slice(1, end);
  } else {
    text = text.split(/\s/)[0] ?? "";
  }
  text = text.replace(/\\(.)/g, "$1");
  text = text.split(/[?#]/)[0] ?? "";
  let last = text.split("/").pop() ?? "";
  try {
    last = decodeURIComponent(last);
  } catch {
    // Kept as written.
  }
  return /\.svgz?$/i.test(last) ? last : null;
}

/** SVG pictures, which the editor does not show, become preserved blocks that keep their reference. */
export function preserveSvgPictures(markdown: string): string {
  // Without a picture, an SVG or a line break to normalise, nothing below would change.
  if (!/\r|!\[|<svg/i.test(markdown)) return markdown;
  const lines = splitLines(markdown);
  const out: string[] = [];
  let fence: Fence | null = null;
  const svgClose = closingLines(lines, (line) => SVG_CLOSE.test(line));
  for (let index = 0; index < lines.length; index++) {
    const line = lines[index]!;
    const step = stepFence(fence, line);
    fence = step.fence;
    if (step.inFence) {
      out.push(line);
      continue;
    }
    if (SVG_OPEN.test(line)) {
      const end = svgClose(index);
      if (end >= 0) {
        out.push("", svgPreservedHtml(null, ""), "");
        index = end;
        continue;
      }
      out.push(line);
      continue;
    }
    const taken: { at: number; length: number; html: string }[] = [];
    for (const match of line.matchAll(IMAGE_REF)) {
      const file = svgFileOf(match[2]!);
      if (file === null) continue;
      // A linked picture (a badge) goes with its link: left behind, the link would have no text.
      const end = match.index! + match[0].length;
      const link = line[match.index! - 1] === "[" ? LINK_TAIL.exec(line.slice(end)) : null;
      const at = link ? match.index! - 1 : match.index!;
      const source = line.slice(at, end + (link ? link[0].length : 0));
      taken.push({ at, length: source.length, html: svgPreservedHtml(file, source) });
    }
    for (const match of line.matchAll(INLINE_SVG)) {
      taken.push({ at: match.index!, length: match[0].length, html: svgPreservedHtml(null, "") });
    }
    if (taken.length === 0) {
      out.push(line);
      continue;
    }
    taken.sort((a, b) => a.at - b.at);
    let rest = "";
    let from = 0;
    for (const item of taken) {
      if (item.at < from) continue;
      rest += line.slice(from, item.at);
      from = item.at + item.length;
    }
    rest = (rest + line.slice(from)).replace(/[ \t]+$/, "");
    if (rest.trim() !== "") out.push(rest);
    for (const item of taken) out.push("", item.html, "");
  }
  return out.join("\n");
}

/** The callout that shows a foreign front matter inside the page. */
export function frontmatterCallout(raw: string): string {
  const yaml = raw.replace(/^[\r\n]+/, "").replace(/\s+$/, "");
  const longest = Math.max(0, ...[...yaml.matchAll(/`+/g)].map((run) => run[0].length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  const inner = [FRONTMATTER_NOTICE, "", `${fence}yaml`, ...splitLines(yaml), fence];
  return ["> [!NEUTRAL]", ...inner.map((line) => (line === "" ? ">" : `> ${line}`))].join("\n");
}

// ---------------------------------------------------------------------------------------------

export function parseMarkdownFile(file: { name: string; text: string }): ParsedMarkdown {
  // A byte-order mark is no part of the text: left in, it would hide a heading on the first line.
  const front = parseFrontmatter(file.text.replace(/^\uFEFF/, ""));
  const isNuvel = front.raw !== null && hasNuvelMarker(front.data);
  let body = front.body;
  let title: string | null = null;
  const data = isNuvel ? front.data : {};
  if (typeof data.title === "string" && data.title.trim()) title = data.title.trim();
  else {
    const taken = takeLeadingH1(body);
    if (taken.title !== null) {
      title = taken.title;
      body = taken.body;
    }
  }
  body = preserveSvgPictures(preserveUnsupportedBlocks(body));
  let icon: string | null = null;
  let iconSymbol: string | null = null;
  let blocks: TableBlocks = {};
  if (isNuvel) {
    if (typeof data.icon === "string" && data.icon !== "") icon = data.icon;
    else if (typeof data.icon_symbol === "string" && parseDocSymbol(data.icon_symbol)) iconSymbol = data.icon_symbol;
    if (isMapping(data.blocks)) blocks = data.blocks as TableBlocks;
  } else if (front.raw !== null) {
    body = `${frontmatterCallout(front.raw)}\n\n${body}`;
  }
  return { title: title ?? titleFromFilename(file.name), icon, iconSymbol, blocks, body, isNuvel };
}
