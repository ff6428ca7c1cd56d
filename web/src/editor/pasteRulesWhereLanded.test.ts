// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { makeEditor, caretAt } from "./testEditor";
import { runPasteRules } from "./pasteRulesWhereLanded";

describe("paste rules where the paste landed", () => {
  it.each([
    // The pasted text repeats the paragraph it lands in: the documents' comparison cannot place it.
    ["a paste that repeats its paragraph", "<p>**bold** rest</p>", "**bold** rest", 0, "**bold** ", "bold|bold + | **bold** rest"],
    ["a paste the comparison places", "<p>rest</p>", "rest", 0, "**bold** ", "bold|bold + | rest"],
    ["a paste of plain text", "<p>aa</p>", "aa", 1, "a", "|aaa"],
  ])("%s gets its rules once", (_name, html, anchor, offset, pasted, expected) => {
    const editor = makeEditor(html);
    caretAt(editor, anchor, offset);
    editor.view.pasteText(pasted);
    // Each text run of the paragraph as its marks and its text.
    const shown: string[] = [];
    editor.state.doc.firstChild!.forEach((child) => shown.push(`${child.marks.map((mark) => mark.type.name).join(",")}|${child.text}`));
    expect(shown.join(" + ")).toBe(expected);
  });

  it("leaves code and code-marked text as it is", () => {
    const editor = makeEditor("<p><code>**c**</code> **b**</p><pre><code>**d**</code></pre>");
    const tr = runPasteRules(editor, editor.state, { from: 0, to: editor.state.doc.content.size }, null)!;
    editor.view.dispatch(tr);
    expect(editor.getHTML().replaceAll(' dir="auto"', "")).toBe('<p role="paragraph"><code>**c**</code> <strong>b</strong></p><pre><code>**d**</code></pre><p role="paragraph"></p>');
  });
});
