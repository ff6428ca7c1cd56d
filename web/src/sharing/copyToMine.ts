// The page side of copying shared pages into the user's own space: the tree to copy, each page's
// content rebuilt in a fresh document with links, mentions and pictures pointed at the copies,
// and the batch handed to the back end in one write.
import * as Y from "yjs";
import { call } from "../commands/call";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";

export const SHARED_COPY_KEY = "shared-copy-journal";

export interface PictureMove {
  from: string;
  to: string;
  hash: string;
}

export interface Rewritten {
  state: Uint8Array;
  moves: PictureMove[];
  unreachable: number;
}

const HASH = /^[0-9a-f]{64}$/;
const PART = /^[A-Za-z0-9_-]+$/;
const FILE = /^[A-Za-z0-9_-][A-Za-z0-9_.-]*$/;
const WEB_PAGE = /\/(?:doc|d|page|p)\/(?:[^/?#]*-)?([0-9A-HJKMNP-TV-Z]{26})(?=$|[/?#])/i;

/** The page id an internal or web address points at, or null. */
export function parseDocLink(href: string): string | null {
  const internal = /^nuvel:\/\/doc\/([0-9A-Za-z]{26})(?:#.*)?$/.exec(href);
  if (internal) return internal[1].toUpperCase();
  const web = /^https?:\/\//i.test(href) ? WEB_PAGE.exec(href) : null;
  return web ? web[1].toUpperCase() : null;
}

function rewriteHref(href: string, ids: ReadonlyMap<string, string>): string {
  const old = parseDocLink(href);
  const next = old ? ids.get(old) : undefined;
  if (!old || !next) return href;
  const at = href.toUpperCase().indexOf(old);
  return at < 0 ? href : href.slice(0, at) + next + href.slice(at + old.length);
}

function copyMarks(marks: Record<string, unknown> | undefined, ids: ReadonlyMap<string, string>): Record<string, unknown> | undefined {
  if (!marks) return marks;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(marks)) {
    const link = (key === "link" || key.startsWith("link--")) && typeof value === "object" && value !== null && typeof (value as { href?: unknown }).href === "string";
    out[key] = link ? { ...(value as object), href: rewriteHref((value as { href: string }).href, ids) } : value;
  }
  return out;
}

class Rewriter {
  moves: PictureMove[] = [];
  unreachable = 0;
  constructor(
    private readonly page: string,
    private readonly ids: ReadonlyMap<string, string>,
  ) {}

  element(source: Y.XmlElement): Y.XmlElement {
    const copy = new Y.XmlElement(source.nodeName);
    const attrs = { ...source.getAttributes() } as Record<string, unknown>;
    if (source.nodeName === "mention" && typeof attrs.docId === "string" && this.ids.has(attrs.docId)) attrs.docId = this.ids.get(attrs.docId);
    if (source.nodeName === "image") this.image(attrs);
    for (const [key, value] of Object.entries(attrs)) if (value !== undefined) copy.setAttribute(key, value as string);
    const children = source
      .toArray()
      .filter((child) => child instanceof Y.XmlElement || child instanceof Y.XmlText)
      .map((child) => this.node(child as Y.XmlElement | Y.XmlText));
    copy.insert(0, children);
    return copy;
  }

  text(source: Y.XmlText): Y.XmlText {
    const copy = new Y.XmlText();
    const delta = source.toDelta() as { insert: unknown; attributes?: Record<string, unknown> }[];
    copy.applyDelta(
      delta.map((run) => ({
        insert: run.insert instanceof Y.XmlElement || run.insert instanceof Y.XmlText ? this.node(run.insert) : run.insert,
        ...(run.attributes ? { attributes: copyMarks(run.attributes, this.ids) } : {}),
      })),
    );
    for (const [key, value] of Object.entries(source.getAttributes())) if (value !== undefined) copy.setAttribute(key, value);
    return copy;
  }

  node(source: Y.XmlElement | Y.XmlText): Y.XmlElement | Y.XmlText {
    return source instanceof Y.XmlText ? this.text(source) : this.element(source);
  }

  private image(attrs: Record<string, unknown>): void {
    if (attrs.localOnly === "tooLarge") {
      this.unreachable += 1;
      return;
    }
    const rel = attrs.dataRel;
    const parts = typeof rel === "string" ? rel.split("/") : [];
    const fits =
      typeof attrs.hash === "string" &&
      HASH.test(attrs.hash) &&
      parts.length === 3 &&
      parts[0] === "attachments" &&
      PART.test(parts[1]) &&
      FILE.test(parts[2]) &&
      parts[2] !== ".." &&
      parts[1] !== this.page;
    if (!fits) {
      if (typeof rel === "string" && rel.startsWith("attachments/")) this.unreachable += 1;
      return;
    }
    const to = `attachments/${this.page}/${parts[2]}`;
    this.moves.push({ from: rel as string, to, hash: attrs.hash as string });
    if (attrs.src === rel) attrs.src = to;
    attrs.dataRel = to;
  }
}

/** The page's content in a fresh document for the copy with id `page`. */
export function rewriteState(state: Uint8Array, page: string, ids: ReadonlyMap<string, string>): Rewritten {
  const source = new Y.Doc();
  const target = new Y.Doc();
  try {
    Y.applyUpdate(source, state);
    const rewriter = new Rewriter(page, ids);
    const children = source
      .getXmlFragment("default")
      .toArray()
      .filter((child) => child instanceof Y.XmlElement || child instanceof Y.XmlText)
      .map((child) => rewriter.node(child as Y.XmlElement | Y.XmlText));
    target.transact(() => target.getXmlFragment("default").insert(0, children));
    return { state: Y.encodeStateAsUpdate(target), moves: rewriter.moves, unreachable: rewriter.unreachable };
  } finally {
    source.destroy();
    target.destroy();
  }
}

export interface TreePage {
  id: string;
  parentId: string | null;
  order: number;
}

/** The chosen page and its live sub-pages, breadth-first, children by order. */
export function walkTree<T extends TreePage>(pages: readonly T[], root: string): T[] {
  const byId = new Map(pages.map((page) => [page.id, page]));
  const start = byId.get(root);
  if (!start) return [];
  const children = new Map<string, T[]>();
  for (const page of pages) if (page.parentId) children.set(page.parentId, [...(children.get(page.parentId) ?? []), page]);
  const out: T[] = [];
  const seen = new Set<string>();
  const queue = [start];
  while (queue.length > 0) {
    const page = queue.shift()!;
    if (seen.has(page.id)) continue;
    seen.add(page.id);
    out.push(page);
    queue.push(...[...(children.get(page.id) ?? [])].sort((a, b) => a.order - b.order));
  }
  return out;
}

/** The root copy goes after every top-level page of the target. */
export const rootOrder = (topLevelOrders: readonly number[]): number => (topLevelOrders.length === 0 ? 1 : Math.max(...topLevelOrders) + 1);

export function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 32_768) text += String.fromCharCode(...bytes.subarray(at, at + 32_768));
  return btoa(text);
}

export interface CopyPage {
  id: string;
  parentId: string | null;
  title: string;
  icon: string | null;
  iconSymbol: string | null;
  order: number;
  crdtState: Uint8Array;
  searchText: string | null;
}

export function docsCreateMany(input: { workspaceId: string; pages: readonly CopyPage[]; pictures: readonly { relPath: string; hash: string }[] }): Promise<number> {
  return call<number>("docs_create_many", {
    workspaceId: input.workspaceId,
    pages: input.pages.map((page) => ({
      id: page.id,
      parentId: page.parentId,
      title: page.title,
      icon: page.icon,
      iconSymbol: page.iconSymbol,
      order: page.order,
      crdtStateB64: toBase64(page.crdtState),
      bodyText: page.searchText,
      bodyTextV: page.searchText === null ? null : SEARCH_TEXT_VERSION,
      bodyFold: page.searchText === null ? null : foldForIndex(page.searchText),
      foldVersion: page.searchText === null ? null : SEARCH_FOLD_VERSION,
    })),
    pictures: input.pictures.map(({ relPath, hash }) => ({ relPath, hash })),
  });
}
