// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor, JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { makeEditor, outline } from "../../testEditor";
import { runTurnInto, turnInto } from "./turnInto";

const p = (text: string, attrs: Record<string, unknown> = {}): JSONContent => ({ type: "paragraph", attrs, content: text ? [{ type: "text", text }] : [] });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });
const list = (type: string, item: string, ...texts: string[]): JSONContent => ({ type, content: texts.map((t) => ({ type: item, content: [p(t)] })) });

let editor: Editor;
/** The document's outline without the trailing empty line the editor keeps. */
const shape = () => outline(editor).replace(/ paragraph\(\)$/, "");
afterEach(() => editor?.destroy());

/** Selects from the start of the block holding `first` to the end of the block holding `last`. */
function selectLines(first: string, last = first) {
  let from = -1;
  let to = -1;
  editor.state.doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (from < 0 && node.textContent.includes(first)) from = pos + 1;
    if (node.textContent.includes(last)) to = pos + 1 + node.content.size;
    return false;
  });
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
}

describe("turnInto", () => {
  it("makes top-level lines one list and a quoted line its own list inside the quote, undone in one step", () => {
    editor = makeEditor(doc(p("one"), p("two"), { type: "blockquote", content: [p("three")] }));
    const before = shape();
    selectLines("one", "three");
    expect(runTurnInto(editor.view, "numbered")).toBe(true);
    expect(shape()).toBe(
      "orderedList[ listItem[ paragraph(one) ] listItem[ paragraph(two) ] ] blockquote[ orderedList[ listItem[ paragraph(three) ] ] ]",
    );
    expect(editor.commands.undo()).toBe(true);
    expect(shape()).toBe(before);
  });

  it("splits code into lines and joins them back", () => {
    editor = makeEditor(doc({ type: "codeBlock", content: [{ type: "text", text: "a\nb\nc" }] }));
    selectLines("a");
    runTurnInto(editor.view, "text");
    expect(shape()).toBe("paragraph(a) paragraph(b) paragraph(c)");
    selectLines("a", "c");
    runTurnInto(editor.view, "code");
    expect(shape()).toBe("codeBlock(a\nb\nc)");
  });

  it("writes a pill's title when a line becomes code", () => {
    editor = makeEditor(doc({ type: "paragraph", content: [{ type: "text", text: "see " }, { type: "mention", attrs: { docId: "x", label: "Plans" } }] }));
    selectLines("see");
    runTurnInto(editor.view, "code");
    expect(shape()).toBe("codeBlock(see Plans)");
  });

  it("splits a bullet list around the item turned into a checklist", () => {
    editor = makeEditor(doc(list("bulletList", "listItem", "a", "b", "c")));
    selectLines("b");
    runTurnInto(editor.view, "checklist");
    expect(shape()).toBe(
      "bulletList[ listItem[ paragraph(a) ] ] taskList[ taskItem[ paragraph(b) ] ] bulletList[ listItem[ paragraph(c) ] ]",
    );
  });

  it("moves a callout's line into a quote", () => {
    editor = makeEditor(doc({ type: "callout", content: [p("note")] }));
    selectLines("note");
    runTurnInto(editor.view, "quote");
    expect(shape()).toBe("blockquote[ paragraph(note) ]");
  });

  it("turns list items into headings and text back out of every wrapper", () => {
    editor = makeEditor(doc(list("bulletList", "listItem", "a", "b"), { type: "callout", content: [p("c")] }));
    selectLines("a", "b");
    runTurnInto(editor.view, "h2");
    expect(shape()).toBe("heading(a) heading(b) callout[ paragraph(c) ]");
    selectLines("c");
    runTurnInto(editor.view, "text");
    expect(shape()).toBe("heading(a) heading(b) paragraph(c)");
  });

  it("joins a line turned into a list with the list of that kind beside it", () => {
    editor = makeEditor(doc(list("bulletList", "listItem", "a"), p("b")));
    selectLines("b");
    runTurnInto(editor.view, "bullet");
    expect(shape()).toBe("bulletList[ listItem[ paragraph(a) ] listItem[ paragraph(b) ] ]");
  });

  it("refuses what is already so and quotes inside a table cell", () => {
    editor = makeEditor(doc(p("plain")));
    selectLines("plain");
    expect(turnInto(editor.state, "text")).toBeNull();
    editor.commands.setContent(doc({ type: "table", content: [{ type: "tableRow", content: [{ type: "tableCell", content: [p("cell")] }] }] }));
    selectLines("cell");
    expect(turnInto(editor.state, "quote")).toBeNull();
    expect(turnInto(editor.state, "bullet")).not.toBeNull();
  });

  it("keeps a block id with its first holder when a code block splits", () => {
    editor = makeEditor(doc({ type: "codeBlock", attrs: { blockId: "abc123" }, content: [{ type: "text", text: "x\ny" }] }));
    selectLines("x");
    runTurnInto(editor.view, "text");
    const ids: unknown[] = [];
    editor.state.doc.forEach((node) => ids.push(node.attrs.blockId));
    expect(ids).toEqual(["abc123", null, null]);
  });
});
