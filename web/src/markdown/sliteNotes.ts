// The pure part of a backup archive's import: a note's front matter, title and links, read the same
// on the page and in the import workers.

export const UNRESOLVED_DOC_REF = "unresolved";
export const FILE_DIR = "files";
export const FILE_MARKER_SCHEME = "nuvel://file/";

export interface MediaItem {
  sourceAbs: string;
  targetRel: string;
  kind: "image" | "file";
  originalName: string | null;
}

export const joinPath = (...parts: string[]) => {
  const joined = parts.filter((part) => part !== "").join("/").replace(/\/{2,}/g, "/");
  return joined;
};

export const lastPart = (path: string) => path.slice(path.lastIndexOf("/") + 1);
export const isMarkdownName = (name: string) => /\.md$/i.test(name);

export function parseSliteFrontmatter(text: string): { title: string | null; createdAt: string | null; updatedAt: string | null; body: string } {
  const none = { title: null, createdAt: null, updatedAt: null, body: text };
  const lines = text.split("\n");
  if (lines[0]?.replace(/\r$/, "") !== "---") return none;
  const close = lines.findIndex((line, index) => index > 0 && line.replace(/\r$/, "") === "---");
  if (close < 0) return none;
  const found = { title: null as string | null, createdAt: null as string | null, updatedAt: null as string | null };
  for (const raw of lines.slice(1, close)) {
    const line = raw.replace(/\r$/, "");
    const value = (prefix: string) => line.slice(prefix.length).replace(/^ /, "").trim();
    if (line.startsWith("title:")) found.title = value("title:");
    else if (line.startsWith("created at:")) found.createdAt = value("created at:");
    else if (line.startsWith("updated at:")) found.updatedAt = value("updated at:");
  }
  return { ...found, body: lines.slice(close + 1).join("\n") };
}

export function stripCollisionSuffix(base: string): string {
  const match = / - ([A-Za-z0-9_~-]{12,16})$/.exec(base);
  if (!match) return base;
  const suffix = match[1]!;
  return /[a-z]/.test(suffix) && /[A-Z0-9]/.test(suffix) ? base.slice(0, match.index) : base;
}

