// @vitest-environment happy-dom
// Whatever the file's shape, every word of it reaches the page: nesting at any depth, and raw HTML
// that is left open.
import { describe, expect, it } from "vitest";
import type { JSONContent } from "@tiptap/core";
import { jsonToYDocState, markdownToJson, stateToHtml, yDocStateToJson } from "./docState";
import { htmlToMarkdown } from "./toMarkdown";
import { markdownPasteHtml } from "./pasteConvert";
import { markdownToHtml } from "./toHtml";

const textOf = (json: JSONContent): string => `${json.text ?? ""} ${(json.content ?? []).map(textOf).join(" ")}`;
const pageText = (md: string) => {
  const { json, ext } = markdownToJson(md);
  return textOf(yDocStateToJson(jsonToYDocState(json, ext)));
};
const wordsOf = (md: string) => md.match(/[a-z][a-z0-9]*\d/g) ?? [];
const missing = (md: string, text: string) => wordsOf(md).filter((word) => !new RegExp(`\\b${word}\\b`).test(text));

const quotes = (depth: number, word = "deep") => `${"> ".repeat(depth)}${word}${depth}\n`;
const bullets = (depth: number) => Array.from({ length: depth }, (_, level) => `${"  ".repeat(level)}- item${level}`).join("\n") + "\n";
const numbered = (depth: number) => Array.from({ length: depth }, (_, level) => `${"   ".repeat(level)}1. step${level}`).join("\n") + "\n";
const mixed = (depth: number) => Array.from({ length: depth }, (_, level) => `${"> ".repeat(level)}- mix${level}`).join("\n") + "\n";
const replies = (depth: number) => Array.from({ length: depth }, (_, level) => `${">".repeat(level + 1)} reply${level}`).join("\n") + "\n";

describe("nesting at any depth keeps every word", () => {
  it.each([
    ["quotes 300 deep", quotes(300)],
    ["quotes 5000 deep", quotes(5000)],
    ["bullets 300 deep", bullets(300)],
    ["numbered steps 300 deep", numbered(300)],
    ["lists inside quotes 300 deep", mixed(300)],
    ["a reply chain 300 deep", replies(300)],
  ])("%s, and the text after it", (_name, nested) => {
    const md = `before1\n\n${nested}\nafter1 and more2\n\n# heading3\n`;
    expect(missing(md, pageText(md))).toEqual([]);
  });

  it("a pasted deep list keeps every word too", () => {
    const md = `${bullets(300)}\nafter1`;
    expect(missing(md, markdownPasteHtml(md, "blocks"))).toEqual([]);
  });

  it("keeps the structure that fits", () => {
    const html = markdownToHtml(quotes(3));
    expect(html.match(/<blockquote>/g)).toHaveLength(3);
  });

  it("a large file of deep blocks", { timeout: 60_000 }, () => {
    const md = Array.from({ length: 12 }, (_, block) => [quotes(400, `q${block}x`), bullets(300).replace(/item/g, `b${block}i`), `para${block}`].join("\n")).join("\n");
    expect(md.length).toBeGreaterThan(1_000_000);
    expect(missing(md, pageText(md))).toEqual([]);
  });
});

describe("raw HTML that is dropped takes nothing else with it", () => {
  it.each([
    ["a style block never closed", "keep1\n\n<style>\nbody { color: red }\n\nafter2 *em3*\n\n- list4\n"],
    ["a script block never closed", "<script>\nrun()\n\nafter2\n"],
    ["a text area never closed", "<textarea>\nold1\n\nafter2\n"],
    ["a style inside a paragraph", "keep1 <style> kept2\n\nafter3\n"],
    ["a math block holding a style", "<math>\n<style>\n\nafter1 *em2*\n"],
    ["a math element holding a style, inline", "keep1 <math><style> kept2\n\nafter3\n"],
    ["a video around Markdown", "<video controls>\n\nshown1\n\n</video>\n\nafter2\n"],
    ["a form left open", "<form>\n\nfield1\n\nafter2\n"],
    ["a comment never closed", "keep1\n\n<!-- note2\n\nafter3\n"],
    ["an svg left open inside a paragraph", "keep1 <svg> kept2\n\nafter3\n"],
    // Every kind of raw HTML block the parser knows that ends only at its own closing text.
    ["a processing instruction never closed", "keep1\n\n<?php echo $a2;\n\nafter3 *em4*\n\n- list5\n"],
    ["CDATA never closed", "<![CDATA[ data1\nmore2\n\nafter3\n"],
    ["a declaration never closed", "<!DOCTYPE html1\n\nafter2\n\n# heading3\n"],
    ["a pre block never closed", "<pre>\npre1\n\nafter2\n"],
    ["a comment never closed after a tag", "<div>\n<!-- note1\n</div>\n\nafter2\n"],
    ["a processing instruction inside an HTML block", "<div>\n<?php x1 ?> shown2\n</div>\n\nafter3\n"],
    ["a declaration inside an HTML block", "<div>\n<!ENTITY e1> shown2\n</div>\n\nafter3\n"],
    ["an end tag without a name", "<div>\n</ x1> shown2\n</div>\n\nafter3\n"],
    ["a tag never finished", '<div class="x1\n\nafter2\n\n<a href="y">link3</a>\n'],
    ["markup inside a paragraph", "keep1 <?php echo2 ?> and <![CDATA[ data3 ]]> and <!DOCTYPE x4> end5\n"],
  ])("%s", (_name, md) => {
    expect(missing(md, pageText(md))).toEqual([]);
    expect(missing(md, markdownPasteHtml(md, "blocks").replace(/<[^>]*>/g, " "))).toEqual([]);
  });

  it("keeps a closed processing instruction, declaration or CDATA block as written", () => {
    const md = "<?php\necho $total1;\n?>\n\n<!DOCTYPE html>\n\n<![CDATA[ a < b ]]>\n\nafter2";
    const { json } = markdownToJson(md);
    expect(json.content!.map((node) => [node.type, node.attrs?.preserved ?? null, node.content?.[0]?.text])).toEqual([
      ["codeBlock", "html", "<?php\necho $total1;\n?>"],
      ["codeBlock", "html", "<!DOCTYPE html>"],
      ["codeBlock", "html", "<![CDATA[ a < b ]]>"],
      ["paragraph", null, "after2"],
    ]);
    expect(htmlToMarkdown(stateToHtml(jsonToYDocState(json))).md).toBe(md);
  });

  it.each([
    ["a closed style block", "<style>\nhidden1 { }\n</style>\n\nafter2\n", ["hidden1"]],
    ["a closed script inside a paragraph", "keep1 <script>hidden2()</script> kept3\n", ["hidden2"]],
    ["a closed math block", "<math><mi>hidden1</mi></math>\n\nafter2\n", ["hidden1"]],
  ])("%s is still dropped whole", (_name, md, dropped) => {
    const text = pageText(md);
    expect(missing(md, text)).toEqual(dropped);
  });
});
