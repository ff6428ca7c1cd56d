// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { elementFromString } from "@tiptap/core";
import { DOMParser as SchemaParser } from "@tiptap/pm/model";
import { schemaFor } from "./docState";
import { markdownPasteHtml } from "./pasteConvert";
import { lightPasteHtml, lightPasteJson } from "./pasteOffThread";
import { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { buildEditorExtensions } from "../editor/schema";
import { editorPaste, setPasteSurroundings } from "./pasteExtension";
import { landsAsBlocks, pasteOwnBlocks, pasteOwnHtml } from "./paste";
// @ts-expect-error the benchmark's generator is plain JavaScript
import { pasteMarkdown } from "../../../bench/lib/markdownDoc.js";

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
    expect(lightPasteJson(markdown)).toBeNull();
  });
});

// Where a paste lands: the page's text before it and the selection, by offsets into that text.
const PLACES: [string, string, number, number][] = [
  ["an empty page", "<p></p>", 1, 1],
  ["the middle of a paragraph", "<p>hello world</p>", 6, 6],
  ["a selection in a heading", "<h2>a heading here</h2><p>after</p>", 3, 9],
  ["the end of the last paragraph", "<p>first</p><p>last</p>", 12, 12],
];
const MORE: [string, string][] = [
  ["a paragraph alone", "just **one** paragraph ".repeat(3)],
  ["a list first and a paragraph last", "- a\n- b\n\nthe end"],
  ["code in several languages", "```JS\nlet a;\n```\n\n```c++\nint b;\n```\n\n```weird/lang\nx\n```"],
  ["a table first", "| a | b |\n| - | - |\n| 1 | 2 |\n\nafter"],
  ["text with carriage returns", "# Title\r\n\r\n- one\r\n- two\r\n"],
];

describe("long pastes landed from the editor's JSON", () => {
  setPasteSurroundings({ workspaceDir: () => null, remotePictures: () => ({ resume() {}, dispose() {} }) });
  const editor = new Editor({ extensions: [...buildEditorExtensions({}), editorPaste("01HPAGE000000000000000000A")] });
  const landed = (start: string, from: number, to: number, land: () => void) => {
    editor.commands.setContent(start);
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
    land();
    return { doc: editor.state.doc.toJSON(), selection: editor.state.selection.toJSON() };
  };
  const cases = [...SAME, ...MORE, ...["mixed", "tables", "tasks"].map((kind): [string, string] => [`generated ${kind}`, pasteMarkdown(kind, 2500)])];

  it.each(PLACES)("land at %s as their HTML does", (_name, start, from, to) => {
    for (const [, markdown] of cases) {
      const html = lightPasteHtml(markdown)!;
      const json = lightPasteJson(markdown)!;
      expect(json).not.toBeNull();
      const state = landed(start, from, to, () => {
        expect(landsAsBlocks(editor.state)).toBe(true);
        pasteOwnBlocks(editor.view, json);
      });
      expect(state).toEqual(landed(start, from, to, () => pasteOwnHtml(editor.view, html)));
    }
  });

  it("are not taken inside a list, where the reading places blocks by what is around them", () => {
    editor.commands.setContent("<ul><li><p>item</p></li></ul>");
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 4)));
    expect(landsAsBlocks(editor.state)).toBe(false);
  });
});
