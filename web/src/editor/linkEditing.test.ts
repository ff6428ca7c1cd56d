// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { applyLinkForm, removeLink } from "./linkEditing";
import { makeEditor } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

/** The paragraph's text with links written as [text](href). */
const shown = () => {
  const parts: string[] = [];
  editor.state.doc.firstChild!.forEach((node) => {
    const link = node.marks.find((m) => m.type.name === "link");
    parts.push(link ? `[${node.text}](${link.attrs.href})` : node.text!);
  });
  return parts.join("");
};

// "see docs here": "docs" is at 5..9.
describe("applyLinkForm", () => {
  it.each([
    ["a bare domain gets https", "<p>see docs here</p>", 5, 9, "docs", null, "docs", "example.com", "see [docs](https://example.com) here"],
    ["a changed text replaces the range", "<p>see docs here</p>", 5, 9, "docs", null, "the docs", "/x", "see [the docs](/x) here"],
    ["an empty text takes the address", "<p>see here</p>", 5, 5, "", null, " ", "#top", "see [#top](#top)here"],
    ["an edit covers the whole existing link", '<p>see <a href="https://a.org">docs</a> here</p>', 6, 7, "o", "https://a.org", "o", "https://b.org", "see [docs](https://b.org) here"],
    ["an untouched text with a space at its end is kept as it is", "<p>see docs here</p>", 5, 10, "docs ", null, "docs ", "example.com", "see [docs ](https://example.com)here"],
    ["a selection that starts just after a link leaves that link alone", '<p>see <a href="https://a.org">docs</a> here</p>', 9, 14, " here", null, " here", "https://b.org", "see [docs](https://a.org)[ here](https://b.org)"],
    ["an empty address removes the link", '<p>see <a href="https://a.org">docs</a> here</p>', 5, 9, "docs", "https://a.org", "docs", "  ", "see docs here"],
  ])("%s", (_name, html, from, to, initialText, initialHref, text, href, expected) => {
    editor = makeEditor(html);
    applyLinkForm(editor, { from, to, initialText, initialHref, text, href });
    expect(shown()).toBe(expected);
  });

  it("an empty address with no link writes nothing", () => {
    editor = makeEditor("<p>see docs here</p>");
    expect(applyLinkForm(editor, { from: 5, to: 9, initialText: "docs", initialHref: null, text: "docs", href: "" })).toBe(false);
    expect(shown()).toBe("see docs here");
  });

  it("removing from a caret inside the link removes all of it", () => {
    editor = makeEditor('<p>see <a href="https://a.org">docs</a> here</p>');
    removeLink(editor, 7, 7);
    expect(shown()).toBe("see docs here");
  });
});
