// @vitest-environment happy-dom
// A converted note reaches the editor's reader directly; what the reader builds must be what it
// builds from the same HTML written out and read back (the path it replaced). Text without raw HTML
// is read without a document at all, and must come out the same as through one.
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { htmlToJson, markdownToJson, schemaFor } from "./docState";
import { LightElement, LightText, NotLight } from "./lightTree";
import { readRendered } from "./renderedTestKit";
import { asEditorInput, markdownToBody, markdownToHtml, markdownToLightInput, markdownTokens, renderedTree } from "./toHtml";
import type { TableBlocks } from "./format";

const CASES: [string, string][] = [
  ["task lists, nested", "- [ ] a\n- [x] b\n  - [ ] c"],
  ["a task item holding a code block (a block inside its paragraph)", "- [ ] a\n\n  ```\n  code\n  ```"],
  ["a task item holding raw block HTML", "- [ ] <div>block</div>"],
  ["a task item holding a quote", "- [ ] a\n\n  > quote"],
  ["callouts with and without text after the marker", "> [!note]\n> body\n\n> [!warning] x\n>\n> - l"],
  ["block ids on headings, text and pictures", "# H {#abcdef}\n\ntext ^blk123\n\n![p](https://x/y.png)\n^pic123"],
  ["a table with its id", "| a | b |\n|---|:-:|\n| 1 | 2 |\n\n^tbl123"],
  ["linked pictures alone in a paragraph", "[![i](https://a/b.png)](https://c) ![j](https://a/c.png)"],
  ["placeholders", "<!-- nuvel:placeholder:Some **text** -->"],
  ["raw HTML, dropped and kept", "<script>x</script>\n\n<details><summary>s</summary>d</details>\n\n<img src=javascript:x onerror=y>"],
  ["a paragraph written around a table", "<p>a<table><tr><td>x</td></tr></table></p>"],
  ["line breaks, blank runs and indented code", "a  \nb\n\n\n\npara\n\n\ttab code\n\n<pre>\n\nfoo</pre>"],
];

describe("the direct path to the editor's reader", () => {
  it.each(CASES)("gives the same document: %s", (_name, md) => {
    expect(markdownToJson(md).json).toEqual(htmlToJson(markdownToHtml(md)));
  });
});

const parser = SchemaParser.fromSchema(schemaFor());
const throughTree = (md: string, blocks?: TableBlocks) => parser.parse(markdownToLightInput(md, blocks)).toJSON();
const throughDocument = (md: string, blocks?: TableBlocks) => parser.parse(asEditorInput(markdownToBody(md, blocks))).toJSON();

const WITHOUT_HTML: [string, string, TableBlocks?][] = [
  ["marks, links, code and escapes", "# T\n\n**b** *i* ~~s~~ `c <x> & \"q\"` [l](https://e.com/a?b=1&c=2 \"t\") a&amp;b &lt;x&gt; &copy;\n"],
  ["links the program keeps and drops, and page links", "[m](mailto:a@b.c) [j](javascript:alert(1)) [r](../rel.md) [p](nuvel://doc/01ABC) [d](data:text/plain,x)"],
  ["pictures: web, local, refused and inside text", "![w](https://a/b.png \"t\")\n\n![l](attachments/x/y.png)\n\n![bad](javascript:x)\n\ntext ![in](https://a/c.png) text"],
  ["ordered lists, loose lists and a list in a quote", "3. a\n4. b\n\n- x\n\n- y\n  1) z\n\n> - q\n>   > r"],
  ["tight items with text before a nested block", "- a\n  - b\n- c\n  ```js\n  k\n  ```"],
  ["a fence with its language, indented code and rules", "```ts extra\nlet a = 1;\n\n```\n\n    indented\n\n---\n***"],
  ["a table with alignments, an empty cell and a pipe", "| a | b | c |\n|:--|:-:|--:|\n|  | \\| | `x` |\n| 2 |"],
  ["a table with its settings", "| a | b |\n|---|---|\n| 1 | 2 |\n^tbl123", { tbl123: { adaptiveWidth: true, stickyHeader: true, columnWidths: [120, 80.4] } }],
  ["hard and soft breaks with trailing spaces", "a  \nb\\\nc\n d \n\n  e  "],
  ["checkboxes that make no task list", "- [ ] a\n- b\n\n* [x]\n\n- [y] c"],
  ["callout types known and unknown, and ids in a callout", "> [!TIP]\n> t ^abc123\n\n> [!nope] n"],
  ["block id markers on lists, quotes and code", "- a\n- b ^lst123\n\n> q\n^quo123\n\n```\nc ^notid1\n```\n^cod123"],
  ["list items opening with code, a list, a quote, a heading or a picture", "1. ```sh\n   a\n   ```\n2. - n\n\n- > q\n- # h\n- ![p](https://a/b.png)"],
  ["text in Persian with joiners, and an emoji", "# سلام‌ها\n\nمی‌روم 😀 **پررنگ**"],
];

