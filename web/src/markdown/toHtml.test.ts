// @vitest-environment happy-dom
// A converted note reaches the editor's reader directly; what the reader builds must be what it
// builds from the same HTML written out and read back (the path it replaced).
import { describe, expect, it } from "vitest";
import { htmlToJson, markdownToJson } from "./docState";
import { markdownToHtml } from "./toHtml";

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
