import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import type { Conversion } from "../commands";
import { convertStoredPicture, resetConversionQueue, setConvertSurroundings, SWEPT_KEY, sweepStoredPictures, type ConversionItem, type ConvertSurroundings } from "./convert";
import { NOT_A_PICTURE } from "./pipeline";

const DIR = "/data/workspaces/W1";
const P1 = "01HPAGE00000000000000000P1";
const P2 = "01HPAGE00000000000000000P2";
const P3 = "01HPAGE00000000000000000P3";
const OLD = "a".repeat(64);
const NEW = "c".repeat(64);
const TIFF = new Uint8Array([0x4d, 0x4d, 0x00, 0x2a, 1, 2, 3]);
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 9]);
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 9]);

interface World {
  stored: Map<string, Uint8Array>;
  live: Map<string, Y.Doc>;
  files: Map<string, { hash: string }>;
  journal: Map<string, Conversion>;
  rows: Set<string>;
  forgotten: string[];
  writes: string[];
  copies: [string, string][];
  appended: string[];
  committed: string[];
  converts: number;
  output: Uint8Array;
  failConvert: boolean;
  failStoredOnce: boolean;
  meta: Map<string, string>;
  ids: number;
}
let world: World;
let parts: Partial<ConvertSurroundings>;

function page(images: Record<string, unknown>[]): Y.Doc {
  const doc = new Y.Doc();
  const fragment = doc.getXmlFragment("default");
  const quote = new Y.XmlElement("blockquote");
  fragment.insert(0, [new Y.XmlElement("paragraph"), quote]);
  quote.insert(
    0,
    images.map((attrs) => {
      const element = new Y.XmlElement("image");
      for (const [key, value] of Object.entries(attrs)) element.setAttribute(key, value as never);
      return element;
    }),
  );
  return doc;
}
const store = (pageId: string, images: Record<string, unknown>[]) => world.stored.set(pageId, Y.encodeStateAsUpdate(page(images)));

function imagesIn(pageId: string): Record<string, unknown>[] {
  let doc = world.live.get(pageId);
  if (!doc) {
    doc = new Y.Doc();
    Y.applyUpdate(doc, world.stored.get(pageId)!);
  }
  const out: Record<string, unknown>[] = [];
  const walk = (parent: Y.XmlFragment | Y.XmlElement) => {
    for (const child of parent.toArray()) if (child instanceof Y.XmlElement) {
      if (child.nodeName === "image") out.push(child.getAttributes());
      walk(child);
    }
  };
  walk(doc.getXmlFragment("default"));
  return out;
}

const key = (ws: string, hash: string) => ws + ":" + hash;
const item = (relPath = `attachments/${P1}/old.tiff`): ConversionItem => ({ workspaceId: "W1", workspaceDir: DIR, relPath, hash: OLD });

