// Raw HTML written into Markdown, made safe to hand to an HTML parser whole: an element that is
// dropped on import must never hold more than its author put in it. The parser would otherwise put
// everything after an unclosed one inside it (a `<style>` takes the rest of the file as its text, a
// `<video>` the following blocks as children), and dropping it would drop all of that.

/** Elements an import removes with their content. */
export const DROPPED_ELEMENTS = [
  "script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "template", "noscript", "link", "meta",
  "base", "form", "input", "button", "select", "textarea", "svg", "math", "video", "audio", "source", "track",
  "canvas", "title", "head",
] as const;

const VOID = new Set(["embed", "link", "meta", "base", "input", "source", "track", "frame"]);
/** Their content is text up to their own end tag, whatever it looks like. */
const RAW_TEXT = new Set(["script", "style", "iframe", "noscript", "textarea", "title"]);
const FOREIGN = new Set(["svg", "math"]);
const CONTAINERS: ReadonlySet<string> = new Set(DROPPED_ELEMENTS.filter((name) => !VOID.has(name)));

const ATTRIBUTE = String.raw`(?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>\x60]+))?)`;
const TAG = new RegExp(String.raw`<(/?)([A-Za-z][A-Za-z0-9-]*)(${ATTRIBUTE}*)\s*(/?)>`, "g");

export interface TagAt {
  start: number;
  end: number;
  name: string;
  closing: boolean;
  selfClosing: boolean;
}

/** A start or end tag of an element the import drops, as it stands at the beginning of `html`. */
export function droppedTag(html: string): TagAt | null {
  TAG.lastIndex = 0;
  const match = TAG.exec(html);
  if (!match || match.index !== 0) return null;
  const name = match[2]!.toLowerCase();
  if (!CONTAINERS.has(name)) return null;
  return { start: 0, end: match[0].length, name, closing: match[1] === "/", selfClosing: match[4] === "/" };
}

const endTagOf = (name: string) => new RegExp(`</${name}[\\s/>]`, "i");

/**
 * The start tags in `html` of dropped elements that the text never closes, as ranges. A raw-text
 * element's content is skipped to its end tag, as the HTML parser reads it.
 */
export function unclosedDroppedTags(html: string): { start: number; end: number }[] {
  const open: TagAt[] = [];
  const unclosed: { start: number; end: number }[] = [];
  TAG.lastIndex = 0;
  for (let match = TAG.exec(html); match; match = TAG.exec(html)) {
    const name = match[2]!.toLowerCase();
    if (!CONTAINERS.has(name)) continue;
    const tag: TagAt = { start: match.index, end: match.index + match[0].length, name, closing: match[1] === "/", selfClosing: match[4] === "/" };
    if (tag.closing) {
      const at = open.map((item) => item.name).lastIndexOf(name);
      if (at >= 0) open.splice(at);
      continue;
    }
    if (tag.selfClosing && FOREIGN.has(name)) continue;
    if (RAW_TEXT.has(name)) {
      const close = endTagOf(name).exec(html.slice(tag.end));
      if (!close) {
        unclosed.push(tag);
        continue;
      }
      TAG.lastIndex = tag.end + close.index;
      continue;
    }
    open.push(tag);
  }
  return [...unclosed, ...open].sort((a, b) => a.start - b.start);
}

/** `html` without the start tags of dropped elements it leaves open; everything else stays. */
export function withoutUnclosedDropped(html: string): string {
  const ranges = unclosedDroppedTags(html);
  if (ranges.length === 0) return html;
  let out = "";
  let from = 0;
  for (const range of ranges) {
    out += html.slice(from, range.start);
    from = range.end;
  }
  return out + html.slice(from);
}

/** Elements whose content the HTML parser reads as text up to their own end tag. */
const RAW_TEXT_ELEMENTS = new Set(["script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"]);

/**
 * Raw HTML with the markup that the HTML parser would hide as a bogus comment (a processing
 * instruction, a declaration or CDATA outside foreign content, an end tag without a name) and any
 * comment left open made plain text, so that nothing after it is hidden. Closed comments stay
 * comments, and raw-text content is left as the parser reads it.
 */
export function hiddenMarkupAsText(html: string): string {
  let out = "";
  let done = 0;
  let at = html.indexOf("<");
  while (at >= 0) {
    const next = html[at + 1] ?? "";
    let hides = false;
    let skipTo = at + 1;
    if (html.startsWith("<!--", at)) {
      // "<!-->" and "<!--->" are whole comments to the parser.
      const abrupt = /^<!---?>/.exec(html.slice(at, at + 6));
      const close = abrupt ? at + abrupt[0].length - 3 : html.indexOf("-->", at + 4);
      if (close < 0) hides = true;
      else skipTo = close + 3;
    } else if (next === "?" || next === "!" || (next === "/" && !/[A-Za-z]/.test(html[at + 2] ?? ""))) {
      hides = true;
    } else if (/[A-Za-z/]/.test(next)) {
      // A tag left unfinished would take the text after it as its attributes.
      const end = tagEnd(html, at);
      if (end < 0) hides = true;
      else {
        skipTo = end;
        const name = next === "/" ? null : /^<([A-Za-z][A-Za-z0-9-]*)/.exec(html.slice(at, end))![1]!.toLowerCase();
        if (name && RAW_TEXT_ELEMENTS.has(name)) {
          const close = endTagOf(name).exec(html.slice(end));
          skipTo = close ? end + close.index + 2 : html.length;
        }
      }
    }
    if (hides) {
      out += `${html.slice(done, at)}&lt;`;
      done = at + 1;
    }
    at = html.indexOf("<", skipTo);
  }
  return out + html.slice(done);
}

/** Where the tag that opens at `at` ends, read as the HTML parser reads it (quoted values whole), or -1. */
function tagEnd(html: string, at: number): number {
  for (let index = at + 1; index < html.length; index++) {
    const char = html[index]!;
    if (char === ">") return index + 1;
    if (char !== "=") continue;
    while (/\s/.test(html[index + 1] ?? "")) index++;
    const quote = html[index + 1];
    if (quote !== '"' && quote !== "'") continue;
    const close = html.indexOf(quote, index + 2);
    if (close < 0) return -1;
    index = close;
  }
  return -1;
}
