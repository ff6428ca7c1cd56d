// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor } from "@tiptap/core";
import { buildEditorExtensions } from "../editor/schema";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { insertPictures, setInsertSurroundings, svgRefusedToast, withoutSvg, type InsertSurroundings } from "./insert";
import { NuvelImage } from "./node";
import { MIB } from "./syncLimit";

const HASH = (n: number) => String(n).repeat(64).slice(0, 64);
const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: "image/png" });
const svg = (name: string) => new File(["<svg/>"], name, { type: "image/svg+xml" });

let backend: FakeBackend;
let editor: Editor;
let deleted: string[];

function surround(sizes: Record<string, number>, extra: Partial<InsertSurroundings> = {}) {
  let n = 0;
  const s = {
    workspaceDir: () => "/data/workspaces/W1",
    workspaceId: () => "W1",
    pageId: () => "P1",
    showToast: vi.fn(),
    queueImageUpload: vi.fn(),
    recordTooLargePicture: vi.fn(),
    save: async (_dir: string, page: string, file: File) => {
      n++;
      return { relPath: `attachments/${page}/img-${file.name}.png`, hash: HASH(n), bytes: sizes[file.name] ?? 10, ext: "png" };
    },
    ...extra,
  };
  setInsertSurroundings(s);
  return s;
}

const pictures = () => {
  const out: string[] = [];
  editor.state.doc.descendants((node) => void (node.type.name === "image" && out.push(node.attrs.dataRel as string)));
  return out;
};

beforeEach(() => {
  deleted = [];
  backend = createFakeBackend().install();
  backend.handle("image_meta_mark", () => null);
  backend.handle("delete_file", (call) => void deleted.push(call.args!.path as string));
  backend.handle("image_metadata", () => ({ hash: HASH(9), w: 640, h: 480, blurhash: "LKO2?U%2Tw=w]~RBVZRi};RPxuwH", bytes: 10 }));
  editor = new Editor({ extensions: buildEditorExtensions({ pictureNode: NuvelImage }), content: "<p>hello</p>" });
});

afterEach(() => {
  editor.destroy();
  backend.uninstall();
  setInsertSurroundings(null);
});

