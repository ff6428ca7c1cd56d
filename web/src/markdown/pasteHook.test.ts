// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { Editor } from "@tiptap/core";
import { DOMParser, Fragment, Slice, type Node as PMNode } from "@tiptap/pm/model";
import { TextSelection } from "@tiptap/pm/state";
import { buildEditorExtensions } from "../editor/schema";
import { NuvelImage } from "../pictures/node";
import { setInsertSurroundings } from "../pictures/insert";

const hooks = vi.hoisted(() => ({
  ownPaste: null as boolean | null,
  conversionFails: false,
  copies: [] as unknown[],
  downloads: [] as string[][],
}));

vi.mock("./paste", async (original) => {
  const real = await original<typeof import("./paste")>();
  return { ...real, takeOwnPaste: (...args: Parameters<typeof real.takeOwnPaste>) => hooks.ownPaste ?? real.takeOwnPaste(...args) };
});
vi.mock("./pasteConvert", async (original) => {
  const real = await original<typeof import("./pasteConvert")>();
  return {
    ...real,
    pasteMarkdown: (...args: Parameters<typeof real.pasteMarkdown>) => {
      if (hooks.conversionFails) throw new Error("bad table");
      return real.pasteMarkdown(...args);
    },
  };
});
vi.mock("../pictures/cache", async (original) => ({
  ...(await original<object>()),
  copyImagesInto: async (_dir: string, copies: unknown[]) => void hooks.copies.push(...copies),
}));
vi.mock("../pictures/refs", async (original) => ({
  ...(await original<object>()),
  recordOwnDownloads: async (_page: string, urls: string[]) => void hooks.downloads.push(urls),
}));

const { editorPaste, setPasteSurroundings } = await import("./pasteExtension");
const { guardPastedHtml, loadPasteConverter } = await import("./pasteHook");
// As after the start: the converter is in (a paste that comes sooner has its own tests).
await loadPasteConverter();

const PAGE = "01HPAGE000000000000000000A";
const OTHER = "01HPAGE000000000000000000B";
const HASH = "a".repeat(64);

// jsdom has no clipboard events; the editor's own paste of HTML makes one.
class FakeClipboardEvent extends Event {
  clipboardData: DataTransfer | null = null;
}
globalThis.ClipboardEvent ??= FakeClipboardEvent as unknown as typeof ClipboardEvent;

let editor: Editor;
let downloads: { resume: Mock<() => void>; dispose: Mock<() => void> };
let saved: string[];

function clipboard(entries: Record<string, string>, files: File[] = []): DataTransfer {
  const types = [...Object.keys(entries), ...(files.length > 0 ? ["Files"] : [])];
  return { types, files, items: [], getData: (type: string) => entries[type] ?? "" } as unknown as DataTransfer;
}

function paste(data: DataTransfer): boolean {
  const event = Object.assign(new Event("paste"), { clipboardData: data }) as ClipboardEvent;
  let handled = false;
  editor.view.someProp("handlePaste", (handle) => (handled = handle(editor.view, event, Slice.empty) || handled));
  return handled;
}

const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: "image/png" });
const pictures = () => {
  const out: string[] = [];
  editor.state.doc.descendants((node) => void (node.type.name === "image" && out.push(node.attrs.dataRel as string)));
  return out;
};

beforeEach(async () => {
  hooks.ownPaste = null;
  hooks.conversionFails = false;
  hooks.copies = [];
  hooks.downloads = [];
  saved = [];
  downloads = { resume: vi.fn<() => void>(), dispose: vi.fn<() => void>() };
  setPasteSurroundings({ workspaceDir: () => "/data/workspaces/W1", remotePictures: () => downloads });
  setInsertSurroundings({
    workspaceDir: () => "/data/workspaces/W1",
    workspaceId: () => "W1",
    pageId: () => PAGE,
    showToast: () => {},
    save: async (_dir, page, file) => {
      saved.push(file.name);
      return { relPath: `attachments/${page}/img-${file.name}.png`, hash: HASH, bytes: 4, ext: "png" };
    },
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  editor = new Editor({ extensions: [...buildEditorExtensions({ pictureNode: NuvelImage }), editorPaste(PAGE)], content: "<p>hello</p><pre><code>x</code></pre>" });
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 6)));
  // The downloads start when the editor announces itself ready.
  await vi.waitFor(() => expect(downloads.resume).toHaveBeenCalledTimes(1));
});

