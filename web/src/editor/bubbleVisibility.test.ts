// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { hasVisibleContent } from "./bubbleVisibility";
import { makeEditor } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

describe("hasVisibleContent", () => {
  it.each([
    ["text", "<p>ab cd</p>", 1, 3, true],
    ["an empty selection", "<p>ab</p>", 2, 2, false],
    ["only spaces", "<p>ab   cd</p>", 3, 4, false],
    ["only a line break", "<p>a<br>b</p>", 2, 3, false],
    ["only a zero-width space", "<p>a\u200Bb</p>", 2, 3, false],
    ["one pill", `<p>a<a href="nuvel://doc/01HZX3K8V6Q9W2M4N5P7R8S9TA">Page</a>b</p>`, 2, 3, true],
    ["only code", "<pre><code>let x</code></pre>", 1, 4, false],
  ])("%s", (_name, html, from, to, expected) => {
    editor = makeEditor(html);
    editor.commands.setTextSelection({ from, to });
    expect(hasVisibleContent(editor.state)).toBe(expected);
  });
});
