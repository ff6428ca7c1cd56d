// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Editor, generateHTML, generateJSON, getSchema, type JSONContent } from "@tiptap/core";
import { Node as PMNode } from "@tiptap/pm/model";
import * as Y from "yjs";
import { prosemirrorToYXmlFragment } from "@tiptap/y-tiptap";
import { headlessExtensions } from "./schema";

const extensions = headlessExtensions();
const schema = getSchema(extensions);
const parse = (html: string) => generateJSON(html, extensions) as JSONContent;
const render = (doc: JSONContent) => generateHTML(doc, extensions);
/** The first top-level block of parsed HTML. */
const first = (html: string) => parse(html).content![0]!;
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });
const p = (text: string, attrs: Record<string, unknown> = {}): JSONContent => ({ type: "paragraph", attrs: { dir: "auto", blockId: null, placeholder: false, authoring: false, ...attrs }, content: text ? [{ type: "text", text }] : [] });

describe("nodes: parse and render", () => {
  it.each([
    ["paragraph", '<p dir="rtl" data-block-id="abc123" data-placeholder-block="true">Hi</p>', { type: "paragraph", attrs: { dir: "rtl", blockId: "abc123", placeholder: true, authoring: false } }],
    ["heading", '<h3 class="nuvel-heading" dir="auto">T</h3>', { type: "heading", attrs: { level: 3, dir: "auto", blockId: null } }],
    ["blockquote", "<blockquote><p>q</p></blockquote>", { type: "blockquote", attrs: { dir: "auto", blockId: null } }],
    ["bulletList", "<ul><li><p>a</p></li></ul>", { type: "bulletList", attrs: { dir: "auto", blockId: null } }],
    ["orderedList", '<ol start="3" type="a"><li><p>a</p></li></ol>', { type: "orderedList", attrs: { start: 3, type: "a", dir: "auto", blockId: null } }],
    ["taskList", '<ul data-type="taskList"><li data-type="taskItem" data-checked=""><div><p>t</p></div></li></ul>', { type: "taskList", attrs: { blockId: null } }],
    ["codeBlock", '<pre data-preserved="svg" data-preserved-file="logo.svg"><code class="language-ts">x</code></pre>', { type: "codeBlock", attrs: { language: "ts", dir: "auto", blockId: null, preserved: "svg:logo.svg" } }],
    ["horizontalRule", '<hr data-block-id="zz9911">', { type: "horizontalRule", attrs: { blockId: "zz9911" } }],
    ["table", '<table data-sticky-header="true"><tbody><tr><th align="center"><p>h</p></th></tr><tr><td colspan="2"></td></tr></tbody></table>', { type: "table", attrs: { adaptiveWidth: false, stickyHeader: true, blockId: null } }],
    ["callout", '<div data-type="callout" data-callout-type="TIP"><p>c</p></div>', { type: "callout", attrs: { calloutType: "tip", blockId: null } }],
    ["image", '<img src="attachments/x/y.png" data-hash="ab" data-w="10" data-local-only="tooLarge">', { type: "image" }],
  ])("%s", (_name, html, expected) => {
    const node = first(html);
    expect(node).toMatchObject(expected);
    // Rendering and parsing again gives the same node.
    expect(first(render(doc(node)))).toEqual(node);
  });

  it("reads a task item's empty data-checked as checked and nests its content", () => {
    const list = first('<ul data-type="taskList"><li data-type="taskItem" data-checked=""><div><p>t</p></div></li></ul>');
    expect(list.content![0]).toMatchObject({ type: "taskItem", attrs: { checked: true, dir: "auto" }, content: [{ type: "paragraph" }] });
  });

  it("gives an empty table cell one empty paragraph and keeps alignment and spans", () => {
    const table = first("<table><tbody><tr><td colspan=\"2\" align=\"right\"></td></tr></tbody></table>");
    expect(table.content![0]!.content![0]).toMatchObject({ type: "tableCell", attrs: { colspan: 2, rowspan: 1, align: "right", dir: "auto" }, content: [{ type: "paragraph" }] });
  });

  it("renders a table as table and tbody, without column group or width", () => {
    const html = render(doc({ type: "table", content: [{ type: "tableRow", content: [{ type: "tableCell", content: [p("x")] }] }] }));
    expect(html).toMatch(/^<table><tbody><tr><td/);
    expect(html).not.toMatch(/colgroup|style=/);
  });

  it("writes an ordered list's start only when it is not 1", () => {
    const html = render(doc({ type: "orderedList", attrs: { start: 1 }, content: [{ type: "listItem", content: [p("a")] }] }));
    expect(html).toMatch(/^<ol role="list" dir="auto">/);
    expect(first(html).attrs).toMatchObject({ start: 1 });
  });

  it.each([
    ["Banana", "note"],
    ["TIP", "tip"],
    ["caution", "caution"],
  ])("reads callout type %s as %s", (value, expected) => {
    expect(first(`<div data-type="callout" data-callout-type="${value}"><p>c</p></div>`).attrs!.calloutType).toBe(expected);
  });

  it("reads a preserved block without a file as its kind alone", () => {
    expect(first('<pre data-preserved="math"><code>x</code></pre>').attrs!.preserved).toBe("math");
  });

  it("reads page links as mentions and block links as links", () => {
    const paragraph = first('<p><a href="nuvel://doc/01J0000000000000000000000A">Plans</a> and <a href="nuvel://doc/01J0000000000000000000000A#abc123">a block</a></p>');
    expect(paragraph.content![0]).toEqual({ type: "mention", attrs: { docId: "01J0000000000000000000000A", label: "Plans" } });
    expect(paragraph.content![2]).toMatchObject({ type: "text", marks: [{ type: "link", attrs: { href: "nuvel://doc/01J0000000000000000000000A#abc123" } }] });
    expect(render(doc(paragraph))).toContain('<a href="nuvel://doc/01J0000000000000000000000A" data-mention="true" class="nuvel-mention">Plans</a>');
  });

  it.each([
    ["a marked pill with a web page address", '<a data-mention="true" href="https://app.nuvel.io/doc/plans-01J0000000000000000000000A">Plans</a>', "01J0000000000000000000000A"],
    ["a marked pill with a web block address", '<a data-mention="true" href="https://app.nuvel.io/doc/01J0000000000000000000000A#abc123">Plans</a>', null],
    ["an unmarked web page address", '<a href="https://app.nuvel.io/doc/01J0000000000000000000000A">Plans</a>', null],
    ["a marked pill on another site", '<a data-mention="true" href="https://example.com/doc/01J0000000000000000000000A">Plans</a>', null],
  ])("reads %s", (_name, html, docId) => {
    const inline = first(`<p>${html}</p>`).content![0]!;
    if (docId) expect(inline).toEqual({ type: "mention", attrs: { docId, label: "Plans" } });
    else expect(inline.type).toBe("text");
  });

  it("reads a hard break", () => {
    expect(first("<p>a<br>b</p>").content![1]).toEqual({ type: "hardBreak" });
  });
});

