// @vitest-environment happy-dom
// A page's Yjs state is built straight from the editor's JSON; it must hold what the editor's own
// binding writes for the same document, item for item, and read back the same.
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import type { JSONContent } from "@tiptap/core";
import { Node as PmNode } from "@tiptap/pm/model";
import * as Y from "yjs";
import { docToYDocState, jsonToYDocState, markdownToJson, schemaFor, yDocStateToJson } from "./docState";

/** The update's items without the random client id that differs between two documents. */
function items(state: Uint8Array): unknown {
  const { structs, ds } = Y.decodeUpdate(state);
  const plain = (value: unknown): unknown => {
    if (value instanceof Y.AbstractType) return { type: value.constructor.name, name: (value as Y.XmlElement).nodeName ?? null };
    if (Array.isArray(value)) return value.map(plain);
    if (value && typeof value === "object") {
      const out: Record<string, unknown> = {};
      for (const [key, inner] of Object.entries(value)) if (key !== "client" && key !== "doc") out[key] = plain(inner);
      return { kind: value.constructor.name, ...out };
    }
    return value;
  };
  return { structs: plain(structs), ds: plain(ds) };
}

function expectSameAsBinding(json: JSONContent): void {
  const direct = jsonToYDocState(json);
  const bound = docToYDocState(PmNode.fromJSON(schemaFor(), json));
  expect(items(direct)).toEqual(items(bound));
  expect(yDocStateToJson(direct)).toEqual(yDocStateToJson(bound));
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

  it("is what the binding writes for imported Markdown of every kind", { timeout: 60_000 }, () => {
    const piece = fc.constantFrom(
      "# ", "## ", "**", "*", "~~", "`", "\n", "\n\n", "  \n", " ", "word", "other", "é", "😀", "سلام", "- ", "1. ", "   - ", "> ", "> [!tip]\n> ",
      "- [ ] ", "- [x] ", "```js\nlet a = 1;\n```\n", "| a | b |\n|---|:-:|\n| 1 | **2** |\n", "![p](https://x/y.png)", "[l](https://e.com)",
      "[d](nuvel://doc/01ABC)", " ^abc123", " {#abcdef}", "---\n", "<mark>m</mark>", "a\\\nb",
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 40 }).map((parts) => parts.join("")), (md) => expectSameAsBinding(markdownToJson(md).json)),
      { seed: 20261217, numRuns: 200 },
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
