// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { Editor, generateHTML, generateJSON, type JSONContent } from "@tiptap/core";
import { buildEditorExtensions } from "../editor/schema";
import { imageMetaAttrs, managedPathOf, pictureAddress, placeholderSize, resolveDisplaySrc, setPictureSurroundings } from "./attrs";
import { markImageReady, markImageUnavailable } from "./cache";
import { NuvelImage, captionText } from "./node";

const HASH = "a".repeat(64);
const extensions = buildEditorExtensions({ pictureNode: NuvelImage });
const first = (html: string) => (generateJSON(html, extensions) as JSONContent).content?.find((node) => node.type === "image");

afterEach(() => setPictureSurroundings(null));

describe("picture address and managed path", () => {
  it.each([
    [42, null],
    ["  ", null],
    [" HTTPS://a.example/x.png ", "HTTPS://a.example/x.png"],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    ["//host/x.png", null],
    ["attachments/P1/img.png", "attachments/P1/img.png"],
  ])("pictureAddress(%j) = %j", (value, expected) => {
    expect(pictureAddress(value)).toBe(expected);
  });

  it.each([
    [{ dataRel: "attachments/P1/a.png", src: "https://x" }, "attachments/P1/a.png"],
    [{ dataRel: "elsewhere/a.png", src: "attachments/P1/a.png" }, null],
    [{ dataRel: null, src: "attachments/P1/a.png" }, "attachments/P1/a.png"],
    [{ dataRel: null, src: "attachments/P1/../a.png" }, null],
    [{ dataRel: null, src: "https://x/a.png" }, null],
  ])("managedPathOf(%j) = %j", (attrs, expected) => {
    expect(managedPathOf(attrs)).toBe(expected);
  });

  it("shows a managed path through natt inside the open workspace, nothing while downloading or without a folder", () => {
    const attrs = { dataRel: "attachments/P1/a.png" };
    expect(resolveDisplaySrc(attrs)).toBe("");
    setPictureSurroundings({ workspaceDir: () => "/data/my ws", cleanupToken: (path) => (path === "attachments/P1/a.png" ? "7" : null) });
    expect(resolveDisplaySrc(attrs)).toBe("natt://localhost/" + encodeURIComponent("/data/my ws/attachments/P1/a.png") + "?g=7");
    expect(resolveDisplaySrc({ ...attrs, downloadFrom: "https://x" })).toBe("");
  });
});

describe("picture node: parse and render", () => {
  it("never makes a node of an inline data picture", () => {
    expect(first('<img src="data:image/png;base64,AAAA">')).toBeUndefined();
  });

  it("drops a file: or // source but keeps data-rel, and writes the path back as src", () => {
    for (const src of ["file:///x.png", "//host/x.png"]) {
      const node = first(`<img src="${src}" data-rel="attachments/P1/a.png">`)!;
      expect(node.attrs).toMatchObject({ src: null, dataRel: "attachments/P1/a.png" });
      expect(generateHTML({ type: "doc", content: [node] }, extensions)).toContain('src="attachments/P1/a.png"');
    }
  });

  it.each([
    ['data-local-only="yes"', { localOnly: null }],
    ['data-local-only="tooLarge"', { localOnly: "tooLarge" }],
    [`data-hash="${HASH.toUpperCase()}"`, { hash: null }],
    [`data-hash="${HASH}"`, { hash: HASH }],
    ['data-rel="../../etc/passwd"', { dataRel: null }],
    ['data-w="4000" data-h="x" data-meta-pending="yes"', { w: 4000, h: null, metaPending: null }],
  ])("reads %s", (attr, expected) => {
    expect(first(`<img src="attachments/P1/a.png" ${attr}>`)!.attrs).toMatchObject(expected);
  });

  it("stamps metadata as attributes", () => {
    expect(imageMetaAttrs({ hash: HASH, w: 10, h: 20, blurhash: "L" })).toEqual({ hash: HASH, w: 10, h: 20, blurhash: "L", width: 10, height: 20, metaV: 1 });
  });
});