describe("marks: parse and render", () => {
  const marksOf = (html: string) => first(`<p>${html}</p>`).content![0]!.marks;
  it.each([
    ["<strong>x</strong>", [{ type: "bold" }], "<strong>x</strong>"],
    ['<b style="font-weight: normal">x</b>', undefined, "x"],
    ["<em>x</em>", [{ type: "italic" }], "<em>x</em>"],
    ["<del>x</del>", [{ type: "strike" }], "<s>x</s>"],
    ["<u>x</u>", [{ type: "underline" }], "<u>x</u>"],
    ["<code>x</code>", [{ type: "code" }], "<code>x</code>"],
    ['<a href="https://a.example" target="_blank" rel="noopener" class="c">x</a>', [{ type: "link", attrs: { href: "https://a.example", target: null, rel: null, class: null } }], '<a href="https://a.example">x</a>'],
    ['<mark data-color="blue">x</mark>', [{ type: "highlight", attrs: { color: "blue" } }], '<mark data-color="blue">x</mark>'],
    ['<mark data-color="teal">x</mark>', [{ type: "highlight", attrs: { color: null } }], "<mark>x</mark>"],
    ['<mark data-color="default">x</mark>', [{ type: "highlight", attrs: { color: null } }], "<mark>x</mark>"],
  ])("%s", (html, marks, rendered) => {
    expect(marksOf(html)).toEqual(marks);
    expect(render(doc(first(`<p>${html}</p>`)))).toContain(rendered);
  });

  it("nests a highlighted link's a inside the mark", () => {
    expect(render(doc(first('<p><mark><a href="https://a.example">x</a></mark></p>')))).toContain('<mark><a href="https://a.example">x</a></mark>');
  });
});