beforeEach(() => {
  world = {
    stored: new Map(),
    live: new Map(),
    files: new Map(),
    journal: new Map(),
    rows: new Set(),
    forgotten: [],
    writes: [],
    copies: [],
    appended: [],
    committed: [],
    converts: 0,
    output: JPEG,
    failConvert: false,
    failStoredOnce: false,
    meta: new Map(),
    ids: 0,
  };
  resetConversionQueue();
  parts = {
    pageIds: async () => [P1, P2, P3],
    pathsForHash: async () => [`attachments/${P1}/old.tiff`, `attachments/${P2}/copy.tiff`, "attachments/ELSEWHERE/x.tiff"],
    liveDoc: (id) => world.live.get(id),
    commitLive: async (id) => void world.committed.push(id),
    stored: {
      read: async (id) => world.stored.get(id) ?? null,
      append: async (id, _base, next, source) => {
        world.stored.set(id, next);
        world.appended.push(id + ":" + source);
        return true;
      },
    },
    journalGet: async (ws, hash) => world.journal.get(key(ws, hash)) ?? null,
    journalBegin: async (workspaceId, oldHash, oldRel, newRel) => {
      if (!world.journal.has(key(workspaceId, oldHash))) world.journal.set(key(workspaceId, oldHash), { workspaceId, oldHash, oldRel, newRel, newHash: null, doneAt: null });
      return { ...world.journal.get(key(workspaceId, oldHash))! };
    },
    journalStored: async (ws, hash, newHash) => {
      if (world.failStoredOnce) {
        world.failStoredOnce = false;
        throw new Error("the store went away");
      }
      const row = world.journal.get(key(ws, hash))!;
      if (row.doneAt === null) row.newHash = newHash;
    },
    journalDone: async (ws, hash) => {
      const row = world.journal.get(key(ws, hash))!;
      if (row.newHash === null) throw new Error("the new picture is not stored yet");
      row.doneAt ??= 1;
    },
    record: async (path) => void world.rows.add(path),
    forget: async (path) => {
      world.rows.delete(path);
      world.forgotten.push(path);
    },
    exists: async (path) => world.files.has(path),
    hashFile: async (path) => world.files.get(path)!.hash,
    write: async (path) => {
      world.writes.push(path);
      world.files.set(path, { hash: NEW });
      return NEW;
    },
    copy: async (from, to) => {
      world.copies.push([from, to]);
      world.files.set(to, { hash: world.files.get(from)!.hash });
    },
    metadata: async (path) => ({ hash: world.files.get(path)!.hash, w: 40, h: 30, blurhash: "LKO2", bytes: 5 }),
    policy: async () => ({ maxWidth: 2000, jpegQuality: 0.9 }),
    convert: async () => {
      world.converts += 1;
      if (world.failConvert) throw new Error(NOT_A_PICTURE);
      return { bytes: world.output };
    },
    newId: () => "ID" + ++world.ids,
    getMeta: async (name) => world.meta.get(name) ?? null,
    setMeta: async (name, value) => void world.meta.set(name, value),
    now: () => 1234,
  };
  setConvertSurroundings(parts);
  world.files.set(`${DIR}/attachments/${P1}/old.tiff`, { hash: OLD });
  world.rows.add(`attachments/${P1}/old.tiff`).add(`attachments/${P2}/copy.tiff`);
  store(P1, [{ src: `attachments/${P1}/old.tiff`, dataRel: `attachments/${P1}/old.tiff`, hash: OLD, w: 800, h: 600, width: 800, height: 600 }]);
  store(P2, [{ src: `attachments/${P2}/copy.tiff`, dataRel: `attachments/${P2}/copy.tiff`, hash: OLD, w: 800, h: 600, width: 300, height: 225, metaPending: true }]);
  store(P3, [{ src: `attachments/${P3}/other.png`, dataRel: `attachments/${P3}/other.png`, hash: "b".repeat(64) }]);
});

afterEach(() => {
  setConvertSurroundings(null);
  vi.restoreAllMocks();
});

