import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";

const stored = vi.hoisted(() => ({ state: null as Uint8Array | null }));
vi.mock("../vault/updateLog", () => ({ loadYDocState: async () => stored.state, onLocalLanded: () => () => {}, onLanded: () => () => {} }));

const { makeWorld, endWorld, signIn } = await import("./testSetup");
const { streamDocImages, verifyDocImages } = await import("./fetchPictures");
const { imageCache, setPictureCloud, clearImageCache } = await import("../pictures/cache");
const { useVault } = await import("../vault/vault");
const { registerLiveDoc, unregisterLiveDoc } = await import("../vault/liveDocs");

const DIR = "/data/workspaces/W1";
const PAGE = "01J0000000000000000000PAGE";
const hash = (char: string) => char.repeat(64);

function pageWith(pictures: { rel: string; hash?: string; localOnly?: string }[]): Uint8Array {
  const doc = new Y.Doc();
  const fragment = doc.getXmlFragment("default");
  fragment.insert(
    0,
    pictures.map((picture) => {
      const image = new Y.XmlElement("image");
      image.setAttribute("dataRel", picture.rel);
      if (picture.hash) image.setAttribute("hash", picture.hash);
      if (picture.localOnly) image.setAttribute("localOnly", picture.localOnly);
      return image;
    }),
  );
  return Y.encodeStateAsUpdate(doc);
}

let world: ReturnType<typeof makeWorld>;
let files: Set<string>;
let downloads: Map<string, (bytes: Uint8Array | null) => void>;
const ready = () => [...imageCache.getState().ready.keys()].sort();
const commands = (name: string) => world.backend.calls.filter((call) => call.command === name).map((call) => call.args!.relPath);

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  files = new Set();
  downloads = new Map();
  world = makeWorld({
    path_exists: (call) => files.has(call.args!.path as string),
    attachment_paths_for_hash: (call) => (call.args!.hash === hash("c") ? ["attachments/OTHER/c.png"] : []),
    copy_file: (call) => void files.add(call.args!.to as string),
    attachment_record: () => null,
    attachment_mark_uploaded: () => null,
    write_attachment_bytes: (call) => void files.add(decodeURIComponent(call.headers["x-nuvel-path"]!)),
  });
  setPictureCloud({
    enabled: () => true,
    download: (_bucket, name) =>
      new Promise((resolve) => downloads.set(name.split("/")[1]!, (bytes) => resolve(bytes ? { data: bytes, error: null } : { data: null, error: { message: "Object not found", status: 404 } }))),
  });
  useVault.setState({ workspaceDir: DIR });
  clearImageCache();
});
afterEach(() => {
  // A bring left waiting would hold a lane's slot in the next test.
  for (const finish of downloads.values()) finish(null);
  setPictureCloud(null);
  useVault.setState({ workspaceDir: null });
  endWorld(world);
  vi.restoreAllMocks();
});

describe("the pictures of a page fetched from the cloud", () => {
  it("shows each picture as its download lands, copies what is here already, and counts every outcome", async () => {
    files.add(`${DIR}/attachments/${PAGE}/p.png`);
    files.add(`${DIR}/attachments/OTHER/c.png`);
    stored.state = pageWith([
      { rel: `attachments/${PAGE}/a.png`, hash: hash("a") },
      { rel: `attachments/${PAGE}/b.jpg`, hash: hash("b") },
      { rel: `attachments/${PAGE}/p.png`, hash: hash("d") },
      { rel: `attachments/${PAGE}/c.png`, hash: hash("c") },
      { rel: `attachments/${PAGE}/big.png`, hash: hash("e"), localOnly: "tooLarge" },
      { rel: `attachments/${PAGE}/gone.png`, hash: hash("f") },
    ]);
    const streaming = streamDocImages(PAGE);
    await vi.waitFor(() => expect([...downloads.keys()].sort()).toEqual([`${hash("a")}.png`, `${hash("b")}.jpg`, `${hash("f")}.png`]));
    // A copy needs no download and shows at once.
    expect(ready()).toEqual([`attachments/${PAGE}/c.png`]);

    downloads.get(`${hash("b")}.jpg`)!(new Uint8Array([1]));
    await vi.waitFor(() => expect(ready()).toContain(`attachments/${PAGE}/b.jpg`));
    expect(ready()).not.toContain(`attachments/${PAGE}/a.png`);

    downloads.get(`${hash("f")}.png`)!(null);
    downloads.get(`${hash("a")}.png`)!(new Uint8Array([2]));
    expect(await streaming).toEqual({ fetched: 2, copied: 1, skipped: 2, failed: 1 });
    expect(ready()).toEqual([`attachments/${PAGE}/a.png`, `attachments/${PAGE}/b.jpg`, `attachments/${PAGE}/c.png`]);
    // The picture already here is noted as uploaded, so the upload queue does not send it back.
    expect(commands("attachment_mark_uploaded")).toEqual(expect.arrayContaining([`attachments/${PAGE}/p.png`, `attachments/${PAGE}/c.png`]));
    expect(console.warn).toHaveBeenCalledWith(`[fetch] image attachments/${PAGE}/gone.png permanent: Object not found`);
  });

  it.each([
    ["signed out", () => signIn(false)],
    ["no open workspace", () => useVault.setState({ workspaceDir: null })],
    ["no stored content", () => (stored.state = null)],
  ])("does nothing when %s", async (_name, arrange) => {
    stored.state = pageWith([{ rel: `attachments/${PAGE}/a.png`, hash: hash("a") }]);
    arrange();
    expect(await streamDocImages(PAGE)).toBeNull();
    expect(downloads.size).toBe(0);
  });

  it("a page opened with content fetches only when one of its pictures is missing", async () => {
    files.add(`${DIR}/attachments/${PAGE}/a.png`);
    await verifyDocImages(PAGE, pageWith([{ rel: `attachments/${PAGE}/a.png`, hash: hash("a") }, { rel: `attachments/${PAGE}/big.png`, hash: hash("e"), localOnly: "tooLarge" }]));
    expect(commands("attachment_record")).toEqual([]);

    const verifying = verifyDocImages(PAGE, pageWith([{ rel: `attachments/${PAGE}/a.png`, hash: hash("a") }, { rel: `attachments/${PAGE}/b.png`, hash: hash("b") }]));
    await vi.waitFor(() => expect(downloads.has(`${hash("b")}.png`)).toBe(true));
    downloads.get(`${hash("b")}.png`)!(new Uint8Array([1]));
    await verifying;
    expect(ready()).toEqual([`attachments/${PAGE}/b.png`]);
  });

  it("reads the open page's live document instead of decoding the page again", async () => {
    const live = new Y.Doc();
    Y.applyUpdate(live, pageWith([{ rel: `attachments/${PAGE}/live.png`, hash: hash("c") }]));
    files.add(`${DIR}/attachments/OTHER/c.png`);
    registerLiveDoc(PAGE, live);
    try {
      await verifyDocImages(PAGE, pageWith([{ rel: `attachments/${PAGE}/stale.png`, hash: hash("a") }]));
    } finally {
      unregisterLiveDoc(PAGE, live);
    }
    expect(ready()).toEqual([`attachments/${PAGE}/live.png`]);
    expect(downloads.size).toBe(0);
  });
});
