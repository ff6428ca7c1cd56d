// The renderer's HTML read into the element tree: the reference the token walk in toHtml.ts is
// checked against.
import { LightElement, LightText, NotLight, RENDERED_TAGS, VOID_TAGS } from "./lightTree";

const PIECE = /<(\/?)([a-z][a-z0-9]*)((?: [a-z-]+="[^"<>]*")*)( \/)?>|[^<]+/gy;
const ATTRIBUTE = / ([a-z-]+)="([^"<>]*)"/g;
const ESCAPE = /&(amp|lt|gt|quot);|&/g;
const ESCAPED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"' };

function unescape(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(ESCAPE, (_all, name: string | undefined) => {
    if (!name) throw new NotLight("an ampersand the renderer would have escaped");
    return ESCAPED[name]!;
  });
}

/**
 * The body element the renderer's HTML makes, read without a document. Throws `NotLight` on
 * anything the renderer writes only for raw HTML in the text.
 */
export function readRendered(html: string): LightElement {
  const body = new LightElement("body");
  let open = body;
  PIECE.lastIndex = 0;
  while (PIECE.lastIndex < html.length) {
    const at = PIECE.lastIndex;
    const match = PIECE.exec(html);
    if (!match || match.index !== at) throw new NotLight("text the renderer does not write");
    if (match[2] === undefined) {
      open.appendChild(new LightText(unescape(match[0])));
      continue;
    }
    const name = match[2];
    if (!RENDERED_TAGS.has(name)) throw new NotLight(`a tag the renderer does not write: ${name}`);
    if (match[1]) {
      if (open.localName !== name || !open.parentNode) throw new NotLight(`a stray end tag: ${name}`);
      open = open.parentNode;
      continue;
    }
    const element = new LightElement(name);
    for (const attribute of match[3]!.matchAll(ATTRIBUTE)) {
      if (!element.hasAttribute(attribute[1]!)) element.setAttribute(attribute[1]!, unescape(attribute[2]!));
    }
    open.appendChild(element);
    if (!VOID_TAGS.has(name)) open = element;
  }
  if (open !== body) throw new NotLight("an element left open");
  return body;
}
