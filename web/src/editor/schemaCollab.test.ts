// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import * as Y from "yjs";
import { buildEditorExtensions } from "./schema";
import { drawYDoc } from "./schemaCollab";

function editorOn(ydoc: Y.Doc) {
  const element = document.createElement("div");
  document.body.append(element);
  const editor = new Editor({ element, extensions: buildEditorExtensions({ ydoc, drawYDocOnMount: true }) });
  drawYDoc(editor);
  return editor;
}

const press = (editor: Editor, key: string, shift = false) =>
  editor.view.someProp("handleKeyDown", (handler) => handler(editor.view, new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey: shift })));

describe("collaborative binding", () => {
  it("draws the stored page, writes edits to the fragment and undoes them through Yjs", async () => {
    const stored = new Y.Doc();
    const first = editorOn(stored);
    first.commands.insertContent("hello");
    const state = Y.encodeStateAsUpdate(stored);
    first.destroy();

    const ydoc = new Y.Doc();
    Y.applyUpdate(ydoc, state);
    const editor = editorOn(ydoc);
    expect(editor.getText()).toBe("hello");
    await new Promise((resolve) => setTimeout(resolve, 600));
    editor.commands.insertContentAt(editor.state.doc.content.size - 1, " world");
    expect(ydoc.getXmlFragment("default").toString()).toContain("hello world");
    expect(press(editor, "z")).toBe(true);
    expect(editor.getText()).toBe("hello");
    expect(press(editor, "z", true)).toBe(true);
    expect(editor.getText()).toBe("hello world");
    editor.destroy();
  });

  it("keeps the editor from writing into the page before it is drawn", () => {
    const ydoc = new Y.Doc();
    Y.applyUpdate(ydoc, (() => {
      const source = new Y.Doc();
      const editor = editorOn(source);
      editor.commands.insertContent("kept");
      editor.destroy();
      return Y.encodeStateAsUpdate(source);
    })());
    const element = document.createElement("div");
    const editor = new Editor({ element, extensions: buildEditorExtensions({ ydoc, drawYDocOnMount: true }) });
    editor.commands.insertContent("lost");
    expect(ydoc.getXmlFragment("default").toString()).toContain("kept");
    expect(ydoc.getXmlFragment("default").toString()).not.toContain("lost");
    editor.destroy();
  });

  it("draws a stored page without writing to it, even where an address could be made a link", () => {
    const paragraph = (text: string) => {
      const element = new Y.XmlElement("paragraph");
      element.insert(0, [new Y.XmlText(text)]);
      return element;
    };
    for (const texts of [["read example.com", "next line"], ["see example.org "]]) {
      const ydoc = new Y.Doc();
      ydoc.getXmlFragment("default").insert(0, texts.map(paragraph));
      const writes: unknown[] = [];
      ydoc.on("update", (_update: Uint8Array, origin: unknown) => writes.push(origin));
      const editor = editorOn(ydoc);
      expect(editor.getText()).toContain(texts[0]!.trim());
      // The binding copies the editor's document into the page on the next transaction of any kind.
      editor.commands.setTextSelection(1);
      expect(writes).toEqual([]);
      expect(editor.getHTML()).not.toContain("<a ");
      editor.destroy();
    }
  });

  it("marks the editor as drawing, so no empty-page placeholder shows, until the stored page is in", () => {
    const ydoc = new Y.Doc();
    const element = document.createElement("div");
    const editor = new Editor({ element, extensions: buildEditorExtensions({ ydoc, drawYDocOnMount: true }) });
    expect(editor.view.dom.hasAttribute("data-drawing")).toBe(true);
    drawYDoc(editor);
    expect(editor.view.dom.hasAttribute("data-drawing")).toBe(false);
    editor.destroy();
  });
});
