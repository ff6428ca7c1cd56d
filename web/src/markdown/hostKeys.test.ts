// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Editor, Extension } from "@tiptap/core";
import { Plugin } from "@tiptap/pm/state";
import { CellSelection } from "@tiptap/pm/tables";
import { headlessExtensions } from "../editor/schema";
import { caretAt, makeEditor } from "../editor/testEditor";
import { editorKeyDown } from "./hostKeys";
import { focusedEditorView, pasteAndMatchStyleFromMenu, resetPressNotes, selectAllFromMenu, SAME_PRESS_MS, takeOwnPaste } from "./paste";

const clipboard = vi.hoisted(() => ({ text: null as string | null, reads: 0 }));
vi.mock("../commands/shell", () => ({
  clipboardText: async () => {
    clipboard.reads++;
    return clipboard.text;
  },
}));

// The page's paste hook takes the program's own pastes first; the rest of it is not needed here.
const OwnPaste = Extension.create({
  name: "ownPaste",
  addProseMirrorPlugins: () => [new Plugin({ props: { handlePaste: (view, _event, slice) => takeOwnPaste(view, slice) } })],
});

let editor: Editor;
let clock = 10_000;

function mount(content: string): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  editor = new Editor({ element, extensions: [...headlessExtensions(), OwnPaste], content });
  editor.view.dom.focus();
  return editor;
}

const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetPressNotes();
  clipboard.text = null;
  clipboard.reads = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});
afterEach(() => {
  editor?.destroy();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("paste and match style", () => {
  it("pastes the clipboard's text without formatting at the caret, and the menu's echo of the same press does nothing", async () => {
    mount("<p><strong>ab</strong></p>");
    caretAt(editor, "ab", 1);
    clipboard.text = "- x\n- y";
    const event = key({ key: "V", code: "KeyV", ctrlKey: true, shiftKey: true });
    expect(editorKeyDown(editor.view, event)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    await settle();
    // Markdown-looking text stays text, and the marks at the caret carry on.
    expect(editor.getHTML()).toBe('<p role="paragraph" dir="auto"><strong>a- x</strong></p><p role="paragraph" dir="auto"><strong>- yb</strong></p>');

    clock += SAME_PRESS_MS - 1;
    await pasteAndMatchStyleFromMenu();
    expect(clipboard.reads).toBe(1);

    clock += 2;
    await pasteAndMatchStyleFromMenu();
    expect(clipboard.reads).toBe(2);
  });

  it("leaves other keys and plain Ctrl+V to the editor, and warns when the clipboard gave nothing", async () => {
    mount("<p>ab</p>");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(editorKeyDown(editor.view, key({ key: "v", code: "KeyV", ctrlKey: true }))).toBe(false);
    expect(editorKeyDown(editor.view, key({ key: "v", code: "KeyV", ctrlKey: true, shiftKey: true, metaKey: true }))).toBe(false);
    expect(editorKeyDown(editor.view, key({ key: "V", code: "KeyV", ctrlKey: true, shiftKey: true, altKey: true }))).toBe(true);
    await settle();
    expect(warn).toHaveBeenCalledWith("Paste and Match Style: no clipboard text");
    expect(editor.getText()).toBe("ab");
  });

  it("types the text into a focused writable field and leaves a read-only one alone", async () => {
    clipboard.text = "hello";
    const field = document.createElement("textarea");
    document.body.append(field);
    field.focus();
    const typed = vi.fn();
    field.addEventListener("input", typed);
    await pasteAndMatchStyleFromMenu();
    expect(field.value).toBe("hello");
    expect(typed).toHaveBeenCalled();

    field.value = "";
    field.readOnly = true;
    await pasteAndMatchStyleFromMenu();
    expect(field.value).toBe("");
  });
});

describe("select all from the menu", () => {
  it("finds the focused editor", () => {
    mount("<p>one</p>");
    expect(focusedEditorView()).toBe(editor.view);
    editor.view.dom.blur();
    expect(focusedEditorView()).toBeNull();
  });

  it("selects the whole page from a paragraph", () => {
    editor = makeEditor("<p>one</p><p>two</p>");
    caretAt(editor, "one");
    expect(selectAllFromMenu(editor.view)).toBe(true);
    const { from, to } = editor.state.selection;
    expect([from, to]).toEqual([0, editor.state.doc.content.size]);
  });

  it("goes through the editor's own keys: a cell's text, then its table, then the page", () => {
    editor = makeEditor("<table><tbody><tr><td><p>cell</p></td><td><p>next</p></td></tr></tbody></table><p>after</p>");
    caretAt(editor, "cell", 1);
    selectAllFromMenu(editor.view);
    expect(editor.state.doc.textBetween(editor.state.selection.from, editor.state.selection.to)).toBe("cell");
    selectAllFromMenu(editor.view);
    expect(editor.state.selection).toBeInstanceOf(CellSelection);
    selectAllFromMenu(editor.view);
    expect(editor.state.selection.to - editor.state.selection.from).toBe(editor.state.doc.content.size);
  });

  it("is dropped right after the user's own Ctrl+A reached the editor", () => {
    editor = makeEditor("<p>one</p><p>two</p>");
    caretAt(editor, "one");
    editorKeyDown(editor.view, key({ key: "a", code: "KeyA", ctrlKey: true }));
    clock += SAME_PRESS_MS - 1;
    expect(selectAllFromMenu(editor.view)).toBe(false);
    expect(editor.state.selection.empty).toBe(true);
    clock += 1;
    expect(selectAllFromMenu(editor.view)).toBe(true);
  });

  it("selects a focused field's text", () => {
    const field = document.createElement("input");
    field.value = "words";
    document.body.append(field);
    field.focus();
    expect(selectAllFromMenu()).toBe(true);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 5]);
  });
});
