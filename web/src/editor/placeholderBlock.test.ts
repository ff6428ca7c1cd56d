// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { caretAt, makeEditor, press } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

/** Each paragraph as text plus "P" (placeholder) and "A" (authoring) flags. */
const paragraphs = () => {
  const out: string[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name === "paragraph") out.push(`${node.textContent}${node.attrs.placeholder ? "P" : ""}${node.attrs.authoring ? "A" : ""}`);
  });
  return out;
};

const typeText = (text: string) => {
  const { from, to } = editor.state.selection;
  let handled = false;
  editor.view.someProp("handleTextInput", (f) => (handled = f(editor.view, from, to, text, () => editor.state.tr) || handled));
  if (!handled) editor.view.dispatch(editor.state.tr.insertText(text, from, to));
};

describe("insertPlaceholderBlock", () => {
  it.each([
    ["an empty paragraph becomes the prompt being written", "<p>one</p><p></p>", null, ["one", "PA"]],
    ["after a non-empty paragraph a new prompt follows it", "<p>one</p><p>two</p>", "one", ["one", "PA", "two"]],
  ])("%s", (_name, html, at, expected) => {
    editor = makeEditor(html);
    if (at) caretAt(editor, at, 1);
    else editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    expect(editor.commands.insertPlaceholderBlock()).toBe(true);
    expect(paragraphs()).toEqual(expected);
    expect(editor.state.selection.$from.parent.attrs.authoring).toBe(true);
  });

  it("Enter ends the prompt and starts a plain paragraph; leaving it ends it too", () => {
    editor = makeEditor("<p>one</p><p>two</p>");
    caretAt(editor, "one", 3);
    editor.commands.insertPlaceholderBlock();
    typeText("Your name");
    expect(paragraphs()).toEqual(["one", "Your namePA", "two"]);
    expect(press(editor, "Enter")).toBe(true);
    expect(paragraphs()).toEqual(["one", "Your nameP", "", "two"]);
    expect(editor.state.selection.$from.parent.textContent).toBe("");

    caretAt(editor, "one", 3);
    editor.commands.insertPlaceholderBlock();
    caretAt(editor, "two", 0);
    expect(paragraphs()).toEqual(["one", "P", "Your nameP", "", "two"]);
  });

  it("typing into a finished prompt replaces it with plain text", () => {
    editor = makeEditor('<p data-placeholder-block="true">Your name</p>');
    caretAt(editor, "name", 2);
    typeText("A");
    expect(paragraphs()).toEqual(["A"]);
    expect(editor.state.selection.from).toBe(2);
  });
});

describe("setPlaceholderFromSelection", () => {
  it.each([
    ["marks every touched non-empty paragraph", "<p>one</p><p></p><p>two</p><p>three</p>", ["one", 1, "two", 2], true, ["oneP", "", "twoP", "three"]],
    ["reports false with only empty paragraphs", "<p>one</p><p></p><p></p>", null, false, ["one", "", ""]],
  ] as const)("%s", (_name, html, range, result, expected) => {
    editor = makeEditor(html);
    if (range) {
      caretAt(editor, range[0], range[1]);
      const from = editor.state.selection.from;
      caretAt(editor, range[2], range[3]);
      editor.commands.setTextSelection({ from, to: editor.state.selection.from });
    } else {
      editor.commands.setTextSelection({ from: 6, to: 8 });
    }
    const end = editor.state.selection.to;
    expect(editor.commands.setPlaceholderFromSelection()).toBe(result);
    expect(paragraphs()).toEqual(expected);
    if (result) expect(editor.state.selection.empty && editor.state.selection.from === end).toBe(true);
  });
});
