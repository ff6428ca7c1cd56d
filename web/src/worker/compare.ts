// The heavy operations of the content log over Yjs documents and updates: merge, fold, diff,
// compare. They run in the document worker, and on the page thread when no worker can start.
// Every temporary document is destroyed before an operation answers.
import * as Y from "yjs";
import { foldForIndex } from "../search/fold";
import { buildSearchText, type ContentNode } from "../search/foldSearchText";

/** The fragment that holds a page's editor document (the worker's own copy of the name). */
export const YJS_FIELD = "default";

export interface FoldResult {
  state: Uint8Array | null;
  text: string | null;
  fold: string | null;
  /** What the store holds for the page after the fold, as a Yjs snapshot. */
  log: Uint8Array;
  /** Inputs that did not decode and were left out (0 is the snapshot, n the n-th row). */
  setAside: SetAside[];
}

export interface SetAside {
  index: number;
  error: string;
}

export interface Comparison {
  same: boolean;
  detail: string;
}

export interface Lack {
  lacks: boolean;
  detail: string;
}

const MAX_LACKS = 8;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * A document of the given updates applied in order, in one transaction (far faster than merging
 * updates). Null and empty entries are skipped; an entry that does not decode is left out and
 * named in `setAside`, so one damaged row never hides the rest of a page.
 */
export function buildDoc(updates: readonly (Uint8Array | null | undefined)[], setAside: SetAside[] = []): Y.Doc {
  const doc = new Y.Doc();
  doc.transact(() => {
    updates.forEach((update, index) => {
      if (!update || update.length === 0) return;
      try {
        Y.decodeUpdate(update);
      } catch (error) {
        setAside.push({ index, error: errorText(error) || "an update that does not decode" });
        return;
      }
      try {
        Y.applyUpdate(doc, update);
      } catch (error) {
        setAside.push({ index, error: errorText(error) || "an update that does not apply" });
      }
    });
  });
  return doc;
}

function withDoc<T>(updates: readonly (Uint8Array | null)[], setAside: SetAside[], read: (doc: Y.Doc) => T): T {
  const doc = buildDoc(updates, setAside);
  try {
    return read(doc);
  } finally {
    doc.destroy();
  }
}

export function mergeState(snapshot: Uint8Array | null, rows: readonly Uint8Array[], setAside: SetAside[] = []): Uint8Array {
  if (rows.length === 0 && snapshot) return snapshot;
  return withDoc([snapshot, ...rows], setAside, (doc) => Y.encodeStateAsUpdate(doc));
}

export function foldDoc(snapshot: Uint8Array | null, rows: readonly Uint8Array[], withText: boolean): FoldResult {
  const setAside: SetAside[] = [];
  return withDoc([snapshot, ...rows], setAside, (doc) => {
    const log = Y.encodeSnapshot(Y.snapshot(doc));
    // A snapshot that does not decode is never replaced by a fold: the rows alone would lose it.
    if (rows.length === 0 || setAside.some((entry) => entry.index === 0)) {
      return { state: null, text: null, fold: null, log, setAside };
    }
    const text = withText ? searchTextFromYDoc(doc) : null;
    return { state: Y.encodeStateAsUpdate(doc), text, fold: text === null ? null : foldForIndex(text), log, setAside };
  });
}

export function writerDiff(base: Uint8Array | null, next: Uint8Array): Uint8Array {
  if (!base || base.length === 0) return next;
  return Y.diffUpdate(next, Y.encodeStateVectorFromUpdate(base));
}

type Ranges = [number, number][];

function joinRanges(ranges: Ranges): Ranges {
  const sorted = [...ranges].sort((a, b) => a[0] - b[0]);
  const joined: Ranges = [];
  for (const [start, end] of sorted) {
    const last = joined[joined.length - 1];
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else joined.push([start, end]);
  }
  return joined;
}

function addDeletions(into: Map<number, Ranges>, clients: Map<number, { clock: number; len: number }[]>): void {
  for (const [client, items] of clients) {
    const ranges = into.get(client) ?? [];
    for (const item of items) ranges.push([item.clock, item.clock + item.len]);
    into.set(client, ranges);
  }
}

/**
 * What the live document holds that the log does not, counting the still pending updates as
 * logged when they follow on from the log's clocks.
 */
