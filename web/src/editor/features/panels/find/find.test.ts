// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { headlessExtensions } from "../../../schema";
import { caretAt } from "../../../testEditor";
import { findMatches } from "./findMatches";
import { SearchHighlight, searchState } from "./searchHighlight";

let editor: Editor;
afterEach(() => editor?.destroy());

const make = (content: string) => (editor = new Editor({ extensions: [...headlessExtensions(), SearchHighlight], content }));
const found = () => searchState(editor.state).matches.map((match) => editor.state.doc.textBetween(match.from, match.to, " "));
const drawn = () =>
  [...editor.view.dom.querySelectorAll(".search-match")].map((element) => `${element.textContent}|${element.className.replace(/\bsearch-match\b ?/, "").trim()}`);

describe("findMatches", () => {
  it.each([
    ["folds accents and case", "<p>Café cafe CAFE</p>", "cafe", ["Café", "cafe", "CAFE"]],
    ["reads a hard break as a space", "<p>one<br>two</p>", "one two", ["one two"]],
    ["counts an inline atom as one position", '<p>x <a href="nuvel://doc/01ARZ3NDEKTSV4RRFFQ69G5FAV">Page</a> needle</p>', "needle", ["needle"]],
    ["looks inside nested blocks", "<ul><li><p>deep word</p></li></ul><blockquote><p>word</p></blockquote>", "word", ["word", "word"]],
    ["finds nothing for a blank query", "<p>text</p>", "  ", []],
  ])("%s", (_name, html, term, expected) => {
    make(html);
    expect(findMatches(editor.state.doc, term).map((match) => editor.state.doc.textBetween(match.from, match.to, " ", " "))).toEqual(expected);
  });
});

describe("SearchHighlight", () => {
  it("makes the first match active and wraps both ways", () => {
    make("<p>ab ab ab</p>");
    editor.commands.setSearchTerm("ab");
    expect(editor.storage.searchHighlight).toMatchObject({ term: "ab", count: 3, active: 0 });
    editor.commands.searchPrev();
    expect(editor.storage.searchHighlight.active).toBe(2);
    editor.commands.searchNext();
    expect(editor.storage.searchHighlight.active).toBe(0);
    expect(editor.view.dom.querySelectorAll(".search-match-active")).toHaveLength(1);
  });

  it("keeps the active index after an edit, clamped to the last match", () => {
    make("<p>ab ab ab</p>");
    editor.commands.setSearchTerm("ab");
    editor.commands.searchNext();
    editor.commands.searchNext();
    caretAt(editor, "ab ab ab", 6, 2);
    editor.commands.deleteSelection();
    expect(found()).toEqual(["ab", "ab"]);
    expect(editor.storage.searchHighlight.active).toBe(1);
    editor.commands.insertContent("ab");
    expect(editor.storage.searchHighlight).toMatchObject({ count: 3, active: 1 });
  });

  it("draws a match over bold and plain text as two joined pieces", () => {
    make("<p>a <strong>bo</strong>ld b</p>");
    editor.commands.setSearchTerm("bold");
    expect(drawn()).toEqual(["bo|search-match-active search-match-join-right", "ld|search-match-active search-match-join-left"]);
  });

  it("joins the pieces of a right-to-left match from the right", () => {
    make("<p><strong>سلا</strong>م</p>");
    editor.commands.setSearchTerm("سلام");
    expect(drawn()).toEqual(["سلا|search-match-active search-match-join-left", "م|search-match-active search-match-join-right"]);
  });

  it("removes every highlight for the empty term", () => {
    make("<p>ab ab</p>");
    editor.commands.setSearchTerm("ab");
    editor.commands.setSearchTerm("");
    expect(editor.storage.searchHighlight.count).toBe(0);
    expect(editor.view.dom.querySelectorAll(".search-match")).toHaveLength(0);
  });
});