describe("document rules", () => {
  const editorWith = (content: JSONContent) => new Editor({ extensions, content });

  it("appends an empty paragraph after a document that ends in a table or code block", () => {
    const editor = editorWith(doc(p("a"), { type: "codeBlock", content: [{ type: "text", text: "x" }] }));
    editor.commands.insertContentAt(editor.state.doc.content.size, " ");
    expect(editor.state.doc.lastChild!.type.name).toBe("paragraph");
    editor.destroy();
  });

  it("repairs a table that arrives in a page that had none, at the top or inside another block, after typing", () => {
    const cell = (text: string): JSONContent => ({ type: "tableCell", content: [p(text)] });
    // The second row is a cell short: the repair gives it one.
    const ragged: JSONContent = { type: "table", content: [{ type: "tableRow", content: [cell("a"), cell("b")] }, { type: "tableRow", content: [cell("c")] }] };
    const widths = (editor: Editor) => {
      const rows: number[] = [];
      editor.state.doc.descendants((node) => {
        if (node.type.name === "tableRow") rows.push(node.childCount);
      });
      return rows;
    };
    for (const arriving of [ragged, { type: "blockquote", content: [ragged] }]) {
      const editor = editorWith(doc(p("before"), p("after")));
      editor.commands.insertContentAt(1, "typed ");
      editor.commands.insertContentAt(editor.state.doc.child(0).nodeSize, arriving);
      expect(widths(editor)).toEqual([2, 2]);
      editor.destroy();
    }
  });

  it("leaves the block id on the first half of a split paragraph only", () => {
    const editor = editorWith(doc(p("abcd", { blockId: "abc123" })));
    editor.commands.setTextSelection(3);
    editor.commands.splitBlock();
    expect(editor.state.doc.child(0).attrs.blockId).toBe("abc123");
    expect(editor.state.doc.child(1).attrs.blockId).toBeNull();
    editor.destroy();
  });

  it("stores a plain paragraph in the Yjs fragment with its booleans and without a block id", () => {
    const node = PMNode.fromJSON(schema, doc(p("hi")));
    const ydoc = new Y.Doc();
    prosemirrorToYXmlFragment(node, ydoc.getXmlFragment("default"));
    const element = ydoc.getXmlFragment("default").get(0) as Y.XmlElement;
    expect(element.nodeName).toBe("paragraph");
    expect(element.getAttributes()).toEqual({ dir: "auto", placeholder: false, authoring: false });
  });

  it.each([
    ["**bold** ", "bold"],
    ["__bold__ ", "bold"],
    ["*it* ", "italic"],
    ["~~gone~~ ", "strike"],
    ["==hi== ", "highlight"],
  ])("turns the typed shorthand %s into its mark", (typed, mark) => {
    const editor = editorWith(doc(p("")));
    editor.commands.setTextSelection(1);
    for (const char of typed) {
      const { from, to } = editor.state.selection;
      const handled = editor.view.someProp("handleTextInput", (handler) => handler(editor.view, from, to, char, () => editor.state.tr.insertText(char, from, to)));
      if (!handled) editor.view.dispatch(editor.state.tr.insertText(char, from, to));
    }
    const text = editor.state.doc.child(0).child(0);
    expect(text.marks.map((m) => m.type.name)).toEqual([mark]);
    expect(text.text).toBe(typed.replace(/[*_~=]/g, "").trim());
    editor.destroy();
  });

  it.each(["** bold**", "**bold **", "a**bold**"])("leaves %s as typed", (typed) => {
    const editor = editorWith(doc(p("")));
    editor.commands.setTextSelection(1);
    for (const char of typed) {
      const { from, to } = editor.state.selection;
      const handled = editor.view.someProp("handleTextInput", (handler) => handler(editor.view, from, to, char, () => editor.state.tr.insertText(char, from, to)));
      if (!handled) editor.view.dispatch(editor.state.tr.insertText(char, from, to));
    }
    expect(editor.state.doc.child(0).textContent).toBe(typed);
    editor.destroy();
  });
});

describe("links typed in the page", () => {
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Mounted as the page's editor is: only then does it start.
  const editorWith = (content: JSONContent) => new Editor({ element: document.createElement("div"), extensions, content });

  it("keeps linking program addresses after another editor (a preview, the page before) is closed", async () => {
    const page = editorWith(doc(p("")));
    await tick();
    const other = editorWith(doc(p("x")));
    await tick();
    other.destroy();
    // Word by word, as typed: each address is linked once a space follows it.
    for (const word of ["see ", "nuvel://doc/01J0000000000000000000000A#abc123 ", "and ", "https://example.com "]) {
      page.commands.insertContentAt(page.state.doc.child(0).nodeSize - 1, word);
    }
    const links = page.state.doc.child(0).content.content.flatMap((node) => node.marks.filter((m) => m.type.name === "link").map((m) => m.attrs.href));
    expect(links).toEqual(["nuvel://doc/01J0000000000000000000000A#abc123", "https://example.com"]);
    page.destroy();
  });
});
