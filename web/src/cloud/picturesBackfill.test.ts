import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import type { PulledLog } from "./pull";
import { backfillImageRefs, isStale, MARKER_KEY, parseMarker, resetBackfillForTests, setBackfillService, type BackfillService, type DocRow, type VersionRow } from "./picturesBackfill";

const T1 = "2026-01-01T10:00:00+00:00";
const T2 = "2026-01-02T10:00:00+00:00";
const H = (n: number) => String(n).repeat(64).slice(0, 64);
const uuid = (n: number) => `00000000-0000-0000-0000-${String(n).padStart(12, "0")}`;

/** A page state holding pictures; a null hash leaves the attribute out. */
function pageState(pictures: (string | null)[]): Uint8Array {
  const doc = new Y.Doc();
  const fragment = doc.getXmlFragment("default");
  pictures.forEach((hash, at) => {
    const image = new Y.XmlElement("image");
    image.setAttribute("dataRel", `attachments/P${at}/img-${at}.png`);
    if (hash) image.setAttribute("hash", hash);
    fragment.push([image]);
  });
  return Y.encodeStateAsUpdate(doc);
}
const wholeLog = (state: Uint8Array): PulledLog => ({ head: 1, snapshot: { seq: 1, state }, rows: [] });
const hex = (bytes: Uint8Array) => "\\x" + [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");

interface Fake {
  docs: DocRow[];
  logs: Map<string, PulledLog | Error>;
  versions: VersionRow[];
  payloads: Map<string, string>;
  docRefs: { doc: string; hashes: readonly string[]; indexedAt?: string }[];
  versionRefs: { ver: string; hashes: readonly string[] }[];
  reads: string[];
  payloadReads: string[];
  meta: Map<string, string>;
}
let fake: Fake;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  fake = { docs: [], logs: new Map(), versions: [], payloads: new Map(), docRefs: [], versionRefs: [], reads: [], payloadReads: [], meta: new Map() };
  const service: BackfillService = {
    syncEnabled: () => true,
    docsPage: async (offset, limit) => ({ data: fake.docs.slice(offset, offset + limit), error: null, status: 200 }),
    readLog: async (id) => {
      fake.reads.push(id);
      const log = fake.logs.get(id);
      if (log instanceof Error) throw log;
      return log ?? null;
    },
    setDocRefs: async (doc, hashes, indexedAt) => {
      fake.docRefs.push(indexedAt === undefined ? { doc, hashes } : { doc, hashes, indexedAt });
      const row = fake.docs.find((d) => d.id === doc);
      if (row && indexedAt) row.refs_indexed_at = indexedAt;
      return { ok: true };
    },
    versionsPage: async (after, limit) => ({ data: fake.versions.filter((v) => after === null || v.id > after).slice(0, limit), error: null, status: 200 }),
    versionPayload: async (id) => {
      fake.payloadReads.push(id);
      return { data: fake.payloads.get(id) ?? null, error: null, status: 200 };
    },
    setVersionRefs: async (ver, hashes) => {
      fake.versionRefs.push({ ver, hashes });
      fake.versions = fake.versions.filter((v) => v.id !== ver);
      return { ok: true };
    },
    countVersions: async () => 7,
    countIndexedVersions: async () => fake.versionRefs.length,
    getMeta: async (key) => fake.meta.get(key) ?? null,
    setMeta: async (key, value) => void fake.meta.set(key, value),
    now: () => 42,
  };
  setBackfillService(service);
});

afterEach(() => {
  resetBackfillForTests();
  vi.restoreAllMocks();
});

describe("which pages are stale", () => {
  it.each([
    ["never indexed", T1, null, true],
    ["no content time", null, T1, true],
    ["indexed before the content changed", T2, T1, true],
    ["indexed at the content time", T1, T1, false],
    ["same instant written differently", "2026-01-01T10:00:00Z", T1, false],
    ["indexed after", T1, T2, false],
  ])("%s", (_name, content, indexed, stale) => expect(isStale({ content_updated_at: content, refs_indexed_at: indexed })).toBe(stale));
});

describe("the marker", () => {
  it.each([
    ["missing", null],
    ["unreadable", "{oops"],
    ["not an object", "3"],
  ])("%s reads as empty", (_name, text) => expect(parseMarker(text)).toEqual({ failedDocs: {}, failedVersions: [], coverage: null, at: 0 }));
});

