// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { JSONContent } from "@tiptap/core";
import { htmlToJson, jsonToYDocState, markdownToJson, stateToHtml, yDocStateToJson } from "./docState";
import { buildExport, clipboardForms, safeFileName } from "./exportDoc";
import { parseMarkdownFile } from "./format";
import { markdownToHtml } from "./toHtml";
import { htmlToMarkdown } from "./toMarkdown";

/** Markdown body → page state → Markdown body. */
function throughPage(md: string, blocks = {}): { md: string; blocks: object; json: JSONContent } {
  const { json, ext } = markdownToJson(md, blocks);
  const state = jsonToYDocState(json, ext);
  const out = htmlToMarkdown(stateToHtml(state));
  return { ...out, json: yDocStateToJson(state) };
}

const blocksOf = (json: JSONContent) => json.content ?? [];

describe("every node and mark survives export and import", () => {
  it.each([
    ["heading with id", "## Head {#abcd12}"],
    ["paragraph with id", "Para ^pp1234"],
    ["marks", "**b** *i* `c` [l](https://x.y) ~~s~~"],
    ["coloured highlight", '<mark data-color="red" style="background-color: rgba(240, 87, 78, 0.32)">hi</mark>'],
    ["bare highlight", "<mark>no</mark>"],
    ["line break", "one  \ntwo"],
    ["bullets", "-   a\n-   b"],
    ["numbers", "1.  one\n2.  two"],
    ["tasks", "- [ ] open\n- [x] done"],
    ["quote", "> plain"],
    ["callout", "> [!WARNING]\n> careful"],
    ["empty callout", "> [!NOTE]\n>"],
    ["code", "```ts\nlet x = 1;\n```"],
    ["empty code", "```\n\n```"],
    ["rule", "* * *"],
    ["picture with id", "![cat](img/cat.png)\n\n^img123"],
    ["page link", "[Page](nuvel://doc/01ARZ3NDEKTSV4RRFFQ69G5FAV)"],
    ["block link", "[Part](nuvel://doc/01ARZ3NDEKTSV4RRFFQ69G5FAV#abcd12)"],
    ["placeholder", "<!--nuvel:placeholder:Type **here**-->"],
    ["quote with id", "> q\n\n^qq1234"],
    ["pipe table", "| A | B |\n| :-- | --: |\n| 1 | 2 |"],
    ["preserved footnote", "[^1]: a note"],
  ])("%s", (_name, md) => {
    const body = md.startsWith("[^") ? parseMarkdownFile({ name: "a.md", text: md }).body : md;
    expect(throughPage(body).md).toBe(md);
  });

  it("keeps a table's settings in blocks and applies them on reading", () => {
    const md = "| A | B |\n| --- | --- |\n| 1 | 2 |\n\n^tab123";
    const blocks = { tab123: { adaptiveWidth: true, stickyHeader: true, columnWidths: [120, null] } };
    const out = throughPage(md, blocks);
    expect(out.md).toBe(md);
    expect(out.blocks).toEqual(blocks);
    expect(blocksOf(out.json)[0]).toMatchObject({ type: "table", attrs: { adaptiveWidth: true, stickyHeader: true, blockId: "tab123" } });
  });

  it("writes a table without a full header row as HTML and still keeps its settings", () => {
    const html = '<table data-block-id="t1234" data-sticky-header="true"><tbody><tr><td><p>a</p><p>b</p></td></tr></tbody></table>';
    const { json, ext } = markdownToJson(htmlToMarkdown(html).md, {});
    expect(htmlToMarkdown(html).md).toMatch(/^<table>.*a<br>b.*<\/table>\n\n\^t1234$/s);
    expect(htmlToMarkdown(html).blocks).toEqual({ t1234: { stickyHeader: true } });
    expect(blocksOf(jsonToYDocState(json, ext) && json)[0]!.attrs!.blockId).toBe("t1234");
  });

  it("fences code holding a four-backtick line with five", () => {
    const html = '<pre><code>````\nx</code></pre>';
    expect(htmlToMarkdown(html).md).toBe("`````\n````\nx\n`````");
  });

  it("escapes --> in a placeholder and reads the same hint back", () => {
    const { md } = htmlToMarkdown('<p data-placeholder-block="true">a --&gt; b</p>');
    expect(md).toBe("<!--nuvel:placeholder:a --&gt; b-->");
    expect(markdownToHtml(md)).toContain('<p data-placeholder-block="true">a --&gt; b</p>');
  });

  it("writes a highlight coloured default as a bare mark and reads it uncoloured", () => {
    expect(htmlToMarkdown('<p><mark data-color="default">x</mark></p>').md).toBe("<mark>x</mark>");
  });
});

