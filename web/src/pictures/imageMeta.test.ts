import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import type { ImageMetadata } from "../commands";
import { IMAGE_META_ORIGIN, migrateDoc, portableRef, retryImageMetaPending, setImageMetaSurroundings, unhashedImageCount } from "./imageMeta";

const HASH = "a".repeat(64);
const META: ImageMetadata = { hash: HASH, w: 40, h: 20, blurhash: "LKO2", bytes: 10, kind: "png" } as unknown as ImageMetadata;

/** A page whose pictures have the given attributes, nested one inside a paragraph-like wrapper. */
function page(...pictures: Record<string, unknown>[]): Uint8Array {
  const doc = new Y.Doc();
  const wrapper = new Y.XmlElement("blockquote");
  doc.getXmlFragment("default").insert(0, [wrapper]);
  wrapper.insert(
    0,
    pictures.map((attrs) => {
      const element = new Y.XmlElement("image");
      for (const [key, value] of Object.entries(attrs)) element.setAttribute(key, value as never);
      return element;
    }),
  );
  return Y.encodeStateAsUpdate(doc);
}

const pictureAttrs = (state: Uint8Array) => {
  const doc = new Y.Doc();
  Y.applyUpdate(doc, state);
  return (doc.getXmlFragment("default").get(0) as Y.XmlElement).toArray().map((element) => (element as Y.XmlElement).getAttributes());
};

let stored: Map<string, Uint8Array>;
let live: Map<string, Y.Doc>;
let existing: Set<string>;
let writes: string[];
let synced: number;
let backend: FakeBackend;
let queue: { docId: string; workspaceId: string }[];

beforeEach(() => {
  stored = new Map();
  live = new Map();
  existing = new Set();
  writes = [];
  synced = 0;
  queue = [];
  setImageMetaSurroundings({
    loadState: async (id) => stored.get(id) ?? null,
    liveDoc: (id) => live.get(id),
    writeExternal: async (id, base, next) => {
      writes.push(id);
      const doc = new Y.Doc();
      Y.applyUpdate(doc, base);
      Y.applyUpdate(doc, next);
      stored.set(id, Y.encodeStateAsUpdate(doc));
      return true;
    },
    commitLive: async () => {},
    fileExists: async (path) => existing.has(path),
    metadata: async (path) => (path.endsWith("broken.png") ? Promise.reject(new Error("not a picture")) : META),
    syncOpenWorkspace: () => void synced++,
  });
  backend = createFakeBackend()
    .install()
    .handle("app_data_dir", () => "/data/")
    .handle("image_meta_pending", () => queue)
    .handle("image_meta_clear", ({ args }) => void (queue = queue.filter((row) => row.docId !== args!.docId)));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  backend.uninstall();
  setImageMetaSurroundings(null);
  vi.restoreAllMocks();
});

describe("picture references and counts", () => {
  it("takes dataRel, else src, only inside the attachments folder", () => {
    const element = (attrs: Record<string, string>) => {
      const doc = new Y.Doc();
      const made = new Y.XmlElement("image");
      doc.getXmlFragment("default").insert(0, [made]);
      for (const [key, value] of Object.entries(attrs)) made.setAttribute(key, value);
      return made;
    };
    expect(portableRef(element({ dataRel: "attachments/P1/a.png", src: "attachments/P1/b.png" }))).toBe("attachments/P1/a.png");
    expect(portableRef(element({ dataRel: "", src: "attachments/P1/b.png" }))).toBe("attachments/P1/b.png");
    expect(portableRef(element({ src: "https://example.org/a.png" }))).toBeNull();
    expect(portableRef(element({ src: "attachments/../secret.png" }))).toBeNull();
  });

  it("counts pictures whose hash is missing, not text or empty", () => {
    expect(unhashedImageCount(page({ hash: HASH }, {}, { hash: "" }, { hash: 5 }))).toBe(3);
  });
});