describe("reading without a document", () => {
  it.each(WITHOUT_HTML)("builds what the document path builds: %s", (_name, md, blocks) => {
    expect(throughTree(md, blocks)).toEqual(throughDocument(md, blocks));
  });

  it("gives way to the document path for raw HTML, a placeholder or an entity it cannot read", () => {
    for (const md of ["a <b>b</b>", "<div>x</div>", "<!-- nuvel:placeholder:hint -->", "x <!-- c --> y"]) {
      expect(() => markdownToLightInput(md), md).toThrow(NotLight);
      expect(markdownToJson(md).json, md).toEqual(htmlToJson(markdownToHtml(md)));
    }
    expect(() => readRendered("<p>a &nbsp; b</p>")).toThrow(NotLight);
    expect(() => readRendered("<p><div>x</div></p>")).toThrow(NotLight);
    expect(() => readRendered("<p>open")).toThrow(NotLight);
  });

  it("agrees with the document path on Markdown built from its own punctuation", () => {
    const piece = fc.constantFrom(
      "#", "*", "_", "`", "~", "-", "+", ">", "|", "[", "]", "(", ")", "!", "/", "\\", ":", "=", "1.", "```", "---", " ", "  ", "\n", "\n\n", "\t",
      "a", "word", "é", "😀", "&amp;", "&", "\"", "{#abcdef}", "^abc123", "- [ ] ", "- [x] ", "> [!note]", "![p](https://x/y.png)", "[l](nuvel://doc/abc)",
      "[l](javascript:x)", "| a | b |\n|---|:-:|\n| 1 | 2 |\n", "2. ", "    code\n",
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 50 }).map((parts) => parts.join("")), (md) => {
        expect(throughTree(md)).toEqual(throughDocument(md));
      }),
      { seed: 20261216, numRuns: 300 },
    );
  });
});

describe("the element tree built from the parser's tokens", () => {
  const shape = (node: LightElement): string => {
    let out = `<${node.localName}${node.attributes.map(({ name, value }) => ` ${name}=${JSON.stringify(value)}`).join("")}>`;
    for (let child = node.firstChild; child; child = child.nextSibling) out += child instanceof LightText ? JSON.stringify(child.data) : shape(child as LightElement);
    return `${out}</${node.localName}>`;
  };
  const built = (md: string): string => {
    const { tokens, env } = markdownTokens(md);
    try {
      return shape(renderedTree(tokens, env));
    } catch (error) {
      if (error instanceof NotLight) return "gives way";
      throw error;
    }
  };
  const read = (md: string): string => {
    try {
      return shape(readRendered(markdownTokens(md).html()));
    } catch (error) {
      if (error instanceof NotLight) return "gives way";
      throw error;
    }
  };

  const cases: [string, string][] = [...WITHOUT_HTML.map(([name, md]): [string, string] => [name, md]), ["raw HTML", "a <b>b</b>\n\n<div>x</div>"], ["a picture's text from its marks", "![a **b** `c`\nd](https://x/y.png)"]];
  it.each(cases)(
    "is what the renderer's HTML reads into: %s",
    (_name, md) => expect(built(md)).toBe(read(md)),
  );

  it("agrees with the HTML on Markdown built from its own punctuation", { timeout: 60_000 }, () => {
    const piece = fc.constantFrom(
      "#", "*", "_", "`", "~", "-", "+", ">", "|", "[", "]", "(", ")", "!", "/", "\\", ":", "=", "1.", "```", "---", " ", "  ", "\n", "\n\n", "\t",
      "a", "word", "é", "😀", "&amp;", "&", "\"", "<", "'", "{#abcdef}", "^abc123", "- [ ] ", "> [!note]", "![p](https://x/y.png \"t\")", "[l](nuvel://doc/abc)",
      "| a | b |\n|---|:-:|\n| 1 | 2 |\n", "2. ", "    code\n", "```js x\n", "  \n", "\\\n",
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 50 }).map((parts) => parts.join("")), (md) => {
        expect(built(md)).toBe(read(md));
      }),
      { seed: 20261217, numRuns: 1000 },
    );
  });
});

describe("the element tree's selectors", () => {
  const HTML = '<ul data-type="taskList"><li data-type="taskItem"><p>a <img src="data:x"><img src="https://p"></p></li></ul><table><thead><tr><th>h</th></tr></thead></table><p><a href="x">l</a><a>m</a></p>';
  const SELECTORS = [
    "p", "td, th", "ul[data-type=\"taskList\"]", "li[data-type='taskItem']", "a[href]", "img[src]:not([src^='data:'])", "table tr > th", "ul p",
    "p > :is(ul, table, p)", "li > p > img", "*", "[href]", "div",
  ];
  const shape = (elements: ArrayLike<{ tagName: string; textContent: string | null }>) => Array.from(elements, (element) => `${element.tagName}:${element.textContent}`);

  it.each(SELECTORS)("finds what the document finds: %s", (selector) => {
    const document = new DOMParser().parseFromString(`<body>${HTML}</body>`, "text/html").body;
    expect(shape(readRendered(HTML).querySelectorAll(selector))).toEqual(shape(document.querySelectorAll(selector)));
  });

  it("refuses a selector it does not understand rather than guess", () => {
    expect(() => readRendered("<p>x</p>").querySelectorAll("p:first-child")).toThrow(NotLight);
  });
});