describe("picture view", () => {
  const pictureDoc = (attrs: Record<string, unknown>): JSONContent => ({ type: "doc", content: [{ type: "image", attrs }, { type: "paragraph" }] });
  const mount = (attrs: Record<string, unknown>, requestBytes: ReturnType<typeof vi.fn> | null = null) => {
    const editor = new Editor({ extensions: buildEditorExtensions({ pictureNode: NuvelImage.configure({ requestBytes: requestBytes as never }) }), content: pictureDoc(attrs) });
    const figure = editor.view.dom.querySelector("figure")!;
    return { editor, figure };
  };

  it.each([
    [4000, 1000, { width: 32, height: 8 }],
    [10, 1000, { width: 1, height: 32 }],
    [32, 32, { width: 32, height: 32 }],
  ])("placeholder of %d × %d", (w, h, size) => {
    expect(placeholderSize(w, h)).toEqual(size);
  });

  it("reserves the picture's size and asks the cache when the file is missing", () => {
    setPictureSurroundings({ workspaceDir: () => "/ws" });
    const request = { setNear: vi.fn(), release: vi.fn() };
    const requestBytes = vi.fn(() => request);
    const { editor, figure } = mount({ src: "attachments/P1/a.png", dataRel: "attachments/P1/a.png", hash: HASH, w: 400, h: 200 }, requestBytes);
    expect(figure.style.getPropertyValue("--nuvel-image-width")).toBe("400px");
    figure.querySelector("img")!.dispatchEvent(new Event("error"));
    expect(requestBytes).toHaveBeenCalledWith("attachments/P1/a.png", HASH, true);
    expect(figure.classList.contains("nuvel-image-loading")).toBe(true);
    editor.destroy();
    expect(request.release).toHaveBeenCalled();
  });

  it("explains a missing too-large picture without asking, and asks once it is no longer too large", () => {
    setPictureSurroundings({ workspaceDir: () => "/ws" });
    const requestBytes = vi.fn(() => ({ setNear: () => {}, release: () => {} }));
    const { editor, figure } = mount({ dataRel: "attachments/P1/a.png", localOnly: "tooLarge" }, requestBytes);
    figure.querySelector("img")!.dispatchEvent(new Event("error"));
    expect(requestBytes).not.toHaveBeenCalled();
    expect(figure.classList.contains("nuvel-image-unavailable")).toBe(true);
    expect(figure.classList.contains("nuvel-image-loading")).toBe(false);
    expect(figure.querySelector(".nuvel-image-unavailable-note--long")!.textContent).toMatch(/only on the computer it was added on/);
    editor.commands.command(({ tr }) => !!tr.setNodeAttribute(0, "localOnly", null));
    expect(requestBytes).toHaveBeenCalledTimes(1);
    editor.destroy();
  });

  it("reloads from the cache's ready token and shows the note when the cache gives up", () => {
    setPictureSurroundings({ workspaceDir: () => "/ws" });
    const { editor, figure } = mount({ dataRel: "attachments/P1/r.png" }, vi.fn(() => ({ setNear: () => {}, release: () => {} })));
    const img = figure.querySelector("img")!;
    img.dispatchEvent(new Event("error"));
    markImageUnavailable("attachments/P1/r.png");
    expect(figure.classList.contains("nuvel-image-unavailable")).toBe(true);
    markImageReady("attachments/P1/r.png");
    expect(img.getAttribute("src")).toMatch(/^natt:\/\/localhost\/%2Fws%2Fattachments%2FP1%2Fr\.png\?r=\d+$/);
    expect(figure.classList.contains("nuvel-image-unavailable")).toBe(false);
    editor.destroy();
  });

  it("shows 'Image not available' for a picture with no source", () => {
    const { editor, figure } = mount({ src: "https://a.example/x.png" });
    expect(figure.querySelector(".nuvel-image-unavailable-note")!.textContent).toBe("Image not available");
    editor.destroy();
  });

  it("keeps a typed caption on one line", () => {
    expect(captionText("one\n\n  two\r\nthree")).toBe("one two three");
    const { editor, figure } = mount({ dataRel: "attachments/P1/a.png" });
    const caption = figure.querySelector("figcaption")!;
    caption.textContent = "first\nsecond";
    caption.dispatchEvent(new Event("input"));
    expect(editor.state.doc.child(0).attrs.title).toBe("first second");
    editor.destroy();
  });

  it.each([
    ["text follows the picture: a new line is made for it", [{ type: "paragraph", content: [{ type: "text", text: "next" }] }], ["image:Sunset", "paragraph:after", "paragraph:next"]],
    ["an empty line follows: it is used", [{ type: "paragraph" }], ["image:Sunset", "paragraph:after"]],
    ["the picture ends the page", [], ["image:Sunset", "paragraph:after"]],
  ])("Enter leaves the caption for the line below, where typing goes on (%s)", (_name, rest, blocks) => {
    const editor = new Editor({
      element: document.body.appendChild(document.createElement("div")),
      extensions: buildEditorExtensions({ pictureNode: NuvelImage }),
      content: { type: "doc", content: [{ type: "image", attrs: { dataRel: "attachments/P1/a.png" } }, ...rest] },
    });
    const caption = editor.view.dom.querySelector("figcaption")!;
    caption.focus();
    caption.textContent = "Sunset";
    caption.dispatchEvent(new Event("input"));
    caption.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(editor.view.dom);
    editor.view.dispatch(editor.state.tr.insertText("after"));
    const shape: string[] = [];
    editor.state.doc.forEach((node) => shape.push(`${node.type.name}:${node.type.name === "image" ? node.attrs.title : node.textContent}`));
    // The editor may keep a trailing empty line of its own after the last block.
    expect(shape.filter((entry) => entry !== "paragraph:")).toEqual(blocks);
    editor.destroy();
  });
});
