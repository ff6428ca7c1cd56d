// @vitest-environment happy-dom
// A page's Yjs state is built straight from the editor's JSON; it must hold what the editor's own
// binding writes for the same document, item for item, and read back the same.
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
  const written = writeJsonState(json, schemaFor(), client);
  const bound = bindingState(json, client);
  if (written) expect(written).toEqual(bound);
  const state = jsonToYDocState(json);
  expect(yDocStateToJson(state)).toEqual(yDocStateToJson(bound));
  expect(Y.decodeUpdate(state).ds.clients.size).toBe(0);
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
