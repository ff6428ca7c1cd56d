// @vitest-environment happy-dom
// A Markdown paste that comes before its converter has loaded (right after the start).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor } from "@tiptap/core";
import { Slice } from "@tiptap/pm/model";
import { TextSelection } from "@tiptap/pm/state";
import { buildEditorExtensions } from "../editor/schema";

const gate = vi.hoisted(() => {
  let open: () => void = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { open: () => open(), opened };
});
vi.mock("./pasteConvert", async (original) => {
  await gate.opened;
  return original();
});

const { editorPaste, setPasteSurroundings } = await import("./pasteExtension");
const { loadPasteConverter, LONG_PASTE_CHARS } = await import("./pasteHook");

let editor: Editor;

function paste(text: string): boolean {
  const data = { types: ["text/plain"], files: [], items: [], getData: (type: string) => (type === "text/plain" ? text : "") } as unknown as DataTransfer;
  const event = Object.assign(new Event("paste"), { clipboardData: data }) as ClipboardEvent;
  let handled = false;
  editor.view.someProp("handlePaste", (handle) => (handled = handle(editor.view, event, Slice.empty) || handled));
  return handled;
}

beforeEach(() => {
  setPasteSurroundings({ workspaceDir: () => null, remotePictures: () => ({ resume() {}, dispose() {} }) });
  editor = new Editor({ extensions: [...buildEditorExtensions({}), editorPaste("01HPAGE000000000000000000A")], content: "<p>hello</p>" });
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 6)));
});

afterEach(() => {
  editor.destroy();
  setPasteSurroundings(null);
});

describe("a Markdown paste before the converter is in", () => {
  it("lands where it came once it loads, before what was typed meanwhile, the caret left where the typing put it", async () => {
    expect(paste("- a\n- b")).toBe(true);
    expect(editor.getText()).toBe("hello");
    editor.view.dispatch(editor.state.tr.insertText("!"));
    gate.open();
    await loadPasteConverter();
    const json = JSON.stringify(editor.getJSON());
    expect(json).toContain("bulletList");
    expect(editor.getText().indexOf("b")).toBeLessThan(editor.getText().indexOf("!"));
    const { from } = editor.state.selection;
    expect(editor.state.doc.textBetween(from - 1, from)).toBe("!");
  });

  it("a long one says the page is working on it until it lands, and the page takes typing meanwhile", async () => {
    const frame = document.createElement("div");
    frame.append(editor.view.dom);
    const long = Array.from({ length: 1000 }, (_, index) => `- [ ] task number ${index}`).join("\n");
    expect(long.length).toBeGreaterThanOrEqual(LONG_PASTE_CHARS);
    expect(paste(long)).toBe(true);
    expect(frame.getAttribute("aria-busy")).toBe("true");
    editor.view.dispatch(editor.state.tr.insertText("!"));
    await vi.waitFor(() => expect(frame.hasAttribute("data-pasting")).toBe(false));
    expect(frame.getAttribute("aria-busy")).toBe("false");
    const list = editor.state.doc.child(1);
    expect(list.type.name).toBe("taskList");
    expect(list.lastChild!.textContent).toMatch(/^task number 999/);
    expect(editor.getText()).toContain("!");
  });

  it("is converted at once by a converter that has loaded", () => {
    expect(paste("- a\n- b")).toBe(true);
    expect(editor.getJSON().content!.some((node) => node.type === "bulletList")).toBe(true);
  });
});