export function logLacks(doc: Y.Doc, log: Uint8Array, pending: readonly Uint8Array[] = []): Lack {
  const live = Y.snapshot(doc);
  const stored = Y.decodeSnapshot(log);
  const clocks = new Map(stored.sv);
  const storedDeletions = new Map<number, Ranges>();
  addDeletions(storedDeletions, stored.ds.clients);
  for (const update of pending) {
    const { from, to } = Y.parseUpdateMeta(update);
    for (const [client, start] of from) {
      const clock = clocks.get(client) ?? 0;
      if (start <= clock) clocks.set(client, Math.max(clock, to.get(client) ?? start));
    }
    addDeletions(storedDeletions, Y.decodeUpdate(update).ds.clients);
  }

  const lacks: string[] = [];
  for (const [client, clock] of live.sv) {
    const logged = clocks.get(client) ?? 0;
    if (clock > logged) lacks.push(`${client}:${logged}<${clock}`);
  }
  const liveDeletions = new Map<number, Ranges>();
  addDeletions(liveDeletions, live.ds.clients);
  for (const [client, ranges] of liveDeletions) {
    const logged = joinRanges(storedDeletions.get(client) ?? []);
    for (const [start, end] of joinRanges(ranges)) {
      if (!logged.some(([from, to]) => from <= start && end <= to)) lacks.push(`delete ${client}:[${start},${end})`);
    }
  }
  return { lacks: lacks.length > 0, detail: lacks.slice(0, MAX_LACKS).join(" ") };
}

/** Everything of the live document beyond the log's state vector, plus its delete set. */
export function repairUpdate(doc: Y.Doc, log: Uint8Array): Uint8Array {
  return Y.encodeStateAsUpdate(doc, Y.encodeStateVector(Y.decodeSnapshot(log).sv));
}

function plainText(node: Y.XmlFragment | Y.XmlElement | Y.XmlText | Y.XmlHook): string {
  if (node instanceof Y.XmlText) {
    return (node.toDelta() as { insert: unknown }[]).map((op) => (typeof op.insert === "string" ? op.insert : "")).join("");
  }
  if (node instanceof Y.XmlHook) return "";
  return node.toArray().map((child) => plainText(child)).join("");
}

export function textOf(state: Uint8Array): string {
  return withDoc([state], [], (doc) => plainText(doc.getXmlFragment(YJS_FIELD)));
}

type Mark = { type: string; attrs?: Record<string, unknown> };

function textNodes(text: Y.XmlText): ContentNode[] {
  const nodes: ContentNode[] = [];
  for (const op of text.toDelta() as { insert: unknown; attributes?: Record<string, unknown> }[]) {
    if (typeof op.insert !== "string") continue;
    const marks: Mark[] = Object.entries(op.attributes ?? {}).map(([type, attrs]) =>
      attrs && typeof attrs === "object" ? { type, attrs: attrs as Record<string, unknown> } : { type },
    );
    nodes.push(marks.length > 0 ? { type: "text", text: op.insert, marks } as ContentNode : { type: "text", text: op.insert });
  }
  return nodes;
}

/** The editor's JSON form of a fragment or element. */
export function contentJson(node: Y.XmlFragment | Y.XmlElement): ContentNode {
  const content: ContentNode[] = [];
  for (const child of node.toArray()) {
    if (child instanceof Y.XmlText) content.push(...textNodes(child));
    else if (child instanceof Y.XmlElement) content.push(contentJson(child));
  }
  if (node instanceof Y.XmlElement) return { type: node.nodeName, attrs: node.getAttributes(), content };
  return { type: "doc", content };
}

export function searchTextFromYDoc(doc: Y.Doc): string {
  return buildSearchText(contentJson(doc.getXmlFragment(YJS_FIELD)));
}

export function searchTextFromState(state: Uint8Array): string {
  return withDoc([state], [], searchTextFromYDoc);
}

export function sameDocument(a: Uint8Array, b: Uint8Array): Comparison {
  const first = buildDoc([a]);
  const second = buildDoc([b]);
  try {
    const firstSnapshot = Y.snapshot(first);
    const secondSnapshot = Y.snapshot(second);
    if (!Y.equalSnapshots(firstSnapshot, secondSnapshot)) {
      const firstLacks = logLacks(second, Y.encodeSnapshot(firstSnapshot)).detail || "\u2014";
      const secondLacks = logLacks(first, Y.encodeSnapshot(secondSnapshot)).detail || "\u2014";
      return { same: false, detail: `clocks/deletions differ (first lacks: ${firstLacks}; second lacks: ${secondLacks})` };
    }
    const firstXml = first.getXmlFragment(YJS_FIELD).toString();
    const secondXml = second.getXmlFragment(YJS_FIELD).toString();
    if (firstXml !== secondXml) {
      return { same: false, detail: `same clocks, different content (${firstXml.length} vs ${secondXml.length} chars of XML)` };
    }
    return { same: true, detail: "" };
  } finally {
    first.destroy();
    second.destroy();
  }
}

/** The module as one namespace, for callers that load it on demand. */
export const compare = {
  buildDoc,
  foldDoc,
  logLacks,
  mergeState,
  repairUpdate,
  sameDocument,
  textOf,
  writerDiff,
};