export const stripLeadingH1 = (body: string) => body.replace(/^\s*#[ \t][^\n]*(\r?\n)*/, "");

// The anchor is cut at the first "#" that follows ".md", so a name holding "#" ("C# tips.md") stays whole.
export function normalizeDocKey(path: string): string {
  const document = /^(.*?\.md)(?:#.*)?$/is.exec(path);
  return (document ? document[1]! : path.split("#")[0]!).normalize("NFC");
}

function decodeOnce(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function escapesFolder(target: string): boolean {
  return target.startsWith("/") || target.startsWith("~") || target.includes("\u0000") || target.split(/[/\\]/).includes("..");
}

export function sanitizeAttachmentName(name: string): string {
  const cleaned = name.replace(/[^A-Za-z0-9._-]/g, "_");
  return cleaned === "" ? "file" : cleaned;
}

// A target may hold balanced parentheses ("Screenshot (1).png"), as Markdown allows; a link's text
// may hold a picture (a picture that links somewhere).
const TARGET = String.raw`(?:\\.|\((?:\\.|[^()\\])*\)|[^()\\])*`;
const LINK_REGEX = new RegExp(String.raw`(!?)\[((?:\\.|!\[(?:\\.|[^\]\\])*\]\(${TARGET}\)|[^\]\\])*)\]\((${TARGET})\)`, "g");
const unescapeTarget = (target: string) => target.replace(/\\(.)/g, "$1");
// The same link from its "[" on. The web view runs nested repeated groups slowly, so a link whose text
// and target hold no escapes, parentheses or nested pictures is read by a plain pattern first: where
// that one matches, the full one matches the very same way.
const LINK_AT = new RegExp(LINK_REGEX.source.slice("(!?)".length), "y");
const PLAIN_LINK_AT = /\[([^\]\\!]*)\]\(([^()\\]*)\)/y;

/** `text` with each link replaced as a global replace of `LINK_REGEX` would replace it. */
function replaceLinks(text: string, replace: (bang: string, rawText: string, rawTarget: string) => string): string {
  let out = "";
  let done = 0;
  for (let at = text.indexOf("["); at >= 0; ) {
    PLAIN_LINK_AT.lastIndex = at;
    let match = PLAIN_LINK_AT.exec(text);
    let end = PLAIN_LINK_AT.lastIndex;
    if (!match) {
      LINK_AT.lastIndex = at;
      match = LINK_AT.exec(text);
      end = LINK_AT.lastIndex;
    }
    if (!match) {
      at = text.indexOf("[", at + 1);
      continue;
    }
    // A "!" just before belongs to the link unless an earlier link ended on it.
    const bang = at > done && text.charCodeAt(at - 1) === 33 ? "!" : "";
    out += text.slice(done, at - bang.length) + replace(bang, match[1]!, match[2]!);
    done = end;
    at = text.indexOf("[", end);
  }
  return done === 0 ? text : out + text.slice(done);
}

// Parentheses too, so that the rewritten target never ends the link early.
const encodeName = (name: string) => encodeURIComponent(name).replace(/[()]/g, (char) => `%${char.charCodeAt(0).toString(16).toUpperCase()}`);

/** A link's destination and its title (kept as written, with its leading space), "<…>" unwrapped. */
function splitTarget(raw: string): { target: string; title: string } {
  const trimmed = raw.trim();
  const angled = /^<((?:\\.|[^<>\\])*)>(\s+(?:"[^"]*"|'[^']*'|\([^()]*\)))?$/.exec(trimmed);
  if (angled) return { target: angled[1]!, title: angled[2] ?? "" };
  const titled = /^(\S.*?)(\s+(?:"[^"]*"|'[^']*'))$/.exec(trimmed);
  return titled ? { target: titled[1]!, title: titled[2]! } : { target: trimmed, title: "" };
}

/**
 * Stored names in one page's folders: a second source of the same name gets "-2", "-3"… before its
 * extension. Pictures are told apart by their stem alone, since a converted one changes extension.
 */
function targetNamer() {
  const sources = new Map<string, string>();
  return (folder: string, stored: string, sourceAbs: string, byStem: boolean) => {
    const dot = stored.lastIndexOf(".");
    const [stem, ext] = dot > 0 ? [stored.slice(0, dot), stored.slice(dot)] : [stored, ""];
    for (let n = 1; ; n++) {
      const name = n === 1 ? stem : `${stem}-${n}`;
      // Folders may not tell case apart.
      const key = `${folder}/${byStem ? name : name + ext}`.toLowerCase();
      const held = sources.get(key);
      if (held === undefined) sources.set(key, sourceAbs);
      if (held === undefined || held === sourceAbs) return `${folder}/${name}${ext}`;
    }
  };
}

export interface RewriteResult {
  body: string;
  resolved: number;
  unresolved: string[];
  media: MediaItem[];
}

export function rewriteBody(body: string, doc: { id: string; sourceFolderAbs: string }, linkMap: Map<string, string>): RewriteResult {
  const result: RewriteResult = { body: "", resolved: 0, unresolved: [], media: [] };
  const targetFor = targetNamer();
  const rewrite = (fragment: string): string => replaceLinks(fragment, (bang, rawText, rawTarget) => {
    // A picture inside a link's text is a reference of its own.
    const text = bang ? rawText : rewrite(rawText);
    const all = `${bang}[${text}](${rawTarget})`;
    const { target: written, title } = splitTarget(rawTarget);
    const target = unescapeTarget(written);
    if (/^(https?:|mailto:|nuvel:|#|tel:)/i.test(target)) return all;
    if (target.startsWith("/")) {
      const decoded = decodeOnce(target);
      const key = normalizeDocKey(decoded);
      if (!isMarkdownName(key)) return all;
      const id = linkMap.get(key);
      if (id) result.resolved++;
      else result.unresolved.push(decoded);
      return `${bang}[${text}](nuvel://doc/${id ?? UNRESOLVED_DOC_REF}${title})`;
    }
    const decoded = decodeOnce(target);
    if (escapesFolder(decoded)) return text;
    const name = lastPart(decoded.replace(/\\/g, "/"));
    const stored = sanitizeAttachmentName(name);
    const sourceAbs = joinPath(doc.sourceFolderAbs, decoded);
    if (!bang) {
      const targetRel = targetFor(`${FILE_DIR}/${doc.id}`, stored, sourceAbs, false);
      result.media.push({ sourceAbs, targetRel, kind: "file", originalName: name });
      return `[${text}](${FILE_MARKER_SCHEME}${targetRel}?name=${encodeName(name)}${title})`;
    }
    if (/\.svgz?$/i.test(name)) return all;
    const targetRel = targetFor(`attachments/${doc.id}`, stored, sourceAbs, true);
    result.media.push({ sourceAbs, targetRel, kind: "image", originalName: null });
    return `![${text}](${targetRel}${title})`;
  });
  result.body = rewrite(body);
  return result;
}

export function demoteDocLinkHeadings(body: string): string {
  return body.replace(/^ {0,3}#{1,6}[ \t]+(\[[^\]\n]*\]\(nuvel:\/\/doc\/[^)\s]+\))[ \t]*#*[ \t]*$/gm, "$1");
}