describe("a pass over pages", () => {
  it("sends what each page's content holds, by the rules of its log", async () => {
    const [current, gap, unknown, complete] = [uuid(1), uuid(2), uuid(3), uuid(4)];
    fake.docs = [
      { id: current, content_updated_at: T1, refs_indexed_at: T1 },
      { id: gap, content_updated_at: T1, refs_indexed_at: null },
      { id: unknown, content_updated_at: T1, refs_indexed_at: null },
      { id: complete, content_updated_at: T2, refs_indexed_at: T1 },
    ];
    fake.logs.set(gap, { head: 4, snapshot: { seq: 1, state: pageState([H(1)]) }, rows: [{ seq: 3, body: new Uint8Array([0, 0]) }] });
    fake.logs.set(unknown, wholeLog(pageState([H(2), null])));
    fake.logs.set(complete, wholeLog(pageState([H(3), H(4)])));

    const coverage = await backfillImageRefs();

    expect(fake.reads).not.toContain(current);
    expect(fake.docRefs).toEqual([
      { doc: unknown, hashes: [H(2)] },
      { doc: complete, hashes: [H(3), H(4)], indexedAt: T2 },
    ]);
    expect(coverage).toMatchObject({ docsTotal: 4, docsIndexed: 2, docsStale: 2, docsNoContent: [gap], docsUnknownHash: [unknown], complete: false, finished: true });
    expect(JSON.parse(fake.meta.get(MARKER_KEY)!)).toMatchObject({ at: 42, coverage: { docsStale: 2 } });
  });

  it("skips a page that failed to parse at its content time until that time changes", async () => {
    const page = uuid(5);
    fake.docs = [{ id: page, content_updated_at: T1, refs_indexed_at: null }];
    fake.logs.set(page, wholeLog(new Uint8Array([1, 2, 3, 4, 5])));
    expect(await backfillImageRefs()).toMatchObject({ docsUnparseable: [page] });
    expect(await backfillImageRefs()).toMatchObject({ docsUnparseable: [page] });
    expect(fake.reads).toEqual([page]);
    fake.docs[0]!.content_updated_at = T2;
    fake.logs.set(page, wholeLog(pageState([H(1)])));
    expect(await backfillImageRefs()).toMatchObject({ docsUnparseable: [], complete: true });
    expect(JSON.parse(fake.meta.get(MARKER_KEY)!).failedDocs).toEqual({});
  });

  it.each([
    ["a transient failure", Object.assign(new Error("timeout"), { status: 504 }), []],
    ["an authorisation failure", Object.assign(new Error("denied"), { status: 403 }), []],
    ["any other failure", Object.assign(new Error("bad row"), { status: 400 }), [uuid(3)]],
  ])("%s on the third page", async (_name, failure, unparseable) => {
    fake.docs = [1, 2, 3, 4].map((n) => ({ id: uuid(n), content_updated_at: T1, refs_indexed_at: null }));
    for (const n of [1, 2, 4]) fake.logs.set(uuid(n), wholeLog(pageState([H(n)])));
    fake.logs.set(uuid(3), failure);
    fake.versions = [{ id: uuid(90), is_baseline: true, base_version_id: null }];
    fake.payloads.set(uuid(90), hex(pageState([H(9)])));
    const stops = unparseable.length === 0;
    const coverage = await backfillImageRefs();
    expect(coverage).toMatchObject({ finished: !stops, docsUnparseable: unparseable });
    expect(fake.reads).toEqual(stops ? [uuid(1), uuid(2), uuid(3)] : [uuid(1), uuid(2), uuid(3), uuid(4)]);
    expect(fake.payloadReads).toEqual(stops ? [] : [uuid(90)]);
  });

  it("answers nothing when the pages cannot be listed", async () => {
    setBackfillService(serviceWith({ docsPage: async () => ({ data: null, error: { message: "down" }, status: 503 }) }));
    expect(await backfillImageRefs()).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("[refs backfill] pass failed:", "down");
  });
});

describe("a pass over versions", () => {
  it("rebuilds deltas from a base read once, and writes off a delta whose base is gone", async () => {
    const base = new Y.Doc();
    const image = new Y.XmlElement("image");
    image.setAttribute("dataRel", "attachments/P/img-1.png");
    image.setAttribute("hash", H(1));
    base.getXmlFragment("default").push([image]);
    const baseState = Y.encodeStateAsUpdate(base);
    const before = Y.encodeStateVector(base);
    const second = new Y.XmlElement("image");
    second.setAttribute("dataRel", "attachments/P/img-2.png");
    second.setAttribute("hash", H(2));
    base.getXmlFragment("default").push([second]);
    const delta = Y.encodeStateAsUpdate(base, before);

    fake.versions = [
      { id: uuid(11), is_baseline: false, base_version_id: uuid(10) },
      { id: uuid(12), is_baseline: false, base_version_id: uuid(10) },
      { id: uuid(13), is_baseline: false, base_version_id: uuid(99) },
    ];
    fake.payloads.set(uuid(10), hex(baseState));
    fake.payloads.set(uuid(11), hex(delta));
    fake.payloads.set(uuid(12), btoa(String.fromCharCode(...delta)));
    fake.payloads.set(uuid(13), hex(delta));

    const coverage = await backfillImageRefs();
    expect(fake.versionRefs).toEqual([
      { ver: uuid(11), hashes: [H(1), H(2)] },
      { ver: uuid(12), hashes: [H(1), H(2)] },
    ]);
    expect(fake.payloadReads.filter((id) => id === uuid(10))).toHaveLength(1);
    expect(coverage).toMatchObject({ versionsUnparseable: [uuid(13)], versionsIndexed: 2, versionsTotal: 7 });

    fake.payloadReads = [];
    await backfillImageRefs();
    expect(fake.payloadReads).toEqual([]);
  });
});

function serviceWith(parts: Partial<BackfillService>): BackfillService {
  const base: BackfillService = {
    syncEnabled: () => true,
    docsPage: async () => ({ data: [], error: null, status: 200 }),
    readLog: async () => null,
    setDocRefs: async () => ({ ok: true }),
    versionsPage: async () => ({ data: [], error: null, status: 200 }),
    versionPayload: async () => ({ data: null, error: null, status: 200 }),
    setVersionRefs: async () => ({ ok: true }),
    countVersions: async () => 0,
    countIndexedVersions: async () => 0,
    getMeta: async () => null,
    setMeta: async () => {},
    now: () => 0,
  };
  return { ...base, ...parts };
}