describe("converting a stored picture", () => {
  it("points every page at a converted copy in its own folder, keeps a resized size and forgets the old rows", async () => {
    expect(await convertStoredPicture(item(), TIFF)).toBe("converted");
    const newRel = `attachments/${P1}/img-ID1.jpg`;
    const ownOfP2 = `attachments/${P2}/img-ID1.jpg`;
    expect(world.writes).toEqual([`${DIR}/${newRel}`]);
    expect(world.copies).toEqual([[`${DIR}/${newRel}`, `${DIR}/${ownOfP2}`]]);
    expect(imagesIn(P1)).toEqual([{ src: newRel, dataRel: newRel, hash: NEW, w: 40, h: 30, width: 40, height: 30, blurhash: "LKO2", metaV: 1 }]);
    // P2's picture was resized by the user: it keeps its size and loses the pending mark.
    expect(imagesIn(P2)).toEqual([{ src: ownOfP2, dataRel: ownOfP2, hash: NEW, w: 40, h: 30, width: 300, height: 225, blurhash: "LKO2", metaV: 1 }]);
    expect(world.appended.sort()).toEqual([`${P1}:picture-conversion`, `${P2}:picture-conversion`]);
    expect([...world.rows].sort()).toEqual([newRel, ownOfP2].sort());
    expect(world.forgotten.sort()).toEqual([`attachments/${P1}/old.tiff`, `attachments/${P2}/copy.tiff`]);
    expect(world.journal.get(key("W1", OLD))).toMatchObject({ newRel, newHash: NEW, doneAt: 1 });
  });

  it.each([
    ["a see-through picture becomes a PNG", PNG, "png"],
    ["an opaque one a JPEG", JPEG, "jpg"],
  ])("names the new file by its kind: %s", async (_name, output, ext) => {
    world.output = output;
    await convertStoredPicture(item(), TIFF);
    expect(world.journal.get(key("W1", OLD))!.newRel).toBe(`attachments/${P1}/img-ID1.${ext}`);
  });

  it("rewrites an open page in place and writes its log at once", async () => {
    const live = page([{ src: `attachments/${P1}/old.tiff`, dataRel: `attachments/${P1}/old.tiff`, hash: OLD }]);
    world.live.set(P1, live);
    await convertStoredPicture(item(), TIFF);
    expect(imagesIn(P1)[0]).toMatchObject({ dataRel: `attachments/${P1}/img-ID1.jpg`, hash: NEW });
    expect(world.committed).toEqual([P1]);
    expect(world.appended).toEqual([`${P2}:picture-conversion`]);
  });

  it("forgets a picture no page uses without converting or journalling it", async () => {
    store(P1, []);
    store(P2, []);
    expect(await convertStoredPicture(item(), TIFF)).toBe("unreferenced");
    expect(world.converts).toBe(0);
    expect(world.journal.size).toBe(0);
    expect(world.forgotten.sort()).toEqual([`attachments/${P1}/old.tiff`, `attachments/${P2}/copy.tiff`]);
  });

  it("keeps the original when the picture cannot be decoded, and the next conversion still runs", async () => {
    world.failConvert = true;
    const failed = convertStoredPicture(item(), TIFF);
    const next = convertStoredPicture(item(`attachments/${P3}/x.bmp`), TIFF);
    await expect(failed).rejects.toThrow(NOT_A_PICTURE);
    await expect(next).rejects.toThrow(NOT_A_PICTURE);
    expect(world.journal.size).toBe(0);
    expect(world.writes).toEqual([]);
    expect(world.forgotten).toEqual([]);
    expect(imagesIn(P1)[0]!.dataRel).toBe(`attachments/${P1}/old.tiff`);
  });

  it("refuses a path outside a page folder before it begins", async () => {
    await expect(convertStoredPicture(item("files/old.tiff"), TIFF)).rejects.toThrow("not a managed picture path: files/old.tiff");
    expect(world.journal.size).toBe(0);
  });
});

