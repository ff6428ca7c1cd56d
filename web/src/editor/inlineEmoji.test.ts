// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { headlessExtensions } from "./schema";
import { emojiRanges, emojiStyle, InlineEmoji, INLINE_EMOJI_CLASS } from "./inlineEmoji";

const makeEditor = (content: string) => new Editor({ extensions: [...headlessExtensions(), InlineEmoji], content });

let editor: Editor;
afterEach(() => editor?.destroy());

const drawn = () => Array.from(editor.view.dom.querySelectorAll(`.${INLINE_EMOJI_CLASS}`)).map((element) => element.textContent);

describe("emoji inside text", () => {
  it("decorates whole clusters only: flags, keycaps, joined families, presentation forms", () => {
    editor = makeEditor("<p>hi 🇫🇷 and 1️⃣ then 👨‍👩‍👧 and ❤️ but not ❤ nor 1 or #</p>");
    const ranges = emojiRanges(editor.state.doc.firstChild!, 1).map((range) => range.emoji);
    expect(ranges).toEqual(["🇫🇷", "1️⃣", "👨‍👩‍👧", "❤️"]);
    expect(drawn()).toEqual(["🇫🇷", "1️⃣", "👨‍👩‍👧", "❤️"]);
  });

  it("follows edits in the touched line and leaves the others as they were", () => {
    editor = makeEditor("<p>one 😀</p><p>two</p>");
    const first = editor.view.dom.querySelector(`.${INLINE_EMOJI_CLASS}`);
    editor.commands.insertContentAt(editor.state.doc.content.size - 1, " 🎉");
    expect(drawn()).toEqual(["😀", "🎉"]);
    expect(editor.view.dom.querySelector(`.${INLINE_EMOJI_CLASS}`)).toBe(first);
    editor.commands.setContent("<p>plain</p>");
    expect(drawn()).toEqual([]);
    // A page replaced whole, as when it is first drawn, is read again in one pass.
    editor.commands.setContent(`${"<p>line</p>".repeat(100)}<p>last 🎉</p>`);
    expect(drawn()).toEqual(["🎉"]);
  });

  it("paints the artwork, or the fallback picture as a mask in the text colour", () => {
    expect(emojiStyle({ kind: "svg", url: "/a.svg" })).toBe('background-image: url("/a.svg")');
    const fallback = emojiStyle({ kind: "fallback" });
    expect(fallback).toContain("background-color: currentColor");
    expect(fallback).toContain("mask-image: url(\"data:image/svg+xml,");
  });
});
