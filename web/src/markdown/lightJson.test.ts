// @vitest-environment happy-dom
// The element tree is read into the editor's JSON without the schema's reader; where it does so,
// the JSON must be what the reader makes of the same tree, and it must not give up on the shapes
// an ordinary note is made of.
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { schemaFor } from "./docState";
import { lightToJson } from "./lightJson";
import { LightElement, NotLight, readRendered } from "./lightTree";
import { markdownToLightInput } from "./toHtml";

const parser = SchemaParser.fromSchema(schemaFor());

function tree(md: string): LightElement {
  const input = markdownToLightInput(md);
  if (!(input instanceof LightElement)) throw new Error(`not read into the element tree: ${md}`);
  return input;
}

// Each is read by the walk itself, not handed back to the reader.
const NOTE_SHAPES: [string, string][] = [
  ["headings and every mark, nested, with links and escapes", "# T\n\n## **b** *i* ~~s~~ `c <x> & \"q\"` [l](https://e.com/a?b=1&c=2 \"t\") a&amp;b &lt;x&gt; &copy; ***x* y** [**x**](https://y) **a `b` c**"],
  ["links kept and dropped, page links", "[m](mailto:a@b.c) [j](javascript:alert(1)) [r](../rel.md) [p](nuvel://doc/01ABC) [d](data:text/plain,x) [f](ftp://host/x) after"],
  ["pictures alone, local, refused", "![w](https://a/b.png \"t\")\n\n![l](attachments/x/y.png)\n\n![bad](javascript:x)\n\n[![i](https://a/b.png)](https://c)"],
  ["ordered, loose and nested lists, a list in a quote", "3. a\n4. b\n\n- x\n\n- y\n  1) z\n\n> - q\n>   > r\n\n- a\n  - b\n- c\n  ```js\n  k\n  ```"],
  ["task items, nested, and checkboxes that make none", "- [ ] a\n- [x] b\n  - [ ] c\n\n- [ ] a\n- b\n\n* [x]\n\n- [y] c"],
  ["code with its language, indented code, rules", "```ts extra\nlet a = 1;\n\n  x\n```\n\n    indented\n\n---\n***"],
  ["tables with alignments, empty cells, a pipe and marks", "| a | b | c |\n|:--|:-:|--:|\n|  | \\| | `x` |\n| 2 | **b** |"],
  ["hard and soft breaks, leading and trailing spaces", "a  \nb\\\nc\n d \n\n  e  \n\na **b  \nc**\n\n**x** *y*  \n z"],
  ["callouts and block ids", "> [!TIP]\n> t ^abc123\n\n> [!nope] n\n\n# H {#abcdef}\n\n- a\n- b ^lst123\n\n> q\n^quo123"],
  ["right-to-left text with joiners, and emoji", "# سلام‌ها\n\nمی‌روم 😀 **پررنگ** 👩🏽‍💻"],
];

describe("the element tree read into JSON", () => {
  it.each(NOTE_SHAPES)("is what the schema's reader makes: %s", (_name, md) => {
    const input = tree(md);
    expect(lightToJson(input, parser)).toEqual(parser.parse(input as unknown as Node).toJSON());
  });

  // Trees the renderer seldom writes, where the reader's white space and filling rules decide.
  it.each([
    ["text after a closed paragraph in an item", "<ul><li><p>a</p> b</li></ul>"],
    ["runs of one mark set split by an element without a rule", "<p>x<a>y</a>z <strong>a </strong> b<br> c</p>"],
    ["empty containers the reader fills", "<table><tbody><tr><td></td><th> </th></tr></tbody></table><blockquote></blockquote><ul><li></li></ul>"],
  ])("is what the schema's reader makes of %s", (_name, html) => {
    const input = readRendered(html);
    expect(lightToJson(input, parser)).toEqual(parser.parse(input as unknown as Node).toJSON());
  });

  it("gives way to the reader where it would move content: a picture inside text, a block inside a paragraph", () => {
    expect(() => lightToJson(tree("text ![in](https://a/c.png) text"), parser)).toThrow(NotLight);
    expect(() => lightToJson(readRendered("<ul><ul><li>x</li></ul></ul>"), parser)).toThrow(NotLight);
    expect(() => lightToJson(readRendered("<li>x</li>"), parser)).toThrow(NotLight);
  });

  it("agrees with the reader on Markdown built from its own punctuation", { timeout: 60_000 }, () => {
    const piece = fc.constantFrom(
      "#", "*", "_", "`", "~", "-", "+", ">", "|", "[", "]", "(", ")", "!", "/", "\\", ":", "=", "1.", "```", "---", " ", "  ", "\n", "\n\n", "\t",
      "a", "word", "é", "😀", "سلام", "&amp;", "&", "\"", "{#abcdef}", "^abc123", "- [ ] ", "- [x] ", "> [!note]", "![p](https://x/y.png)", "[l](nuvel://doc/abc)",
      "[l](javascript:x)", "| a | b |\n|---|:-:|\n| 1 | 2 |\n", "2. ", "    code\n", "  \n", "\\\n",
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 50 }).map((parts) => parts.join("")), (md) => {
        let input: HTMLElement;
        try {
          input = markdownToLightInput(md);
        } catch {
          return;
        }
        if (!(input instanceof LightElement)) return;
        let json;
        try {
          json = lightToJson(input, parser);
        } catch (error) {
          if (error instanceof NotLight) return;
          throw error;
        }
        expect(json).toEqual(parser.parse(input as unknown as Node).toJSON());
      }),
      { seed: 20261217, numRuns: 1000 },
    );
  });
});