describe("a page's own content comes back from its export", () => {
  // The page as the editor holds it, written out and read back: the same document.
  it.each([
    ["empty bullet items", "<ul><li><p></p></li><li><p>b</p></li><li><p></p></li></ul>"],
    ["empty numbered item first", "<ol><li><p></p></li><li><p>x</p></li></ol>"],
    ["task item holding a task list", '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>nested</p></li></ul></li><li data-type="taskItem" data-checked="false"><p>two</p></li></ul>'],
    ["task item holding a list and code", '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>a</p><ul><li><p>child</p></li></ul><pre><code class="language-js">let x;\n\nx = 1;</code></pre></li></ul>'],
    ["nested paragraph id in a task item", '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p data-block-id="abcd12">a</p></li></ul>'],
    ["line break in a heading", "<h2>a<br>b</h2>"],
    ["tildes inside and at the edges of a strikethrough", "<p><s>~~s~~</s> <s>a~</s>~b</p>"],
    ["heading with an id in a callout", '<div data-type="callout" data-callout-type="tip"><h3 data-block-id="abcd12">Inside</h3><p>x</p></div>'],
    ["heading with an id in a list", '<ul><li><p>a</p><h2 data-block-id="abcd34">Item head</h2></li></ul>'],
    ["code holding an indented fence", '<pre><code class="language-md">- item\n  ```js\n  x\n   ```\nafter</code></pre>'],
    ["table cell holding a list", "<table><tbody><tr><th><p>h</p></th></tr><tr><td><p>a</p><ul><li><p>x</p></li></ul></td></tr></tbody></table>"],
    ["table cell holding code with a blank line", "<table><tbody><tr><td><pre><code>a\n\nb</code></pre></td></tr></tbody></table>"],
    // Text that looks like a block id, wherever a reader looks for one.
    ["a caret and digits ending a paragraph", "<p>The total is 2^1024</p><h2>Size 2^1024</h2>"],
    ["a paragraph that reads as an id marker", "<p>a</p><p>^abcd12</p><ul><li><p>b</p><p>^efgh34</p></li></ul>"],
    ["text ending in a spaced marker", "<p>see ^abcd12</p><blockquote><p>quote ^abcd12</p></blockquote><ul><li><p>item <strong>^abcd12</strong></p></li></ul>"],
    ["a heading ending in a heading marker", "<h2>Title {#abcd12}</h2><h3>{#efgh34}</h3>"],
    ["a real id beside text that looks like one", '<p data-block-id="abcd12">see ^efgh34</p><h2 data-block-id="ijkl56">T {#mnop78}</h2>'],
    // Lists side by side stay apart, and empty ones stay.
    ["two bullet lists side by side", "<ul><li><p>a</p></li></ul><ul><li><p>b</p></li></ul>"],
    ["numbered lists that restart", '<ol start="3"><li><p>a</p></li></ol><ol start="7"><li><p>b</p></li></ol><ol><li><p>c</p></li></ol>'],
    ["a bullet list then a task list", '<ul><li><p>a</p></li></ul><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>t</p></li></ul><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>u</p></li></ul>'],
    ["lists side by side inside a list item", "<ul><li><p>a</p><ul><li><p>b</p></li></ul><ul><li><p>c</p></li></ul></li></ul>"],
    ["a bullet list whose only item is empty", "<p>x</p><ul><li><p></p></li></ul><ol><li><p></p></li></ol>"],
    // White space at the edges of marks stays inside them.
    ["spaces at the edges of inline code", "<p>x<code> a</code>y<code>b  c </code>z</p>"],
    ["spaces at the edges of bold-italic", "<p>x<strong><em> a</em></strong>y <strong><em>b </em></strong>z</p>"],
    ["a space at an edge that marks share", "<p>x<strong><em>a </em>b</strong>y<s> s</s>z</p>"],
    ["a table written as HTML holding ids, marker text and spaced marks", '<table><tbody><tr><td><p>see ^abcd12 <strong>b </strong>x</p><ul data-block-id="efgh34"><li><p>l</p></li></ul></td><td><p>last ^ijkl56</p></td></tr></tbody></table>'],
    ["spaces at the edges of a highlight and a link", '<p>x<mark>m </mark>y<a href="https://e.x">l </a>z</p>'],
  ])("%s", (_name, html) => {
    const state = jsonToYDocState(htmlToJson(html));
    expect(throughPage(htmlToMarkdown(stateToHtml(state)).md).json).toEqual(yDocStateToJson(state));
  });

  it.each([
    "Use <div> and Vec<String> here",
    "a <b>tag</b> and <!-- a comment --> and <https://x.y>",
    "&copy; &amp; &#169; stay entities",
    "~~not struck~~",
    "1) not a list",
    "#",
    "1.",
    "+",
    "$$ 5 or $$",
    "<details> open",
    "<svg> text",
  ])("keeps the text %j as text", (text) => {
    const state = jsonToYDocState(htmlToJson(`<p>${text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")}</p>`));
    const md = htmlToMarkdown(stateToHtml(state)).md;
    expect(throughPage(parseMarkdownFile({ name: "a.md", text: md }).body).json).toEqual(yDocStateToJson(state));
  });

  it.each(["my pic.png", "https://e.com/a).png", "a(1) <2>.png", "https://e.com/a_(b).png", "dir\\(y.png"])("writes the picture address %j so that it reads back", (src) => {
    const content = markdownToJson(htmlToMarkdown(`<img src="${src}" alt="x">`).md).json.content ?? [];
    expect(content).toMatchObject([{ type: "image", attrs: { alt: "x" } }]);
    expect(decodeURI(content[0]!.attrs!.src as string)).toBe(src);
  });

  it("keeps a heading's trailing hash", () => {
    const state = jsonToYDocState(htmlToJson("<h2>Issue #</h2>"));
    expect(throughPage(htmlToMarkdown(stateToHtml(state)).md).json).toEqual(yDocStateToJson(state));
  });

  it("gives no marker to an empty paragraph, which is not written, so the block before keeps its own id", () => {
    const html = '<p data-block-id="abcd12">text</p><p data-block-id="efgh34"></p><ul><li><p>a</p><p data-block-id="ijkl56"> </p></li></ul>';
    const { json } = markdownToJson(htmlToMarkdown(html).md);
    expect(json.content![0]).toMatchObject({ attrs: { blockId: "abcd12" }, content: [{ text: "text" }] });
    expect(JSON.stringify(json)).not.toMatch(/efgh34|ijkl56/);
  });

  it("writes an empty item in place, so the numbers after it stay", () => {
    expect(htmlToMarkdown("<ol><li><p></p></li><li><p>x</p></li></ol>").md).toBe("1.\n2.  x");
  });
});

