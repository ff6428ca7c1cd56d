import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { registerLiveDoc, unregisterLiveDoc } from "../vault/liveDocs";
import { storedPages } from "./storedPage";
import { markImagesLocalOnly, markSeen, stampLocalOnly, notePageRefs, noteTooLarge, reconcileTooLarge, resetTooLargePictures, setTooLargeSurroundings, tooLargeStore } from "./tooLarge";

let backend: FakeBackend;
let meta: Map<string, string>;
const stamped: string[] = [];

beforeEach(() => {
  meta = new Map();
  stamped.length = 0;
  backend = createFakeBackend().install();
  backend.handle("docs_lookup", () => [
    { id: "D1", workspaceId: "W1", title: "", icon: null, iconSymbol: null, trashed: false },
    { id: "D2", workspaceId: "W2", title: "", icon: null, iconSymbol: null, trashed: false },
    { id: "D3", workspaceId: "W1", title: "", icon: null, iconSymbol: null, trashed: true },
    { id: "D4", workspaceId: "HELD", title: "", icon: null, iconSymbol: null, trashed: false },
  ]);
  backend.handle("meta_get", (call) => meta.get(call.args!.key as string) ?? null);
  backend.handle("meta_set", (call) => void meta.set(call.args!.key as string, call.args!.value as string));
  setTooLargeSurroundings({ signedIn: () => true, workspaceSyncs: (id) => id !== "HELD", appendToStoredPage: async (id) => (stamped.push(id), true) });
});

afterEach(() => {
  resetTooLargePictures();
  setTooLargeSurroundings(null);
  backend.uninstall();
  vi.restoreAllMocks();
});

describe("too-large tracker", () => {
  it("lists live pages per workspace, skips trashed and held ones, stamps every page not yet marked, and remembers what was seen", async () => {
    for (const id of ["D1", "D2", "D3", "D4"]) notePageRefs(id, [{ hash: "big", localOnly: id === "D2" }, { hash: null, localOnly: false }]);
    noteTooLarge(["big"]);
    await reconcileTooLarge();
    const { pictures, unseen } = tooLargeStore.getState();
    expect(pictures).toEqual([
      { hash: "big", workspaceId: "W1", docIds: ["D1"] },
      { hash: "big", workspaceId: "W2", docIds: ["D2"] },
    ]);
    expect(unseen).toHaveLength(2);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([...new Set(stamped)].sort()).toEqual(["D1", "D4"]);
    await markSeen([pictures[0]!]);
    expect(tooLargeStore.getState().unseen.map((e) => e.workspaceId)).toEqual(["W2"]);
    expect([...tooLargeStore.getState().marked]).toEqual(["D1"]);
    expect(meta.has("picture-too-large-seen:W1:big")).toBe(true);
    // After a restart the seen state is read back.
    resetTooLargePictures();
    notePageRefs("D1", [{ hash: "big", localOnly: true }]);
    noteTooLarge(["big"]);
    await reconcileTooLarge();
    expect(tooLargeStore.getState().unseen).toEqual([]);
    expect([...tooLargeStore.getState().marked]).toEqual(["D1"]);
  });

  it("publishes nothing while signed out", async () => {
    setTooLargeSurroundings({ signedIn: () => false });
    notePageRefs("D1", [{ hash: "big", localOnly: false }]);
    noteTooLarge(["big"]);
    await reconcileTooLarge();
    expect(tooLargeStore.getState().pictures).toEqual([]);
  });

  it("marks only the nodes of the too-large pictures, nested ones too, in one change", () => {
    const doc = new Y.Doc();
    const fragment = doc.getXmlFragment("default");
    const quote = new Y.XmlElement("blockquote");
    const inner = new Y.XmlElement("image");
    const other = new Y.XmlElement("image");
    fragment.insert(0, [quote, other]);
    quote.insert(0, [inner]);
    inner.setAttribute("hash", "big" as never);
    other.setAttribute("hash", "small" as never);
    let changes = 0;
    doc.on("update", () => changes++);
    expect(markImagesLocalOnly(doc, new Set(["big"]))).toBe(true);
    expect(changes).toBe(1);
    expect(inner.getAttribute("localOnly")).toBe("tooLarge");
    expect(other.getAttribute("localOnly")).toBeUndefined();
    expect(markImagesLocalOnly(doc, new Set(["big"]))).toBe(false);
  });

  it("stamps a page that is not open through one appended change, and an open one in place with its log written", async () => {
    const stored = new Y.Doc();
    const image = new Y.XmlElement("image");
    stored.getXmlFragment("default").insert(0, [image]);
    image.setAttribute("hash", "big" as never);
    const appended: { id: string; source: string; next: Uint8Array }[] = [];
    vi.spyOn(storedPages, "read").mockResolvedValue(Y.encodeStateAsUpdate(stored));
    vi.spyOn(storedPages, "append").mockImplementation(async (id, _base, next, source) => (appended.push({ id, source, next }), true));
    const committed: string[] = [];
    setTooLargeSurroundings({ commitLive: async (id) => void committed.push(id) });

    expect(await stampLocalOnly("D9", new Set(["big"]))).toBe(true);
    expect(appended.map(({ id, source }) => id + ":" + source)).toEqual(["D9:picture-local-only"]);
    const reopened = new Y.Doc();
    Y.applyUpdate(reopened, appended[0]!.next);
    expect((reopened.getXmlFragment("default").get(0) as Y.XmlElement).getAttribute("localOnly")).toBe("tooLarge");
    expect(await stampLocalOnly("D9", new Set(["small"]))).toBe(false);
    expect(appended).toHaveLength(1);

    registerLiveDoc("D9", stored);
    try {
      expect(await stampLocalOnly("D9", new Set(["big"]))).toBe(true);
      expect(image.getAttribute("localOnly")).toBe("tooLarge");
      expect(committed).toEqual(["D9"]);
    } finally {
      unregisterLiveDoc("D9", stored);
    }
  });
});