afterEach(() => {
  editor.destroy();
  setPasteSurroundings(null);
  setInsertSurroundings(null);
  vi.restoreAllMocks();
});

describe("the order of a paste", () => {
  const flavour = "<p>copied page</p>";
  it.each([
    ["Markdown text", clipboard({ "text/plain": "- a\n- b" }), true, "bulletList"],
    ["plain text that is no Markdown", clipboard({ "text/plain": "just text" }), false, null],
    ["text with HTML", clipboard({ "text/plain": "- a\n- b", "text/html": "<p>- a</p>" }), false, null],
    ["the program's own flavour", clipboard({ "application/x-nuvel-document": flavour, "text/plain": "copied page" }), true, "copied page"],
    // Markdown that converts to nothing still lands, as its text.
    ["a front matter with nothing after it", clipboard({ "text/plain": "---\ntags:\n  - a\n  - b\n---\n" }), true, "tags:"],
    ["Markdown that is all a comment", clipboard({ "text/plain": "<!--\n- a\n- b\n-->" }), true, "- b"],
  ])("%s", (_name, data, handled, shows) => {
    expect(paste(data)).toBe(handled);
    if (shows === "bulletList") expect(editor.getJSON().content!.some((node) => node.type === "bulletList")).toBe(true);
    else if (shows) expect(editor.getText()).toContain(shows);
  });

  it("lets the program's own paste win over Markdown and pictures", () => {
    hooks.ownPaste = true;
    const before = editor.getJSON();
    expect(paste(clipboard({ "text/plain": "- a\n- b" }, [png("a")]))).toBe(true);
    expect(editor.getJSON()).toEqual(before);
    expect(saved).toEqual([]);
  });

  it("takes picture files before the text that comes with them", async () => {
    expect(paste(clipboard({ "text/plain": "- a\n- b" }, [png("a"), png("b"), png("c")]))).toBe(true);
    await vi.waitFor(() => expect(pictures()).toHaveLength(3));
    expect(saved).toEqual(["a", "b", "c"]);
  });

  it("pastes a copied page into a code block as its plain text", () => {
    let code = 0;
    editor.state.doc.descendants((node, pos) => void (node.type.name === "codeBlock" && (code = pos + 1)));
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, code)));
    expect(paste(clipboard({ "application/x-nuvel-document": "<p>copied page</p>", "text/plain": "copied page" }, [png("a")]))).toBe(false);
    expect(saved).toEqual([]);
  });

  it.each([
    ["numbering that mixes delimiters", "1. one\n2) two", false],
    ["numbered lines inside a code block", "1. one\n2. two", true],
  ])("leaves %s to the plain text paste", (_name, text, inCode) => {
    if (inCode) {
      let code = 0;
      editor.state.doc.descendants((node, pos) => void (node.type.name === "codeBlock" && (code = pos + 1)));
      editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, code)));
    }
    expect(paste(clipboard({ "text/plain": text }))).toBe(false);
    expect(JSON.stringify(editor.getJSON())).not.toContain("orderedList");
  });

  it("falls back to the ordinary paste when the Markdown conversion throws", () => {
    hooks.conversionFails = true;
    expect(paste(clipboard({ "text/plain": "- a\n- b" }))).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("Markdown paste: conversion failed", "bad table");
  });
});

describe("long Markdown through the editor's own paste", () => {
  const long = Array.from({ length: 1500 }, (_, index) => `- [ ] task number ${index}`).join("\n");
  const domPaste = (data: DataTransfer) =>
    editor.view.dom.dispatchEvent(Object.assign(new Event("paste", { bubbles: true, cancelable: true }), { clipboardData: data }));

  // Its text is left unread for the Markdown converter; when the converter does not take the
  // paste after all, the text still lands.
  it.each([
    ["with a file that is no picture", clipboard({ "text/plain": long }, [new File(["x"], "notes.txt", { type: "text/plain" })])],
    ["into a table cell's selection of cells", null],
  ])("lands as text %s", async (_name, data) => {
    if (!data) {
      editor.commands.setContent("<table><tr><td><p>a</p></td><td><p>b</p></td></tr></table>");
      editor.commands.setCellSelection({ anchorCell: 2, headCell: 7 });
    }
    domPaste(data ?? clipboard({ "text/plain": long }));
    await vi.waitFor(() => expect(editor.getText()).toContain("task number 1499"));
  });
});

