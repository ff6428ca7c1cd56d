// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { caretAt } from "../../../testEditor";
import { cleanUp, mountEditor } from "../testing/render";
import { InlineCodeGap, visualOrder } from "./inlineCodeGap";

afterEach(cleanUp);

const FA = "سلام";

describe("visualOrder", () => {
  it.each([
    ["left-to-right text keeps logical order", "ab cd", false, "ab cd"],
    ["a right-to-left paragraph reverses", "ابج", true, "جبا"],
    ["Latin inside a right-to-left paragraph stays readable", "اب cd", true, "cd با"],
    ["digits after Arabic read left to right", "اب 12", true, "12 با"],
    ["a Hebrew word inside Latin is reversed alone", "a שלום b", false, "a םולש b"],
  ])("%s", (_name, text, rtl, expected) => {
    const chars = [...text];
    expect(visualOrder(chars, rtl).map((index) => chars[index]).join("")).toBe(expected);
  });
});

const gaps = (editor: Editor) => [...editor.view.dom.querySelectorAll("code")].map((code) => `${code.textContent}:${code.querySelector("span")?.className ?? ""}`);

describe("InlineCodeGap", () => {
  it.each([
    ["code between two Latin letters gets both sides", "<p>a<code>x</code>b</p>", ["x:code-gap-left code-gap-right"]],
    ["spaces around the code give no gap", "<p>a <code>x</code> b</p>", ["x:"]],
    ["a letter on one side only", "<p>a<code>x</code> b</p>", ["x:code-gap-left"]],
    ["in a right-to-left line the Persian word before the code touches its right side", `<p>${FA}<code>x</code> ${FA}</p>`, ["x:code-gap-right"]],
    ["code in a code block is left alone", "<pre><code>a</code></pre>", ["a:"]],
    ["a line break ends the line the code touches", "<p>a<br><code>x</code>1</p>", ["x:code-gap-right"]],
    ["a right-to-left block of Latin letters is still read in its visual order", `<p dir="rtl">a<code>x</code> b</p>`, ["x:code-gap-left"]],
  ])("%s", (_name, html, expected) => {
    expect(gaps(mountEditor(html, [InlineCodeGap]))).toEqual(expected);
  });

  it("follows typing and mark changes in the touched block", () => {
    const editor = mountEditor("<p>a <code>x</code> b</p><p>c<code>y</code>d</p>", [InlineCodeGap]);
    caretAt(editor, "a ", 1, 1);
    editor.commands.deleteSelection();
    expect(gaps(editor)).toEqual(["x:code-gap-left", "y:code-gap-left code-gap-right"]);
    caretAt(editor, "cyd", 1, 1);
    editor.commands.unsetCode();
    expect(gaps(editor)).toEqual(["x:code-gap-left"]);
  });
});