describe("resuming from the journal", () => {
  it("writes again under the same name when the crash came before the write was recorded", async () => {
    world.failStoredOnce = true;
    await expect(convertStoredPicture(item(), TIFF)).rejects.toThrow("the store went away");
    expect(imagesIn(P1)[0]!.hash).toBe(OLD);
    expect(await convertStoredPicture(item(), TIFF)).toBe("converted");
    expect(world.writes).toEqual([`${DIR}/attachments/${P1}/img-ID1.jpg`, `${DIR}/attachments/${P1}/img-ID1.jpg`]);
    expect(imagesIn(P1)[0]!.hash).toBe(NEW);
  });

  it("reuses an intact stored file without converting again, and skips pages already rewritten", async () => {
    const newRel = `attachments/${P1}/img-EARLIER.jpg`;
    world.journal.set(key("W1", OLD), { workspaceId: "W1", oldHash: OLD, oldRel: item().relPath, newRel, newHash: NEW, doneAt: null });
    world.files.set(`${DIR}/${newRel}`, { hash: NEW });
    store(P1, [{ src: newRel, dataRel: newRel, hash: NEW }]);
    expect(await convertStoredPicture(item(), TIFF)).toBe("converted");
    expect(world.converts).toBe(0);
    expect(world.writes).toEqual([]);
    expect(world.appended).toEqual([`${P2}:picture-conversion`]);
    expect(imagesIn(P2)[0]!.dataRel).toBe(`attachments/${P2}/img-EARLIER.jpg`);
    expect(world.journal.get(key("W1", OLD))!.doneAt).toBe(1);
  });

  it("fails when the kept name does not fit the converted kind", async () => {
    world.journal.set(key("W1", OLD), { workspaceId: "W1", oldHash: OLD, oldRel: item().relPath, newRel: `attachments/${P1}/img-X.png`, newHash: null, doneAt: null });
    await expect(convertStoredPicture(item(), TIFF)).rejects.toThrow(`attachments/${P1}/img-X.png was kept for a .jpg picture`);
    expect(world.writes).toEqual([]);
  });

  it("fails when the new file changed under it", async () => {
    const newRel = `attachments/${P1}/img-ID1.jpg`;
    world.journal.set(key("W1", OLD), { workspaceId: "W1", oldHash: OLD, oldRel: item().relPath, newRel, newHash: NEW, doneAt: null });
    world.files.set(`${DIR}/${newRel}`, { hash: NEW });
    setConvertSurroundings({ ...parts, metadata: async () => ({ hash: "d".repeat(64), w: 1, h: 1, blurhash: null, bytes: 1 }) });
    await expect(convertStoredPicture(item(), TIFF)).rejects.toThrow(newRel + " changed while it was being converted");
  });
});

describe("the sweep", () => {
  it("answers 0 without reading anything once it has run", async () => {
    world.meta.set(SWEPT_KEY, "99");
    const read = vi.fn(async () => "");
    expect(await sweepStoredPictures([item()], read, () => true)).toBe(0);
    expect(read).not.toHaveBeenCalled();
  });

  it("converts uploaded pictures of other kinds once each, goes on past failures and records the sweep", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const kinds: Record<string, string | null> = { "old.tiff": "tiff", "kept.png": "png", "broken.bmp": null, "odd.heic": null };
    const base64: Record<string, string> = { "old.tiff": btoa("MM\0*tiff"), "broken.bmp": btoa("BMxx"), "odd.heic": "!!not base64!!" };
    setConvertSurroundings({
      ...parts,
      uploadedHashes: async () => [OLD, "e".repeat(64), "f".repeat(64)],
      kind: async (path) => kinds[path.split("/").pop()!] ?? null,
    });
    const read = vi.fn(async (path: string) => base64[path.split("/").pop()!]!);
    const items: ConversionItem[] = [
      item(),
      { ...item(`attachments/${P2}/copy.tiff`) },
      { ...item(`attachments/${P1}/kept.png`), hash: "e".repeat(64) },
      { ...item(`attachments/${P1}/notup.tiff`), hash: "9".repeat(64) },
      { ...item(`attachments/${P1}/odd.heic`), hash: "f".repeat(64) },
    ];
    expect(await sweepStoredPictures(items, read, () => true)).toBe(1);
    // The repeat of the same content, the kept kind and the picture not yet uploaded are not read.
    expect(read.mock.calls.map(([path]) => path.split("/").pop())).toEqual(["old.tiff", "odd.heic"]);
    expect(console.warn).toHaveBeenCalledWith(`[pictures] could not convert attachments/${P1}/odd.heic:`, expect.any(String));
    expect(world.meta.get(SWEPT_KEY)).toBe("1234");
  });

  it("leaves bytes the web view cannot decode alone", async () => {
    setConvertSurroundings({ ...parts, uploadedHashes: async () => [OLD], kind: async () => null });
    expect(await sweepStoredPictures([item()], async () => btoa("MM\0*"), () => false)).toBe(0);
    expect(world.converts).toBe(0);
    expect(world.meta.get(SWEPT_KEY)).toBe("1234");
  });
});
