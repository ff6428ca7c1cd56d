// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { Node as PMNode } from "@tiptap/pm/model";
import type { EditorState, Transaction } from "@tiptap/pm/state";
import { Decoration, type DecorationSet } from "@tiptap/pm/view";
import { makeEditor } from "./testEditor";
import { decorateNodes, redecorateNodes } from "./changedRanges";

// Marks every paragraph by its text and every table, so any block the change touched but the
// kept set missed shows as a difference from decorating the page afresh.
const decorate = (node: PMNode, pos: number) =>
  node.type.name === "paragraph" || node.type.name === "table"
    ? Decoration.node(pos, pos + node.nodeSize, { "data-seen": `${node.type.name}:${node.textContent}:${String(node.attrs.blockId)}` })
    : null;

const listed = (set: DecorationSet) =>
  set
    .find()
    .map((d) => `${d.from}-${d.to} ${(d as unknown as { type: { attrs: Record<string, string> } }).type.attrs["data-seen"]}`)
    .sort();

const PAGE =
  "<p>one</p><p>two</p><ul><li><p>item a</p></li><li><p>item b</p></li></ul>" +
  "<table><tbody><tr><td><p>cell</p></td><td><p>next</p></td></tr></tbody></table><p>last</p>";

const cases: [string, (state: EditorState) => Transaction][] = [
  ["typing in a paragraph", (s) => s.tr.insertText("x", 3)],
  ["typing in a list item", (s) => s.tr.insertText("x", 14)],
  ["typing in a table cell", (s) => s.tr.insertText("x", s.doc.content.size - 16)],
  ["splitting a paragraph", (s) => s.tr.split(3)],
  ["joining two paragraphs", (s) => s.tr.join(5)],
  ["deleting across blocks", (s) => s.tr.delete(2, 16)],
  ["setting an attribute", (s) => s.tr.setNodeAttribute(5, "blockId", "abc123")],
  ["adding a mark", (s) => s.tr.addMark(1, 8, s.schema.marks.bold!.create())],
  ["replacing the whole page", (s) => s.tr.replaceWith(0, s.doc.content.size, s.schema.nodes.paragraph!.create(null, s.schema.text("new")))],
  ["several steps at once", (s) => s.tr.insertText("x", 3).split(10).insertText("y", 1)],
];

describe("node decorations kept through a change", () => {
  it.each(cases)("%s", (_name, change) => {
    const editor = makeEditor(PAGE);
    const before = decorateNodes(editor.state.doc, decorate);
    const tr = change(editor.state);
    expect(listed(redecorateNodes(before, tr, decorate))).toEqual(listed(decorateNodes(tr.doc, decorate)));
  });
});