describe("reading block ids and callouts", () => {
  it.each([
    ["heading marker", "## Title {#abcd12}", '<h2 data-block-id="abcd12">Title</h2>'],
    ["paragraph marker", "Text ^abcd12", '<p data-block-id="abcd12">Text</p>'],
    ["too short is text", "Text\n\n^ab", "<p>Text</p>\n<p>^ab</p>"],
    ["second marker stays", "Text\n\n^abcd\n\n^efgh", '<p data-block-id="abcd">Text</p>\n<p>^efgh</p>'],
    ["marker on a picture", "![a](a.png)\n\n^abcd", '<img src="a.png" alt="a" data-block-id="abcd">'],
    ["nested heading keeps its marker as text", "> ## T {#abcd}", "<blockquote>\n<h2>T {#abcd}</h2>\n</blockquote>"],
    ["code keeps a trailing marker", "```\nx ^abcd\n```", "<pre><code>x ^abcd</code></pre>"],
    ["lower-case callout", "> [!warning]\n> a", '<div data-type="callout" data-callout-type="warning"><p>a</p></div>'],
    ["upper-case callout", "> [!WARNING]\n> a", '<div data-type="callout" data-callout-type="warning"><p>a</p></div>'],
    ["unknown callout word stays a quote", "> [!DANGER]\n> a", "<blockquote>\n<p>[!DANGER]\na</p>\n</blockquote>"],
    ["loose task list", "- [ ] a\n\n- [x] b", '<ul data-type="taskList">\n<li data-type="taskItem" data-checked="false"><p>a</p></li>\n<li data-type="taskItem" data-checked="true"><p>b</p></li>\n</ul>'],
    ["a caret with no space before it is text", "The total is 2^1024", "<p>The total is 2^1024</p>"],
    ["a heading marker with no space before it is text", "## Title{#abcd12}", "<h2>Title{#abcd12}</h2>"],
    ["a heading that is only its marker", "## {#abcd12}", '<h2 data-block-id="abcd12"></h2>'],
    ["an escaped marker is text", "Para \\^abcd12\n\n\\^efgh34\n\n## T \\{#ijkl56}", "<p>Para ^abcd12</p><p>^efgh34</p><h2>T {#ijkl56}</h2>"],
    ["a marker in code is text", "a\n\n`^abcd12`\n\nb ` ^efgh34`", "<p>a</p><p><code>^abcd12</code></p><p>b <code> ^efgh34</code></p>"],
    ["escaped checkbox", "- \\[ ] a\n- \\[x] b", '<ul data-type="taskList">\n<li data-type="taskItem" data-checked="false"><p>a</p></li>\n<li data-type="taskItem" data-checked="true"><p>b</p></li>\n</ul>'],
  ])("%s", (_name, md, html) => expect(tight(markdownToHtml(md))).toBe(tight(html)));
});

