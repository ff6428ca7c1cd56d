// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { generateJSON } from "@tiptap/core";
import { buildEditorExtensions } from "../editor/schema";
import { NuvelImage } from "../pictures/node";
import { treatWebHtml } from "./webHtml";

const extensions = buildEditorExtensions({ pictureNode: NuvelImage });
const languageAfterPaste = (html: string) => {
  const doc = generateJSON(treatWebHtml(html).html, extensions) as { content: { type: string; attrs?: { language?: string } }[] };
  return doc.content.find((node) => node.type === "codeBlock")?.attrs?.language ?? null;
};

describe("code blocks pasted from web pages keep their language", () => {
  it.each([
    ["the code's own class", '<pre><code class="language-rust">fn main() {}</code></pre>', "rust"],
    ["a class on the block", '<pre class="language-python"><code>print(1)</code></pre>', "python"],
    ["a short prefix", '<pre><code class="hljs lang-go">package main</code></pre>', "go"],
    ["a data attribute", '<pre data-language="TypeScript"><code>let a = 1</code></pre>', "typescript"],
    ["the wrapper of a highlighted block", '<div class="highlight highlight-source-js"><pre>let a = 1</pre></div>', "js"],
    ["a brush setting", '<pre class="brush: ruby;">puts 1</pre>', "ruby"],
    ["no hint", "<pre><code>plain</code></pre>", null],
    ["a hint that is not a name", '<pre data-language="a b <c>"><code>x</code></pre>', null],
  ])("%s", (_case, html, language) => {
    expect(languageAfterPaste(html)).toBe(language);
  });
});

describe("code blocks pasted from web pages keep their lines", () => {
  const codeAfterPaste = (html: string) => {
    const doc = generateJSON(treatWebHtml(html).html, extensions) as { content: { type: string; attrs?: { language?: string }; content?: { text: string }[] }[] };
    const block = doc.content.find((node) => node.type === "codeBlock");
    return [block?.attrs?.language ?? null, (block?.content ?? []).map((node) => node.text).join("")];
  };
  it.each([
    ["lines ended by breaks", '<pre class="language-js">let a = 1;<br>let b = 2;<br><br>a + b</pre>', "let a = 1;\nlet b = 2;\n\na + b"],
    ["a line per element", '<div class="highlight-source-py"><pre><div>if a:</div><div>    b()</div></pre></div>', "if a:\n    b()"],
    ["lines in the text itself", '<pre data-lang="sh"><span>ls</span>\n<span>cd ..</span></pre>', "ls\ncd .."],
  ])("%s", (_case, html, text) => {
    expect(codeAfterPaste(html)[1]).toBe(text);
  });
});

describe("inline pictures in pasted HTML", () => {
  const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  it("become files to store instead of vanishing, and unreadable ones are counted", () => {
    const treated = treatWebHtml(`<p>before</p><img src="data:image/png;base64,${PNG}"><img src="data:image/png;base64,%%%"><img src="https://example.test/a.png">`);
    expect(treated.pictures.map((file) => [file.name, file.type, file.size])).toEqual([["pasted-1.png", "image/png", 70]]);
    expect(treated.unreadable).toBe(1);
    expect(treated.html).not.toContain("data:");
    expect(treated.html).toContain("https://example.test/a.png");
  });
});
