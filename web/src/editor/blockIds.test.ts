// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { ALPHABET, ensureBlockId, generateBlockId, ID_LENGTH } from "./blockIds";
import { headlessExtensions } from "./schema";

const page = () =>
  new Editor({
    extensions: headlessExtensions(),
    content: { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "one" }] }, { type: "heading", attrs: { level: 2, blockId: "abc123" }, content: [{ type: "text", text: "two" }] }] },
  });

describe("block ids", () => {
  it("draws six characters of the alphabet, never one already in the page", () => {
    const id = generateBlockId(new Set());
    expect(id).toHaveLength(ID_LENGTH);
    expect([...id].every((char) => ALPHABET.includes(char))).toBe(true);
    const taken = new Set(Array.from({ length: 50 }, () => generateBlockId()));
    expect(taken.has(generateBlockId(taken))).toBe(false);
  });

  it("keeps an existing id without changing the document, and gives two blocks different ids", () => {
    const editor = page();
    const before = editor.state.doc;
    expect(ensureBlockId(editor, 6)).toBe("abc123");
    expect(editor.state.doc).toBe(before);
    const first = ensureBlockId(editor, 1);
    expect(first).toMatch(/^[0-9a-z]{6}$/);
    expect(first).not.toBe("abc123");
    expect(editor.state.doc.child(0).attrs.blockId).toBe(first);
    editor.destroy();
  });
});