describe("every pasted slice", () => {
  it("moves pictures of another page into this one and marks web pictures for download", async () => {
    const dom = document.createElement("div");
    dom.innerHTML = `<img src="attachments/${OTHER}/img-1.png" data-rel="attachments/${OTHER}/img-1.png"><img src=" https://e.x/cat.png ">`;
    const slice = DOMParser.fromSchema(editor.schema).parseSlice(dom);
    const withOther = mapImages(slice, (attrs, at) => (at === 0 ? { ...attrs, dataRel: `attachments/${OTHER}/img-1.png`, hash: HASH } : attrs));
    let out = withOther;
    editor.view.someProp("transformPasted", (f) => void (out = f(withOther, editor.view, false)));
    const images: Record<string, unknown>[] = [];
    out.content.descendants((node) => void (node.type.name === "image" && images.push(node.attrs)));
    expect(images[0]).toMatchObject({ dataRel: `attachments/${PAGE}/img-1.png` });
    expect(images[1]).toMatchObject({ src: "https://e.x/cat.png", downloadFrom: "https://e.x/cat.png" });
    expect(hooks.copies).toEqual([{ from: `attachments/${OTHER}/img-1.png`, to: `attachments/${PAGE}/img-1.png`, hash: HASH }]);
    await vi.waitFor(() => expect(downloads.resume).toHaveBeenCalledTimes(2));
    expect(hooks.downloads).toEqual([["https://e.x/cat.png"]]);
  });

  it("gives pasted tables the widths they came with, after the base guard", () => {
    let out = "";
    const html = '<base href="https://e.x/"><table><colgroup><col width="90"></colgroup><tr><td>a</td></tr></table>';
    editor.view.someProp("transformPastedHTML", (f) => void (out = f(html, editor.view)));
    expect(out).toContain('colwidth="90"');
    expect(out).not.toMatch(/<base|<col/);
  });

  it("drops base elements from pasted HTML", () => {
    expect(guardPastedHtml('<base href="https://evil.example/"><p>a</p>')).toBe("<p>a</p>");
    expect(guardPastedHtml("<p>based</p>")).toBe("<p>based</p>");
  });
});

describe("drop", () => {
  const drop = (files: File[]) => {
    const event = Object.assign(new Event("drop", { cancelable: true }), { dataTransfer: clipboard({}, files), clientX: 0, clientY: 0 }) as DragEvent;
    let handled = false;
    editor.view.someProp("handleDrop", (handle) => (handled = handle(editor.view, event, Slice.empty, false) || handled));
    return { handled, prevented: event.defaultPrevented };
  };

  it("inserts dropped pictures and leaves other drops to the editor", async () => {
    expect(drop([png("a")])).toEqual({ handled: true, prevented: true });
    await vi.waitFor(() => expect(pictures()).toHaveLength(1));
    expect(drop([])).toEqual({ handled: false, prevented: false });
  });
});

describe("the file chooser", () => {
  it("inserts only the chosen pictures and clears the input", async () => {
    const { takeChosenPictures } = await import("../pictures/chooser");
    const input = document.createElement("input");
    input.type = "file";
    Object.defineProperty(input, "files", { value: [png("a"), new File(["x"], "notes.txt", { type: "text/plain" }), png("b")] });
    await takeChosenPictures(editor, input);
    expect(saved).toEqual(["a", "b"]);
    expect(pictures()).toHaveLength(2);
    expect(input.value).toBe("");
  });
});

describe("the page's downloads", () => {
  it("stop when the editor goes", () => {
    editor.destroy();
    expect(downloads.dispose).toHaveBeenCalledTimes(1);
  });
});

function mapImages(slice: Slice, change: (attrs: Record<string, unknown>, index: number) => Record<string, unknown>): Slice {
  let index = 0;
  const walk = (fragment: Fragment): Fragment => {
    const nodes: PMNode[] = [];
    fragment.forEach((node) => {
      if (node.type.name === "image") nodes.push(node.type.create(change(node.attrs, index++), node.content, node.marks));
      else nodes.push(node.isLeaf ? node : node.copy(walk(node.content)));
    });
    return Fragment.fromArray(nodes);
  };
  return new Slice(walk(slice.content), slice.openStart, slice.openEnd);
}