describe("insertPictures", () => {
  it("inserts several pictures in the order given, queues them and stamps their metadata", async () => {
    const s = surround({});
    await insertPictures(editor, [png("a"), png("b"), png("c")]);
    expect(pictures()).toEqual(["attachments/P1/img-a.png", "attachments/P1/img-b.png", "attachments/P1/img-c.png"]);
    expect(s.queueImageUpload).toHaveBeenCalledTimes(3);
    await vi.waitFor(() => {
      let stamped = 0;
      editor.state.doc.descendants((node) => void (node.attrs.metaV === 1 && node.attrs.w === 640 && stamped++));
      expect(stamped).toBe(3);
    });
    expect(s.showToast).not.toHaveBeenCalled();
  });

  it("inserts a picture whose metadata came with it already stamped, asking for none", async () => {
    const meta = { hash: HASH(7), w: 2000, h: 1500, blurhash: "LKO2?U%2Tw=w]~RBVZRi};RPxuwH", bytes: 99 };
    surround({}, { save: async (_dir, page) => ({ relPath: `attachments/${page}/img-n.jpg`, hash: HASH(7), bytes: 99, ext: "jpg", meta }) });
    await insertPictures(editor, [png("n")]);
    let attrs: Record<string, unknown> | null = null;
    editor.state.doc.descendants((node) => void (node.type.name === "image" && (attrs = node.attrs)));
    expect(attrs).toMatchObject({ dataRel: "attachments/P1/img-n.jpg", w: 2000, h: 1500, width: 2000, blurhash: meta.blurhash, metaV: 1 });
    await Promise.resolve();
    expect(backend.calls.some((call) => call.command === "image_metadata")).toBe(false);
  });

  it.each([
    ["one SVG alone", [svg("x.svg")], "Picture not added", []],
    ["two SVGs and a PNG", [svg("x.svg"), new File(["x"], "y.SVGZ", { type: "" }), png("a")], "2 pictures weren’t added", ["attachments/P1/img-a.png"]],
  ])("refuses %s", async (_name, files, title, inserted) => {
    const s = surround({});
    await insertPictures(editor, files);
    expect(s.showToast).toHaveBeenCalledWith(expect.objectContaining({ title, description: "SVG pictures aren’t supported yet.", status: "error" }));
    expect(pictures()).toEqual(inserted);
  });

  it("marks a too-large picture in a counted workspace and ends with one toast", async () => {
    const s = surround({ big: 25.5 * MIB }, { countsForPlan: () => true });
    await insertPictures(editor, [png("big"), png("small")]);
    const localOnly: unknown[] = [];
    editor.state.doc.descendants((node) => void (node.type.name === "image" && localOnly.push(node.attrs.localOnly)));
    expect(localOnly).toEqual(["tooLarge", null]);
    expect(s.recordTooLargePicture).toHaveBeenCalledWith("attachments/P1/img-big.png", HASH(1));
    expect(s.queueImageUpload).toHaveBeenCalledWith("attachments/P1/img-small.png", HASH(2));
    expect(s.showToast).toHaveBeenCalledTimes(1);
    expect(s.showToast).toHaveBeenCalledWith(expect.objectContaining({ description: "This picture is 26 MB, so it stays on this computer. Pictures sync up to 25 MB.", status: "warning" }));
  });

  it("never marks a picture too large in a workspace that does not count", async () => {
    const s = surround({ big: 40 * MIB });
    await insertPictures(editor, [png("big")]);
    expect(s.queueImageUpload).toHaveBeenCalled();
    expect(s.showToast).not.toHaveBeenCalled();
  });

  it("leaves no file behind for a picture the plan refuses", async () => {
    const s = surround({}, { countsForPlan: () => true, pictureFits: () => false, planRefusalToast: () => ({ title: "plan full" }) });
    await insertPictures(editor, [png("a")]);
    expect(pictures()).toEqual([]);
    expect(deleted).toEqual(["/data/workspaces/W1/attachments/P1/img-a.png"]);
    expect(s.showToast).toHaveBeenCalledWith(expect.objectContaining({ title: "plan full" }));
  });

  it("goes on after a picture that cannot be stored", async () => {
    const s = surround({}, {
      save: async (_d, page, file) => {
        if (file.name === "bad") throw new Error("That file isn't a readable image.");
        return { relPath: `attachments/${page}/img-${file.name}.png`, hash: HASH(1), bytes: 1, ext: "png" };
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await insertPictures(editor, [png("bad"), png("good")]);
    expect(pictures()).toEqual(["attachments/P1/img-good.png"]);
    expect(s.showToast).toHaveBeenCalledWith({ title: "That file isn't a readable image.", status: "error" });
  });

  it.each(["[disk-full] storing a picture: database or disk is full", "No space left on device", "Disk quota exceeded"])(
    "says a picture refused for space was not added, in the app's words (%s)",
    async (refusal) => {
      const s = surround({}, { save: async () => Promise.reject(refusal) });
      vi.spyOn(console, "warn").mockImplementation(() => {});
      await insertPictures(editor, [png("a")]);
      expect(pictures()).toEqual([]);
      expect(s.showToast).toHaveBeenCalledWith(
        expect.objectContaining({ title: "Picture not added", description: "Your computer's disk is full. Free up some space, then try again.", status: "error" }),
      );
    },
  );

  it("does nothing without an open workspace", async () => {
    surround({}, { workspaceDir: () => null });
    await insertPictures(editor, [png("a")]);
    expect(pictures()).toEqual([]);
  });
});

describe("SVG picture files", () => {
  const file = (name: string, type = "") => ({ name, type });

  it("refuses by type or name", () => {
    expect(withoutSvg([file("a.png", "image/png"), file("b", "image/svg+xml"), file(" c.SVGZ ")])).toEqual({ keep: [file("a.png", "image/png")], refused: 2 });
  });

  it.each([
    [1, 1, "Picture not added"],
    [1, 3, "1 picture wasn’t added"],
    [2, 3, "2 pictures weren’t added"],
  ])("%i of %i refused", (refused, total, title) => {
    expect(svgRefusedToast(refused, total)).toMatchObject({ title, description: "SVG pictures aren’t supported yet.", status: "error" });
  });
});
