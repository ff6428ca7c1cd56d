// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor } from "@tiptap/core";
import { yUndoPluginKey } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { buildEditorExtensions } from "../editor/schema";
import { drawYDoc } from "../editor/schemaCollab";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { NuvelImage } from "./node";
import { recordOwnDownloads, resetOwnDownloads } from "./refs";
import { downloadedType, PARALLEL_DOWNLOADS, remoteImages, setRemoteSurroundings } from "./remote";

const PAGE = "01HPAGE000000000000000000A";
const HASH = "b".repeat(64);
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0]);
const TIFF = new Uint8Array([0x4d, 0x4d, 0x00, 0x2a, 0, 0]);
const SVG = new TextEncoder().encode("<svg xmlns='x'></svg>");

let backend: FakeBackend;
let editor: Editor | null = null;
let fetches: Map<string, { resolve(bytes: Uint8Array): void; reject(error: Error): void }>;
let queued: string[];
let saved: string[];

const picture = (address: string, alt = "") => `<img src="${address}" alt="${alt}">`;
function open(html: string, pending: string[]): Editor {
  const made = new Editor({ extensions: buildEditorExtensions({ pictureNode: NuvelImage }), content: html });
  made.view.dispatch(made.state.tr.setMeta("addToHistory", false));
  made.state.doc.descendants((node, pos) => {
    if (node.type.name === "image" && pending.includes(node.attrs.src as string)) made.view.dispatch(made.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, downloadFrom: node.attrs.src }));
  });
  return made;
}
const images = () => {
  const out: Record<string, unknown>[] = [];
  editor!.state.doc.descendants((node) => void (node.type.name === "image" && out.push(node.attrs)));
  return out;
};

