// Link addresses: what the link editor stores and which addresses name a page.

/** The hosted web app, whose page addresses open inside the program. */
export const WEB_APP_ORIGIN = "https://app.nuvel.io";
export const NUVEL_DOC = "nuvel://doc/";

const ULID = /^[0-9A-HJKMNP-TV-Z]{26}$/;
const KEPT_SCHEMES = ["http://", "https://", "nuvel://", "mailto:", "tel:"];

export interface DocLink {
  docId: string;
  blockId: string | null;
}

export function normalizeHref(text: string): string {
  const href = text.trim();
  if (!href) return "";
  const lower = href.toLowerCase();
  if (KEPT_SCHEMES.some((scheme) => lower.startsWith(scheme)) || href.startsWith("/") || href.startsWith("#")) return href;
  return `https://${href}`;
}

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** A page id from a web path segment: the id itself or a slug, a dash and the id. */
function idFromSegment(raw: string): string | null {
  const segment = decode(raw);
  if (segment === null || segment.length < 26) return null;
  if (segment.length > 26 && segment[segment.length - 27] !== "-") return null;
  const id = segment.slice(-26).toUpperCase();
  return ULID.test(id) ? id : null;
}

export function docIdFromPath(path: string): string | null {
  const match = /^\/doc\/([^/?#]+)\/?$/.exec(path);
  return match ? idFromSegment(match[1]!) : null;
}

export function parseDocLink(address: string, secondOrigin?: string | null): DocLink | null {
  if (address.startsWith(NUVEL_DOC)) {
    const rest = address.slice(NUVEL_DOC.length);
    const hash = rest.indexOf("#");
    const docId = hash < 0 ? rest : rest.slice(0, hash);
    const blockId = hash < 0 ? "" : rest.slice(hash + 1);
    if (!ULID.test(docId.toUpperCase())) return null;
    return { docId, blockId: blockId || null };
  }
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.origin !== WEB_APP_ORIGIN && (!secondOrigin || url.origin !== secondOrigin)) return null;
  const docId = docIdFromPath(url.pathname);
  if (!docId) return null;
  const blockId = url.hash.length > 1 ? decode(url.hash.slice(1)) : null;
  return { docId, blockId: blockId || null };
}

export function pageLink(docId: string, blockId?: string | null): string {
  return `${WEB_APP_ORIGIN}/doc/${docId}${blockId ? `#${encodeURIComponent(blockId)}` : ""}`;
}

/** A program address made shareable; anything else is left as it is. */
export function sharedHref(href: string): string {
  if (!href.startsWith(NUVEL_DOC)) return href;
  const link = parseDocLink(href);
  return link && ULID.test(link.docId) ? pageLink(link.docId, link.blockId) : href;
}
