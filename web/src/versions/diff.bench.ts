// The version comparison of a long page, against the walk over its blocks it cannot avoid.
// Run: cd web && npx vitest bench --run src/versions/
import { bench, describe } from "vitest";
import { getSchema, type JSONContent } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import { diffVersions, extractBlocks } from "./diff";

const schema = getSchema([StarterKit]);
const WORDS = "the plan for the week starts on monday with a long walk and ends with tea".split(" ");
const sentence = (seed: number) => Array.from({ length: 24 }, (_, index) => WORDS[(seed * 7 + index * 3) % WORDS.length]).join(" ");
const page = (blocks: number, changeEvery: number) =>
  schema.nodeFromJSON({
    type: "doc",
    content: Array.from({ length: blocks }, (_, index): JSONContent => ({
      type: "paragraph",
      content: [{ type: "text", text: changeEvery && index % changeEvery === 0 ? `${sentence(index)} edited` : sentence(index) }],
    })),
  });

// 500 paragraphs, one in ten changed by a word.
const before = page(500, 0);
const after = page(500, 10);

describe("version diff of 500 paragraphs", () => {
  bench("walk both documents (baseline)", () => {
    extractBlocks(before);
    extractBlocks(after);
  });
  bench("diffVersions", () => {
    diffVersions(before, after);
  });
});
