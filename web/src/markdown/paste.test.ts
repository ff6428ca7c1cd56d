// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Editor, type JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { undo } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { buildEditorExtensions } from "../editor/schema";
import { drawYDoc } from "../editor/schemaCollab";
import { markdownSignal } from "./paste";
import { markdownPasteHtml, pasteMarkdown } from "./pasteConvert";
import { editorPaste, setPasteSurroundings } from "./pasteExtension";

describe("when pasted text counts as Markdown", () => {
  it.each([
    ["two bullets", "- a\n- b", "list"],
    ["one bullet", "- a", null],
    ["different families", "- a\n* b", null],
    ["numbered items", "1. a\n2. b", "list"],
    ["indented line keeps the family", "- a\n  more\n- b", "list"],
    ["task item", "- [ ] a", "taskList"],
    ["lone heading", "# Title", "heading"],
    ["heading then text", "# Title\nplain line", null],
    ["heading then list", "# Title\n- a", "heading"],
    ["pipe table", "a | b\n--|--", "table"],
    ["table with outer pipes", "| a | b |\n|---|---|", "table"],
    ["divider with other cell count", "| a | b |\n|---|", null],
    ["quote", "> said", "quote"],
    ["closed fence", "```\ncode\n```", "fence"],
    ["open fence", "```\ncode", null],
    ["link without address", "See [docs](readme)", null],
    ["link to a file", "See [docs](readme.md)", "link"],
    ["link without text", "[](x.md)", null],
    ["picture", "![](x.png)", "image"],
    ["emphasis only", "**bold** and `code`", null],
    ["lone line", "just text", null],
  ])("%s", (_name, text, signal) => expect(markdownSignal(text)).toBe(signal));
});

const tight = (html: string) => html.replace(/>\s+</g, "><").trim();

describe("converting a paste", () => {
  it.each([
    ["two lines in a cell", "**a**\n\nb", "inline", "<p><strong>a</strong></p><p>b</p>"],
    ["web picture in a cell becomes a link", "![cat](https://e.x/c.png)", "inline", '<p><a href="https://e.x/c.png">cat</a></p>'],
    ["web picture in blocks stays", "![cat](https://e.x/c.png)", "blocks", '<img src="https://e.x/c.png" alt="cat">'],
    ["local picture becomes its text", "![cat](cat.png)", "blocks", "<p>cat</p>"],
    ["local picture alone in a list item", "- ![cat](cat.png)\n- b", "blocks", "<ul><li><p>cat</p></li><li>b</li></ul>"],
    ["local picture inside a list item's line", "- see ![cat](cat.png) here\n- b", "blocks", "<ul><li>see cat here</li><li>b</li></ul>"],
    ["linked local picture inside a table cell's line", "| a |\n|---|\n| x [![cat](cat.png)](https://e.x) y |", "blocks", '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>x <a href="https://e.x">cat</a> y</td></tr></tbody></table>'],
    ["data picture becomes its address", "![](data:image/png;base64,AA)", "blocks", "<p>data:image/png;base64,AA</p>"],
    ["an escaped caret in a cell", "a \\^abcd12", "inline", "<p>a ^abcd12</p>"],
    ["a caret and digits stay text", "- a\n- b\n\nThe total is 2^1024", "blocks", "<ul><li>a</li><li>b</li></ul><p>The total is 2^1024</p>"],
    ["front matter dropped, no title taken", "---\ntags: [a]\n---\n# T\n\n- a\n- b", "blocks", "<h1>T</h1><ul><li>a</li><li>b</li></ul>"],
  ])("%s", (_name, text, mode, html) => expect(tight(markdownPasteHtml(text, mode as "blocks" | "inline"))).toBe(html));

  it("applies table settings of a marker front matter", () => {
    const html = markdownPasteHtml("---\nnuvel: 1\nblocks:\n  tab123:\n    stickyHeader: true\n---\n| a |\n|---|\n| 1 |\n\n^tab123", "blocks");
    expect(html).toContain('data-sticky-header="true"');
  });
});

describe("a Markdown paste is an undo step of its own", () => {
  const page = "01HPAGE000000000000000000A";
  let editor: Editor | null = null;
  afterEach(() => {
    editor?.destroy();
    setPasteSurroundings(null);
  });

  // Typing just before and just after the paste would otherwise fall into the paste's step.
  it.each([
    ["on a page bound to its shared document", true],
    ["in an editor with its own history", false],
  ])("%s", (_name, bound) => {
    setPasteSurroundings({ workspaceDir: () => null, remotePictures: () => ({ resume() {}, dispose() {} }) });
    const extensions = [...buildEditorExtensions(bound ? { ydoc: new Y.Doc(), drawYDocOnMount: true } : {}), editorPaste(page)];
    const made = new Editor({ element: document.createElement("div"), extensions });
    editor = made;
    if (bound) drawYDoc(made);
    const undoOnce = () => (bound ? undo(made.state) : made.commands.undo());
    made.commands.insertContent("typed");
    pasteMarkdown(made.view, { text: "- a\n- b", mode: "blocks" });
    made.commands.insertContent(" after");
    undoOnce();
    expect(made.getText()).toContain("b");
    expect(made.getText()).not.toContain("after");
    undoOnce();
    expect(made.getText()).toBe("typed");
  });
});

describe("pasted blocks land beside the text around the cursor", () => {
  let editor: Editor | null = null;
  afterEach(() => {
    editor?.destroy();
    setPasteSurroundings(null);
  });

  const blocksOf = (made: Editor) => made.getJSON().content!.map((node) => `${node.type}:${node.type === "paragraph" || node.type === "heading" ? (node.content ?? []).map((child: JSONContent) => child.text ?? "").join("") : ""}`);

  // The paragraph "typed", the cursor at the given offset in it.
  it.each([
    ["a heading at the end of the text", "# Title\n\nbody", 5, ["paragraph:typed", "heading:Title", "paragraph:body"]],
    ["a heading inside the text", "# Title\n\nbody", 2, ["paragraph:ty", "heading:Title", "paragraph:bodyped"]],
    ["a heading alone", "# Title", 5, ["paragraph:typed", "heading:Title", "paragraph:"]],
    ["a list, then the rest of the text", "- a\n- b", 2, ["paragraph:ty", "bulletList:", "paragraph:ped"]],
    ["a quote", "> q\n> r", 5, ["paragraph:typed", "blockquote:", "paragraph:"]],
    ["a paragraph runs on into the text, a heading after it stays one", "See [docs](a.md)\n\n# H", 5, ["paragraph:typedSee docs", "heading:H", "paragraph:"]],
    ["into an empty line", "# Title\n\nbody", null, ["heading:Title", "paragraph:body"]],
  ])("%s", (_name, text, offset, blocks) => {
    setPasteSurroundings({ workspaceDir: () => null, remotePictures: () => ({ resume() {}, dispose() {} }) });
    const made = new Editor({ element: document.createElement("div"), extensions: [...buildEditorExtensions({}), editorPaste("01HPAGE000000000000000000A")] });
    editor = made;
    made.commands.setContent(offset === null ? "<p></p>" : "<p>typed</p>");
    made.view.dispatch(made.state.tr.setSelection(TextSelection.create(made.state.doc, 1 + (offset ?? 0))));
    pasteMarkdown(made.view, { text, mode: "blocks" });
    expect(blocksOf(made)).toEqual(blocks);
  });
});
