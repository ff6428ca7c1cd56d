// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { JSONContent } from "@tiptap/core";
import { EditorState } from "@tiptap/pm/state";
import { prosemirrorToYXmlFragment } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { reconstructDoc } from "./capture";
import { dice, diffVersions, tokenize, type BlockEntry } from "./diff";
import { buildDeco } from "./diffDecoration";
import { editorJSONOf, versionSchema } from "./VersionContentView";

const schema = versionSchema();
const p = (text: string): JSONContent => ({ type: "paragraph", content: text ? [{ type: "text", text }] : [] });
const h = (text: string): JSONContent => ({ type: "heading", attrs: { level: 2 }, content: [{ type: "text", text }] });
const img = (hash: string): JSONContent => ({ type: "image", attrs: { src: `attachments/d/${hash}.png`, hash } });

/** A page as a Y.Doc, the way versions store it, and back as the editor's document. */
function pageDoc(...content: JSONContent[]): Y.Doc {
  const doc = new Y.Doc();
  prosemirrorToYXmlFragment(schema.nodeFromJSON({ type: "doc", content }), doc.getXmlFragment("default"));
  return doc;
}
const roundTrip = (doc: Y.Doc) => schema.nodeFromJSON(editorJSONOf(reconstructDoc(Y.encodeStateAsUpdate(doc))));
const diffOf = (before: JSONContent[], after: JSONContent[]) => diffVersions(roundTrip(pageDoc(...before)), roundTrip(pageDoc(...after)));
const kinds = (blocks: BlockEntry[]) => blocks.map((block) => `${block.kind}:${block.type}`);

describe("diffVersions", () => {
  it("pairs a paragraph changed in a few words and marks the words", () => {
    const result = diffOf([p("The quick brown fox jumps")], [p("The quick red fox jumps")]);
    expect(result.hasChanges).toBe(true);
    const [block] = result.blocks;
    expect(block).toMatchObject({ kind: "changed", type: "paragraph", from: 0 });
    if (block?.kind !== "changed") throw new Error("expected a changed block");
    // Positions count from the paragraph's content start (1); additions go before the next kept token.
    expect(block.tokens.filter((token) => token.kind !== "equal")).toEqual([
      { kind: "removed", text: "brown", from: 11, to: 16 },
      { kind: "added", text: "red", at: 16 },
    ]);
  });

  it.each([
    ["a paragraph rewritten beyond the threshold", [p("alpha beta gamma delta")], [p("one two three four")], ["removed:paragraph", "added:paragraph"]],
    ["a heading and a paragraph with the same text", [h("Plans")], [p("Plans")], ["removed:heading", "added:paragraph"]],
    ["two images with different hashes", [img("aa")], [img("bb")], ["removed:image", "added:image"]],
    ["the same image", [img("aa")], [img("aa")], ["unchanged:image"]],
    ["empty paragraphs", [p("")], [p("")], ["unchanged:paragraph"]],
    ["a moved block", [p("apples and pears"), p("second block"), p("third")], [p("second block"), p("third"), p("apples and pears")],
      ["removed:paragraph", "unchanged:paragraph", "unchanged:paragraph", "added:paragraph"]],
  ])("%s", (_name, before, after, expected) => {
    expect(kinds(diffOf(before, after).blocks)).toEqual(expected);
  });

  it("marks a change of spacing as whitespace only, keeping the words equal", () => {
    const [block] = diffOf([p("two  words")], [p("two words")]).blocks;
    if (block?.kind !== "changed") throw new Error("expected a changed block");
    expect(block.tokens).toEqual([
      { kind: "equal", text: "two" },
      { kind: "removed", text: "  ", from: 4, to: 6 },
      { kind: "added", text: " ", at: 6 },
      { kind: "equal", text: "words" },
    ]);
  });

  it("adds blocks after the last pair at the end of the old content", () => {
    const before = roundTrip(pageDoc(p("kept")));
    const result = diffVersions(before, roundTrip(pageDoc(p("kept"), p("new tail"))));
    expect(result.blocks[1]).toMatchObject({ kind: "added", at: before.content.size, text: "new tail" });
  });

  it("places word marks past inline leaves such as hard breaks", () => {
    const withBreak = (word: string): JSONContent => ({ type: "paragraph", content: [{ type: "text", text: "one" }, { type: "hardBreak" }, { type: "text", text: ` ${word} three` }] });
    const oldDoc = roundTrip(pageDoc(withBreak("two")));
    const [block] = diffVersions(oldDoc, roundTrip(pageDoc(withBreak("2")))).blocks;
    if (block?.kind !== "changed") throw new Error("expected a changed block");
    const removed = block.tokens.find((token) => token.kind === "removed");
    if (removed?.kind !== "removed") throw new Error("expected a removed word");
    expect(oldDoc.textBetween(removed.from, removed.to)).toBe("two");
  });
});

describe("dice and tokens", () => {
  it.each([
    ["", "", 1],
    ["a", "", 0],
    ["a a b", "a b b", 2 * 2 / 6],
  ])("dice(%j, %j)", (a, b, score) => expect(dice(a, b)).toBeCloseTo(score));

  it("cuts text into runs of whitespace and of the rest", () => {
    expect(tokenize(" ab  c").map((token) => [token.text, token.start, token.end])).toEqual([[" ", 0, 1], ["ab", 1, 3], ["  ", 3, 5], ["c", 5, 6]]);
  });
});

describe("change marks", () => {
  it("draws removed words, added words and removed and added blocks", () => {
    const oldDoc = roundTrip(pageDoc(p("keep this word"), img("aa"), p("gone entirely now")));
    const newDoc = roundTrip(pageDoc(p("keep that word"), img("bb")));
    const diff = diffVersions(oldDoc, newDoc);
    const set = buildDeco({ diff, currentDoc: newDoc }, EditorState.create({ doc: oldDoc }).doc);
    const found = set.find();
    const classes = found.map((deco) => (deco.spec as { key?: string }).key ?? (deco as unknown as { type: { attrs: { class: string } } }).type.attrs.class);
    expect(classes).toEqual(expect.arrayContaining(["vdiff-del", "vdiff-media-del", "vdiff-block-del"]));
    expect(classes.some((name) => name.startsWith("add-0-"))).toBe(true);
    expect(classes.some((name) => name.startsWith("block-add-"))).toBe(true);
  });

  it("draws nothing without changes", () => {
    const doc = roundTrip(pageDoc(p("same")));
    expect(buildDeco({ diff: diffVersions(doc, doc), currentDoc: doc }, doc).find()).toEqual([]);
  });
});
