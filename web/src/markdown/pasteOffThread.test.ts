// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { elementFromString } from "@tiptap/core";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { schemaFor } from "./docState";
import { markdownPasteHtml } from "./pasteConvert";
import { lightPasteHtml } from "./pasteOffThread";

const read = (html: string) => SchemaParser.fromSchema(schemaFor()).parse(elementFromString(html)).toJSON();

// Each reads as the same page through the worker's HTML as through the page's converter.
const SAME: [string, string][] = [
  ["text and addresses that read as entities unless escaped", "Code `&lt;b&gt;`, text &amp;copy; and a [link](https://example.com/?a=1&amp;copy=2)."],
  ["headings and marks", "# Title\n\nSome **bold**, *emphasis*, ~~struck~~, `code` and a [link](https://example.com).\n\n## Next {#abc123}"],
  ["lists, nested and numbered", "- one\n- two\n  - nested\n- three\n\n3. three\n4. four"],
  ["task lists, loose and nested", "- [ ] to do\n- [x] done\n  - [ ] under it\n\n- [ ] after a blank line"],
  ["a table with alignment and escapes", "| a | b |\n| :-- | --: |\n| x < y & z | `|` |\n| \"quoted\" | *em* |"],
  ["code with markup inside", "```js\nconst a = \"<b>\" && 1;\n```\n\n    indented <i>code</i>"],
  ["quotes and callouts", "> a quote\n> on two lines\n\n> [!NOTE]\n> a note"],
  ["right-to-left text and breaks", "این یک متن است  \nبا شکستن خط\n\n---\n\nend"],
  ["front matter and a block id", "---\ntitle: x\n---\nA paragraph ^abc123"],
];

describe("long pastes converted off the page's thread", () => {
  it.each(SAME)("reads %s as the page's converter does", (_name, markdown) => {
    const html = lightPasteHtml(markdown);
    expect(html).not.toBeNull();
    expect(read(html!)).toEqual(read(markdownPasteHtml(markdown, "blocks")));
  });

  it.each([
    ["a picture", "Text\n\n![alt](https://example.com/a.png)"],
    ["raw HTML", "<div>raw</div>\n\ntext"],
  ])("leaves %s to the page's converter", (_name, markdown) => {
    expect(lightPasteHtml(markdown)).toBeNull();
  });
});
