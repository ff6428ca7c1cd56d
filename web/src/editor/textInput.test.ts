// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { caretAt, makeEditor } from "./testEditor";

function input(target: EventTarget, inputType: string, data: string, isComposing = false): boolean {
  const event = new InputEvent("beforeinput", { inputType, data, isComposing, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("typed text", () => {
  it("goes into the document at the caret and over a selection", () => {
    const editor = makeEditor("<p>hello world</p>");
    caretAt(editor, "hello", 5);
    expect(input(editor.view.dom.querySelector("p")!, "insertText", "!")).toBe(true);
    caretAt(editor, "world", 0, 5);
    input(editor.view.dom.querySelector("p")!, "insertText", "x");
    expect(editor.getText()).toBe("hello! x");
    expect(editor.state.selection.from).toBe(editor.state.doc.content.size - 1);
  });

  it("keeps the editor's typing rules", () => {
    const editor = makeEditor("<p>-</p>");
    caretAt(editor, "-", 1);
    input(editor.view.dom.querySelector("p")!, "insertText", " ");
    expect(editor.state.doc.firstChild?.type.name).toBe("bulletList");
  });

  it.each([
    ["composition", "insertText", true],
    ["a spelling replacement", "insertReplacementText", false],
  ])("leaves %s to the web view", (_name, inputType, composing) => {
    const editor = makeEditor("<p>hello</p>");
    caretAt(editor, "hello", 5);
    expect(input(editor.view.dom.querySelector("p")!, inputType, "x", composing)).toBe(false);
    expect(editor.getText()).toBe("hello");
  });

  it.each([
    ["a text box", () => document.createElement("input")],
    ["an editable caption", () => Object.assign(document.createElement("figcaption"), { contentEditable: "true" })],
  ])("leaves %s inside a block to itself", (_name, make) => {
    const editor = makeEditor("<p>hello</p>");
    caretAt(editor, "hello", 5);
    const field = make();
    editor.view.dom.querySelector("p")!.append(field);
    expect(input(field, "insertText", "x")).toBe(false);
    expect(editor.state.doc.textContent).toBe("hello");
  });
});