describe("list items that open with a block", () => {
  it.each([
    ["code", "1. ```sh\n   npm i\n   ```\n2. ```sh\n   npm start\n   ```", "orderedList", "codeBlock"],
    ["a nested list", "-\n    -   nested", "bulletList", "bulletList"],
    ["a quote", "- > q\n- > r", "bulletList", "blockquote"],
    ["a picture", "- ![a](https://e.com/a.png)", "bulletList", "image"],
  ])("stay in their list: %s", (_name, md, list, block) => {
    const { json } = markdownToJson(md);
    expect(json.content).toHaveLength(1);
    expect(json.content![0]!.type).toBe(list);
    for (const item of json.content![0]!.content!) expect(item.content!.map((node) => node.type)).toEqual(["paragraph", block]);
    expect(throughPage(htmlToMarkdown(stateToHtml(jsonToYDocState(json))).md).json).toEqual(yDocStateToJson(jsonToYDocState(json)));
  });
});

const tight = (html: string) => html.replace(/>\s+</g, "><").trim();

describe("untrusted Markdown", () => {
  it.each([
    ["script element", "<script>alert(1)</script>\n\nok", "<p>ok</p>"],
    ["event handler", '<mark onclick="x()">m</mark>', "<p><mark>m</mark></p>"],
    ["javascript link", '<a href="javascript:alert(1)">x</a>', "<p><a>x</a></p>"],
    ["spaced javascript link", '<a href=" java\tscript:alert(1)">x</a>', "<p><a>x</a></p>"],
    ["data picture", '<img src="data:image/png;base64,AAAA" alt="alt">', "alt"],
    ["file picture", "![alt](file:///etc/passwd)", "<p>![alt](file:///etc/passwd)</p>"],
    ["style", "<style>p{}</style>", ""],
  ])("%s", (_name, md, html) => expect(markdownToHtml(md).trim()).toBe(html));

  it("keeps mailto, tel, http(s), relative and page links", () => {
    const html = markdownToHtml("[a](mailto:a@b.c) [b](tel:1) [c](https://x) [d](./e.md) [f](nuvel://doc/X)");
    expect(html.match(/href="/g)).toHaveLength(5);
  });
});

describe("export file", () => {
  const page = { title: "Plans", icon: "🚀", iconSymbol: null, createdAt: Date.UTC(2024, 0, 2, 3, 4, 5, 6), modifiedAt: Date.UTC(2024, 0, 3) };

  it.each([
    ["Q3: plans/ideas?", "Q3 plans ideas"],
    ["x".repeat(150), "x".repeat(120)],
    [" . . ", "Untitled"],
    ["a".repeat(119) + "😀 tail", "a".repeat(119)],
  ])("offers the file name of %j", (title, name) => expect(safeFileName(title)).toBe(name));

  it("writes the keys in order and reads back the same title and icon with no heading", () => {
    const state = markdownToYDocStateOf("Hello");
    const built = buildExport(page, state);
    expect(built.markdown).toBe(
      '---\nnuvel: 1\ntitle: Plans\nicon: 🚀\ncreated: 2024-01-02T03:04:05.006Z\nmodified: 2024-01-03T00:00:00.000Z\n---\nHello\n',
    );
    const parsed = parseMarkdownFile({ name: built.filename, text: built.markdown });
    expect(parsed).toMatchObject({ title: "Plans", icon: "🚀", isNuvel: true, body: "Hello\n" });
  });

  it("links stored pictures into the assets folder once each and leaves web pictures", () => {
    const json: JSONContent = {
      type: "doc",
      content: [
        { type: "image", attrs: { src: "attachments/D1/img-a.png", dataRel: "attachments/D1/img-a.png" } },
        { type: "image", attrs: { src: "attachments/D1/img-a.png", dataRel: "attachments/D1/img-a.png" } },
        { type: "image", attrs: { src: "https://example.com/x.png" } },
      ],
    };
    const built = buildExport({ ...page, title: "Q3: (plans)/ideas?" }, jsonToYDocState(json));
    expect(built.filename).toBe("Q3 (plans) ideas.md");
    expect(built.assets).toEqual([{ srcRel: "attachments/D1/img-a.png", destRel: "Q3 (plans) ideas assets/img-a.png", basename: "img-a.png" }]);
    expect(built.markdown).toContain("](./Q3%20%28plans%29%20ideas%20assets/img-a.png)");
    expect(built.markdown).toContain("](https://example.com/x.png)");
  });

  it("gives the clipboard labels for pictures, no front matter, and the slice marker", () => {
    const json: JSONContent = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Hi" }] }, { type: "image", attrs: { src: "attachments/D/x.png", title: " Cat " } }, { type: "image", attrs: { src: "https://e/x.png" } }] };
    const forms = clipboardForms(jsonToYDocState(json));
    expect(forms.markdown).toBe("Hi\n\n[Image: Cat]\n\n[Image]");
    expect(forms.html.startsWith('<p role="paragraph" dir="auto" data-pm-slice="0 0 []">') || forms.html.startsWith('<p role="paragraph" data-pm-slice="0 0 []"')).toBe(true);
  });
});

function markdownToYDocStateOf(md: string): Uint8Array {
  const { json, ext } = markdownToJson(md);
  return jsonToYDocState(json, ext);
}
