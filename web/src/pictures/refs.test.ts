import { afterEach, describe, expect, it } from "vitest";
import { getSchema } from "@tiptap/core";
import { Node as PMNode, Slice } from "@tiptap/pm/model";
import { prosemirrorToYXmlFragment } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { buildEditorExtensions } from "../editor/schema";
import { createFakeBackend } from "../shell/fakeBackend";
import { NuvelImage } from "./node";
import { carryOwnDownloads, imageRefsFromJson, imageRefsFromYDoc, ownImagePath, recordOwnDownloads, repointPastedImages, repointYDocImages, resetOwnDownloads } from "./refs";

const schema = getSchema(buildEditorExtensions({ pictureNode: NuvelImage }));
const HASH = "d".repeat(64);
const image = (attrs: Record<string, unknown>) => ({ type: "image", attrs });
const docJson = (...content: object[]) => ({ type: "doc", content: [...content, { type: "paragraph" }] });
const yState = (json: object) => {
  const doc = new Y.Doc();
  prosemirrorToYXmlFragment(PMNode.fromJSON(schema, json), doc.getXmlFragment("default"));
  return Y.encodeStateAsUpdate(doc);
};

afterEach(() => resetOwnDownloads());

describe("ownImagePath", () => {
  it.each([
    ["attachments/A/x.png", HASH, "B", "attachments/B/x.png"],
    ["attachments/B/x.png", HASH, "B", null],
    ["attachments/A/x.png", null, "B", null],
    ["attachments/A/x.png", "nothash", "B", null],
    ["elsewhere/x.png", HASH, "B", null],
  ])("%s with hash %s into %s → %s", (rel, hash, page, expected) => {
    expect(ownImagePath(rel, hash, page)).toBe(expected);
  });
});

describe("repointing", () => {
  it("rewrites a pasted picture's path and src into the receiving page and answers the copy", () => {
    const doc = PMNode.fromJSON(schema, docJson(image({ src: "attachments/A/x.png", dataRel: "attachments/A/x.png", hash: HASH }), image({ src: "https://w/y.png", dataRel: "attachments/A/y.png", hash: HASH })));
    const { slice, copies } = repointPastedImages(new Slice(doc.content, 0, 0), "B");
    expect(copies).toEqual([{ from: "attachments/A/x.png", to: "attachments/B/x.png", hash: HASH }, { from: "attachments/A/y.png", to: "attachments/B/y.png", hash: HASH }]);
    expect(slice.content.child(0).attrs).toMatchObject({ src: "attachments/B/x.png", dataRel: "attachments/B/x.png" });
    expect(slice.content.child(1).attrs).toMatchObject({ src: "https://w/y.png", dataRel: "attachments/B/y.png" });
    const same = new Slice(doc.content, 0, 0);
    expect(repointPastedImages(same, "A").slice).toBe(same);
  });

  it("repoints a duplicated page's content and leaves pictures without a hash alone", () => {
    const state = yState(docJson(image({ src: "attachments/A/x.png", dataRel: "attachments/A/x.png", hash: HASH }), image({ dataRel: "attachments/A/z.png" })));
    const { state: next, copies } = repointYDocImages(state, "B");
    expect(copies).toEqual([{ from: "attachments/A/x.png", to: "attachments/B/x.png", hash: HASH }]);
    const doc = new Y.Doc();
    Y.applyUpdate(doc, next);
    expect(imageRefsFromYDoc(doc).map((r) => r.relPath)).toEqual(["attachments/B/x.png", "attachments/A/z.png"]);
    expect(repointYDocImages(new Uint8Array([1, 2, 3]), "B")).toEqual({ state: new Uint8Array([1, 2, 3]), copies: [] });
  });
});

describe("references", () => {
  it("lists each picture path once, in order, with its hash and local-only mark", () => {
    const json = docJson(image({ dataRel: "attachments/A/x.png", hash: HASH, localOnly: "tooLarge" }), image({ dataRel: "attachments/A/x.png" }), image({ src: "attachments/A/s.png" }), image({ dataRel: "attachments/A/y.png", hash: "bad" }));
    expect(imageRefsFromJson(json)).toEqual([
      { relPath: "attachments/A/x.png", hash: HASH, localOnly: true },
      { relPath: "attachments/A/y.png", hash: null, localOnly: false },
    ]);
  });
});

describe("own downloads", () => {
  it("records addresses and carries the ones still downloading to a duplicated page", async () => {
    const meta = new Map<string, string>([["image-downloads:B", "not json"]]);
    const backend = createFakeBackend().install();
    backend.handle("meta_get", (call) => meta.get(call.args!.key as string) ?? null);
    backend.handle("meta_set", (call) => void meta.set(call.args!.key as string, call.args!.value as string));
    try {
      await recordOwnDownloads("A", ["https://w/1.png", "https://w/2.png"]);
      expect(JSON.parse(meta.get("image-downloads:A")!)).toEqual(["https://w/1.png", "https://w/2.png"]);
      const toState = yState(docJson(image({ src: "https://w/2.png" })));
      // downloadFrom lives only in the editor and the Yjs content: put it there directly.
      const doc = new Y.Doc();
      Y.applyUpdate(doc, toState);
      (doc.getXmlFragment("default").get(0) as Y.XmlElement).setAttribute("downloadFrom", "https://w/2.png" as never);
      await carryOwnDownloads("A", "B", Y.encodeStateAsUpdate(doc));
      expect(JSON.parse(meta.get("image-downloads:B")!)).toEqual(["https://w/2.png"]);
    } finally {
      backend.uninstall();
    }
  });
});