describe("migrating a page", () => {
  it("stamps pictures whose file is there and marks the others pending once", async () => {
    existing.add("/ws/attachments/P1/a.png");
    stored.set("P1", page({ dataRel: "attachments/P1/a.png" }, { dataRel: "attachments/P1/missing.png" }, { dataRel: "attachments/P1/done.png", metaV: 1 }));
    expect(await migrateDoc("P1", "/ws")).toBe(true);
    const [stamped, missing, done] = pictureAttrs(stored.get("P1")!);
    expect(stamped).toMatchObject({ hash: HASH, w: 40, h: 20, width: 40, height: 20, metaV: 1 });
    expect(missing).toMatchObject({ metaPending: true });
    expect(done).toEqual({ dataRel: "attachments/P1/done.png", metaV: 1 });
    // Nothing left to do: the second pass writes nothing.
    expect(await migrateDoc("P1", "/ws")).toBe(false);
    expect(writes).toEqual(["P1"]);
  });

  it("clears the pending mark once the file turns up, and counts unreadable metadata as none", async () => {
    existing.add("/ws/attachments/P1/a.png");
    existing.add("/ws/attachments/P1/broken.png");
    stored.set("P1", page({ dataRel: "attachments/P1/a.png", metaPending: true }, { dataRel: "attachments/P1/broken.png" }));
    expect(await migrateDoc("P1", "/ws")).toBe(true);
    const [stamped, broken] = pictureAttrs(stored.get("P1")!);
    expect(stamped).not.toHaveProperty("metaPending");
    expect(stamped).toMatchObject({ metaV: 1 });
    expect(broken).toMatchObject({ metaPending: true });
  });

  it("applies the change to the live page when it was opened meanwhile", async () => {
    existing.add("/ws/attachments/P1/a.png");
    stored.set("P1", page({ dataRel: "attachments/P1/a.png" }));
    const doc = new Y.Doc();
    Y.applyUpdate(doc, stored.get("P1")!);
    const origins: unknown[] = [];
    doc.on("update", (_update: Uint8Array, origin: unknown) => origins.push(origin));
    live.set("P1", doc);
    expect(await migrateDoc("P1", "/ws")).toBe(true);
    expect(origins).toEqual([IMAGE_META_ORIGIN]);
    expect(writes).toEqual([]);
  });
});

describe("the walk", () => {
  it("clears stamped and empty pages, keeps the skipped, open and still unhashed ones", async () => {
    const W = "01HZZZZZZZZZZZZZZZZZZZZZZW";
    existing.add(`/data/workspaces/${W}/attachments/P1/a.png`);
    stored.set("P1", page({ dataRel: "attachments/P1/a.png" }));
    stored.set("P2", page({ dataRel: "attachments/P2/missing.png" }));
    stored.set("P3", page({ dataRel: "attachments/P3/a.png" }));
    stored.set("P4", page({ dataRel: "attachments/P4/a.png" }));
    live.set("P4", new Y.Doc());
    queue = ["P1", "P2", "P3", "P4", "GONE"].map((docId) => ({ docId, workspaceId: W }));
    await retryImageMetaPending({ skip: "P3" });
    expect(queue.map((row) => row.docId)).toEqual(["P2", "P3", "P4"]);
    expect(synced).toBe(1);
  });

  it("runs one walk at a time and survives an unreadable queue", async () => {
    queue = [{ docId: "P1", workspaceId: "W" }];
    const first = retryImageMetaPending();
    await retryImageMetaPending();
    await first;
    expect(backend.calls.filter((call) => call.command === "image_meta_pending")).toHaveLength(1);
    backend.handle("image_meta_pending", () => new FakeRefusal("locked"));
    await retryImageMetaPending();
    expect(console.warn).toHaveBeenCalledWith("[image-meta] retry pass failed (tried again on the next open):", expect.stringMatching(/locked/));
  });
});
