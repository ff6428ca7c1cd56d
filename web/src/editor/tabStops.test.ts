// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Editor, type JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { headlessExtensions } from "./schema";
import { TABS_ATTRIBUTE } from "./tabStops";

const editors: Editor[] = [];
afterEach(() => editors.splice(0).forEach((editor) => editor.destroy()));

function makeEditor(content: JSONContent): Editor {
  const editor = new Editor({ element: document.createElement("div"), extensions: headlessExtensions(), content });
  editors.push(editor);
  return editor;
}

const page = (...lines: string[]) => ({
  type: "doc",
  content: lines.map((line) => ({ type: "paragraph", content: line ? [{ type: "text", text: line }] : [] })),
});

/** The text of every block drawn with tab stops. */
function marked(editor: Editor): string[] {
  return [...editor.view.dom.querySelectorAll(`[${TABS_ATTRIBUTE}]`)].map((block) => block.textContent ?? "");
}

function at(editor: Editor, text: string): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isTextblock && node.textContent.includes(text)) found = pos + 1 + node.textContent.indexOf(text);
    return found < 0;
  });
  if (found < 0) throw new Error(`no text ${text}`);
  return found;
}

describe("tab stops", () => {
  it("marks exactly the blocks that hold a tab, code included", () => {
    const editor = makeEditor({
      type: "doc",
      content: [
        ...page("plain", "a\tb").content,
        { type: "codeBlock", content: [{ type: "text", text: "if x:\n\treturn" }] },
        { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "item\there" }] }] }] },
      ],
    });
    expect(marked(editor)).toEqual(["a\tb", "if x:\n\treturn", "item\there"]);
  });

  // Each edit starts from the same page; the marks must follow what the blocks hold afterwards.
  const edits: [string, (editor: Editor) => void, string[]][] = [
    ["a tab typed", (e) => e.view.dispatch(e.state.tr.insertText("\t", at(e, "two") + 1)), ["one\tx", "t\two"]],
    ["the only tab deleted", (e) => e.view.dispatch(e.state.tr.delete(at(e, "\tx"), at(e, "\tx") + 1)), []],
    ["text typed beside the tab", (e) => e.view.dispatch(e.state.tr.insertText("more ", at(e, "one"))), ["more one\tx"]],
    [
      "the block split before its tab",
      (e) => e.view.dispatch(e.state.tr.split(at(e, "\tx"))),
      ["\tx"],
    ],
    [
      "the block split after its tab",
      (e) => e.view.dispatch(e.state.tr.split(at(e, "x"))),
      ["one\t"],
    ],
    [
      "the next block joined to the tab's",
      (e) => e.view.dispatch(e.state.tr.join(at(e, "two") - 1)),
      ["one\txtwo"],
    ],
    [
      "a block put right after the tab's",
      (e) => e.view.dispatch(e.state.tr.insert(e.state.doc.firstChild!.nodeSize, e.state.schema.nodes.paragraph.create())),
      ["one\tx"],
    ],
    [
      "a tab pasted over the whole page",
      (e) => {
        const { doc } = e.state;
        e.view.dispatch(e.state.tr.setSelection(TextSelection.create(doc, 1, doc.content.size - 1)).insertText("\t"));
      },
      ["\t"],
    ],
  ];
  it.each(edits)("follows %s", (_name, edit, expected) => {
    const editor = makeEditor(page("one\tx", "two", "three"));
    edit(editor);
    expect(marked(editor)).toEqual(expected);
  });
});