beforeEach(() => {
  resetOwnDownloads();
  backend = createFakeBackend().install();
  backend.handle("meta_get", () => null);
  backend.handle("meta_set", () => null);
  backend.handle("image_metadata", () => ({ hash: HASH, w: 8, h: 6, blurhash: null, bytes: 10 }));
  fetches = new Map();
  queued = [];
  saved = [];
  setRemoteSurroundings({
    workspaceDir: () => "/data/workspaces/W1",
    fetch: (address) => new Promise((resolve, reject) => fetches.set(address, { resolve, reject })),
    save: async (_dir, page, file) => {
      saved.push(file.name + ":" + file.type);
      return { relPath: `attachments/${page}/img-${saved.length}.png`, hash: HASH, bytes: 10, ext: "png" };
    },
    queueImageUpload: (relPath) => void queued.push(relPath),
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  editor?.destroy();
  editor = null;
  backend.uninstall();
  setRemoteSurroundings(null);
  vi.restoreAllMocks();
});

describe("the type of downloaded bytes", () => {
  it.each([
    ["png", PNG, "image/png"],
    ["tiff", TIFF, "image/tiff"],
    ["svg", SVG, null],
    ["anything else", new Uint8Array([1, 2, 3, 4, 5]), null],
  ])("%s", (_name, bytes, type) => expect(downloadedType(bytes)).toBe(type));
});

describe("downloading pasted web pictures", () => {
  it("stores a picture once for every node that waits for it, and queues it for upload", async () => {
    const a = "https://e.x/a.png";
    editor = open(picture(a) + "<p>x</p>" + picture(a), [a]);
    await recordOwnDownloads(PAGE, [a]);
    const controller = remoteImages(() => editor, PAGE);
    controller.resume();
    await vi.waitFor(() => expect(fetches.size).toBe(1));
    fetches.get(a)!.resolve(PNG);
    await vi.waitFor(() => expect(queued).toEqual([`attachments/${PAGE}/img-1.png`]));
    expect(saved).toEqual(["pasted-image:image/png"]);
    expect(images().map((attrs) => [attrs.dataRel, attrs.downloadFrom, attrs.w])).toEqual([
      [`attachments/${PAGE}/img-1.png`, null, 8],
      [`attachments/${PAGE}/img-1.png`, null, 8],
    ]);
  });

  it("turns a picture it cannot get into a link, and leaves addresses this page did not mark alone", async () => {
    const [bad, foreign] = ["https://e.x/missing.png", "https://e.x/theirs.png"];
    editor = open(picture(bad, " A cat ") + picture(foreign), [bad, foreign]);
    await recordOwnDownloads(PAGE, [bad]);
    remoteImages(() => editor, PAGE).resume();
    await vi.waitFor(() => expect(fetches.size).toBe(1));
    expect([...fetches.keys()]).toEqual([bad]);
    fetches.get(bad)!.resolve(SVG);
    await vi.waitFor(() => expect(editor!.getHTML()).toContain(`<a href="${bad}"`));
    expect(editor!.getText()).toContain("A cat");
    expect(images().map((attrs) => attrs.downloadFrom)).toEqual([foreign]);
  });

  it(`runs at most ${PARALLEL_DOWNLOADS} downloads at once and changes nothing once disposed`, async () => {
    const addresses = [1, 2, 3, 4].map((n) => `https://e.x/${n}.png`);
    editor = open(addresses.map((address) => picture(address)).join(""), addresses);
    await recordOwnDownloads(PAGE, addresses);
    const controller = remoteImages(() => editor, PAGE);
    controller.resume();
    controller.resume();
    await vi.waitFor(() => expect(fetches.size).toBe(PARALLEL_DOWNLOADS));
    fetches.get(addresses[0]!)!.resolve(PNG);
    await vi.waitFor(() => expect(fetches.size).toBe(4));
    controller.dispose();
    fetches.get(addresses[3]!)!.resolve(PNG);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(images().filter((attrs) => attrs.downloadFrom === null)).toHaveLength(1);
  });
});

describe("settling a downloaded picture", () => {
  const address = "https://e.x/paste.png";
  let undoManager: Y.UndoManager;

  async function pasteAndSettle(answer: (fetch: { resolve(bytes: Uint8Array): void; reject(error: Error): void }) => void): Promise<void> {
    const element = document.createElement("div");
    document.body.append(element);
    editor = new Editor({ element, extensions: buildEditorExtensions({ ydoc: new Y.Doc(), drawYDocOnMount: true, pictureNode: NuvelImage }) });
    drawYDoc(editor);
    editor.commands.insertContent("before");
    undoManager = yUndoPluginKey.getState(editor.state)!.undoManager as Y.UndoManager;
    undoManager.stopCapturing();
    editor.commands.insertContent({ type: "image", attrs: { src: address, alt: "a cat", downloadFrom: address } });
    undoManager.stopCapturing();
    await recordOwnDownloads(PAGE, [address]);
    remoteImages(() => editor, PAGE).resume();
    await vi.waitFor(() => expect(fetches.size).toBe(1));
    answer(fetches.get(address)!);
    await vi.waitFor(() => expect(images().some((attrs) => attrs.downloadFrom === address)).toBe(false));
    expect(undoManager.undoStack).toHaveLength(2);
  }

  it("belongs to the undo step of the paste that brought the picture", async () => {
    await pasteAndSettle((fetch) => fetch.resolve(PNG));
    expect(images().map((attrs) => attrs.dataRel)).toEqual([`attachments/${PAGE}/img-1.png`]);
    undoManager.undo();
    expect(images()).toEqual([]);
    undoManager.redo();
    expect(images().map((attrs) => [attrs.dataRel, attrs.downloadFrom])).toEqual([[`attachments/${PAGE}/img-1.png`, null]]);
  });

  it("undoes the paste with the link that replaced a picture it could not get", async () => {
    await pasteAndSettle((fetch) => fetch.reject(new Error("HTTP 404")));
    expect(editor!.getHTML()).toContain(`<a href="${address}"`);
    undoManager.undo();
    expect(editor!.getHTML()).not.toContain("a cat");
    expect(editor!.getText()).toBe("before");
    undoManager.redo();
    expect(editor!.getHTML()).toContain(`<a href="${address}"`);
  });
});
