// @vitest-environment happy-dom
// The element tree is read into the editor's JSON without the schema's DOM reader; where it does
// so the JSON must be the reader's own, and it must not give up on what ordinary notes hold.
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { markdownToJson, schemaFor } from "./docState";
import { lightToJson } from "./lightReader";
import { LightElement, NotLight } from "./lightTree";
import { asEditorInput, markdownToBody, markdownToLightInput } from "./toHtml";
import type { TableBlocks } from "./format";

const parser = SchemaParser.fromSchema(schemaFor());

function tree(md: string, blocks?: TableBlocks): LightElement {
  const input = markdownToLightInput(md, blocks);
  if (!(input instanceof LightElement)) throw new Error(`not read into the element tree: ${md}`);
  return input;
}
const byReader = (md: string, blocks?: TableBlocks) => parser.parse(tree(md, blocks) as unknown as Node).toJSON();
const throughDocument = (md: string) => parser.parse(asEditorInput(markdownToBody(md))).toJSON();

const ORDINARY: [string, string, TableBlocks?][] = [
  ["marks, nested and side by side, with links", "# T\n\n**b *bi*** *i* ~~s~~ `c <x> & \"q\"` [l **b**](https://e.com/a?b=1&c=2 \"t\") ***bi*** **`cb`**\n"],
  ["entities and escapes", "a&amp;b &lt;x&gt; &copy; &nbsp;x \\*n\\* &#1587; &unknown;"],
  ["nested lists, tight and loose, ordered from 3", "- a\n  - b\n    1. c\n- d\n\n3. x\n\n4. y\n   - z\n\n> - q\n>   > r"],
  ["tasks, nested and with marks", "- [ ] a **b**\n- [x] c\n  - [ ] d\n  - [X] e\n\n- \\[ ] escaped"],
  ["a table with alignments, marks, an empty cell and a pipe", "| a | **b** | c |\n|:--|:-:|--:|\n|  | \\| | `x` |\n| 2 |"],
  ["a table with its settings", "| a | b |\n|---|---|\n| 1 | 2 |\n^tbl123", { tbl123: { adaptiveWidth: true, stickyHeader: true, columnWidths: [120, 80] } }],
  ["code blocks: fenced with a language, empty, blank lines, indented", "```ts extra\nlet a = 1;\n\n  b\n```\n\n```\n```\n\n    indented\n\n~~~\n\n\n~~~"],
  ["pictures standing alone, one or more, web and local", "![w](https://a/b.png \"t\")\n\n![l](attachments/x/y.png) ![m](https://a/c.png)\n\n![](https://a/d.png)"],
  ["headings of every level and rules", "# 1\n## 2\n### 3\n#### 4\n##### 5\n###### 6\n\nSetext\n===\n\n---\n***"],
  ["hard and soft breaks, with marks around them", "a  \nb\\\nc\n d \n\n**x  \ny** z\n*p*\n*q*\n\n  e  "],
  ["right-to-left text and emoji", "# سلام‌ها\n\nمی‌روم 😀 **پررنگ** 👩🏽‍💻 x\n\n- עברית\n- 🇮🇷"],
  ["page links, beside other links and inside marks", "see [p](nuvel://doc/01ABC) and **[q](nuvel://doc/01DEF)** [r](nuvel://doc/unresolved)\n\n- [s](nuvel://doc/01XYZ)"],
  ["front matter left in the body", "---\ntitle: x\ncreated at: 2024-01-01\n---\n\nbody"],
  ["callouts and block ids", "> [!note]\n> body ^abc123\n\n> [!warning] x\n>\n> - l\n\n# H {#abcdef}"],
  ["an empty note and blank lines", "\n\n   \n"],
];

describe("the element tree read into the editor's JSON", () => {
  it.each(ORDINARY)("is the reader's own JSON, without giving up: %s", (_name, md, blocks) => {
    expect(lightToJson(tree(md, blocks), parser)).toEqual(byReader(md, blocks));
  });

  it("gives up where the reader would move content, and the result is still the reader's", () => {
    for (const md of ["text ![in](https://a/c.png) text", "- - ![p](https://a/b.png) x", "[![i](https://a/b.png)](https://c)"]) {
      expect(() => lightToJson(tree(md), parser), md).toThrow(NotLight);
      expect(markdownToJson(md).json, md).toEqual(throughDocument(md));
    }
  });

  it("agrees with the reader on notes built from every kind of block and mark", { timeout: 60_000 }, () => {
    const snippet = fc.constantFrom(
      "# ", "## ", "###### ", "**", "*", "_", "~~", "`", "\n", "\n\n", "  \n", "\\\n", " ", "\t", "word", "other", "é", "😀", "سلام", "&amp;", "&nbsp;", "&lt;",
      "- ", "1. ", "3) ", "   - ", "  ", "> ", "> [!tip]\n> ", "- [ ] ", "- [x] ", "```js\nlet a = 1;\n```\n", "```\n", "    code\n", "---\n", "===\n",
      "| a | b |\n|---|:-:|\n| 1 | **2** |\n", "|", "![p](https://x/y.png)", "![q](local/y.png \"t\")", "[l](https://e.com)", "[r](rel.md)", "[j](javascript:x)",
      "[d](nuvel://doc/01ABC)", "<https://auto.link>", " ^abc123", " {#abcdef}", "\\[", "]", "(", ")", "!",
    );
    fc.assert(
      fc.property(fc.array(snippet, { maxLength: 40 }).map((parts) => parts.join("")), (md) => {
        let input: unknown = null;
        try {
          input = markdownToLightInput(md);
        } catch (error) {
          if (!(error instanceof NotLight)) throw error;
        }
        if (input instanceof LightElement) {
          const expected = parser.parse(input as unknown as Node).toJSON();
          try {
            expect(lightToJson(input, parser)).toEqual(expected);
          } catch (error) {
            if (!(error instanceof NotLight)) throw error;
          }
        }
        expect(markdownToJson(md).json).toEqual(throughDocument(md));
      }),
      { seed: 20261217, numRuns: 1500 },
    );
  });
});
