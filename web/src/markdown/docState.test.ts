// @vitest-environment happy-dom
// A page's Yjs state is written straight from the editor's JSON; it must be what the editor's own
// binding makes a fresh document encode for the same document, byte for byte.
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import type { JSONContent } from "@tiptap/core";
import { Node as PmNode } from "@tiptap/pm/model";
import * as Y from "yjs";
import { prosemirrorToYXmlFragment } from "@tiptap/y-tiptap";
import { jsonToYDocState, markdownToJson, schemaFor, yDocStateToJson } from "./docState";
import { parseMarkdownFile } from "./format";
import { writeJsonState } from "./stateWriter";

/** What the editor's binding writes for `json` as a fresh document of client `client`. */
function bindingState(json: JSONContent, client: number): Uint8Array {
  const ydoc = new Y.Doc();
  ydoc.clientID = client;
  prosemirrorToYXmlFragment(PmNode.fromJSON(schemaFor(), json), ydoc.getXmlFragment("default"));
  return Y.encodeStateAsUpdate(ydoc);
}

function expectSameAsBinding(json: JSONContent): void {
  const client = 0x9e3779b9;
  const bound = bindingState(json, client);
  // Every mark of this schema excludes itself, so nothing here is left to the binding.
  expect(writeJsonState(json, schemaFor(), client)).toEqual(bound);
  expect(yDocStateToJson(jsonToYDocState(json))).toEqual(yDocStateToJson(bound));
}

const text = (value: string, marks?: JSONContent["marks"]): JSONContent => ({ type: "text", text: value, ...(marks ? { marks } : {}) });
const para = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", content });

const DOCUMENTS: [string, JSONContent][] = [
  [
    "marks, overlapping runs and links, in any order, with neighbouring runs to join",
    {
      type: "doc",
      content: [
        para(
          text("plain "),
          text("both", [{ type: "italic" }, { type: "bold" }]),
          text(" bold", [{ type: "bold" }]),
          text(" still bold", [{ type: "bold" }]),
          text("link", [{ type: "link", attrs: { href: "https://e.com" } }, { type: "code" }]),
          { type: "hardBreak" },
          text("after"),
        ),
      ],
    },
  ],
  [
    "right-to-left text and emoji in headings and quotes",
    {
      type: "doc",
      content: [
        { type: "heading", attrs: { level: 2, dir: "rtl" }, content: [text("سلام‌ها 😀")] },
        { type: "blockquote", content: [para(text("می‌روم 👩🏽‍💻", [{ type: "strike" }]))] },
      ],
    },
  ],
  [
    "a picture as the import leaves it after storing it, with attributes the schema does not know",
    {
      type: "doc",
      content: [
        { type: "image", attrs: { src: "attachments/a/img.png", dataRel: "attachments/a/img.png", alt: "cat", notInSchema: 1, localOnly: null } },
        para(),
      ],
    },
  ],
  [
    "attribute values of every kind: whole, fractional, negative and large numbers, lists, flags, text",
    {
      type: "doc",
      content: [
        { type: "image", attrs: { src: "a.png", w: 1200, h: 33.25, width: "50%", hash: "é😀" } },
        { type: "image", attrs: { src: "b.png", w: -7, h: 2 ** 40 + 0.1 } },
        {
          type: "table",
          attrs: { adaptiveWidth: true },
          content: [
            {
              type: "tableRow",
              content: [
                { type: "tableHeader", attrs: { colwidth: [120.5], colspan: 1 }, content: [para(text("a"))] },
                { type: "tableCell", attrs: { colwidth: [3e9], rowspan: 2 }, content: [para(text("b"))] },
              ],
            },
          ],
        },
        { type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [para(text("done"))] }] },
      ],
    },
  ],
  ["text longer than the writer's first buffer", { type: "doc", content: [para(text("a".repeat(70_000))), para(text("ب😀".repeat(3_000), [{ type: "bold" }]))] }],
];

describe("a page's state built from its JSON", () => {
  it.each(DOCUMENTS)("is what the binding writes: %s", (_name, json) => expectSameAsBinding(json));

  it("is what the binding writes for imported Markdown files of every kind", { timeout: 60_000 }, () => {
    const piece = fc.constantFrom(
      "# ", "## ", "###### ", "**", "*", "~~", "`", "==", "<u>u</u>", "\n", "\n\n", "  \n", "<br>", " ", "\t", "word", "other", "é", "😀", "👩🏽‍💻", "سلام", "می‌روم",
      "- ", "1. ", "   - ", "      1. ", "> ", "> [!tip]\n> ", "- [ ] ", "- [x] ", "  - [ ] ", "```js\nlet a = 1;\n```\n", "~~~\n<b>\n~~~\n",
      "| a | b |\n|---|:-:|\n| 1 | **2** |\n", "| ا | 😀 |\n|--|--|\n| `c` | [l](https://e.com) |\n", "![p](https://x/y.png)", '![cat](attachments/a/c.png "t")',
      "[l](https://e.com)", '[t](https://e.com "title")', "<https://auto.link>", "[d](nuvel://doc/01ABC)", " ^abc123", " {#abcdef}", "---\n", "<mark>m</mark>",
      "a\\\nb", "&amp; &lt;b&gt; &#x1F600; &nbsp; &copy;", "\\*not\\*",
    );
    const front = fc.constantFrom("", "---\ntitle: T\n---\n", "---\nnuvel: 1\ntitle: Mine\nicon: 😀\n---\n", "---\ntags: [a, b]\n---\n# Heading\n");
    const file = fc.tuple(front, fc.array(piece, { maxLength: 40 })).map(([head, parts]) => head + parts.join(""));
    fc.assert(
      fc.property(file, (text) => {
        const parsed = parseMarkdownFile({ name: "note.md", text });
        expectSameAsBinding(markdownToJson(parsed.body, parsed.blocks).json);
      }),
      { seed: 20261217, numRuns: 300 },
    );
  });

  it("refuses what the node reader refuses, with its error", () => {
    for (const json of [
      { type: "doc", content: [{ type: "nope" }] },
      { type: "doc", content: [para(text(""))] },
      { type: "doc", content: [para(text("x", [{ type: "nope" }]))] },
    ]) {
      expect(() => jsonToYDocState(json)).toThrow(RangeError);
    }
  });
});
