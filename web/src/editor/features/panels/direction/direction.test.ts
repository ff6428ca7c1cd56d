// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import type { Decoration } from "@tiptap/pm/view";
import { createFakeBackend } from "../../../../shell/fakeBackend";
import { caretAt, press } from "../../../testEditor";
import { cleanUp, mountEditor } from "../testing/render";
import { classifyItemsInCopy, CodeBlockDirection, codeReadsRightToLeft } from "./codeBlockDirection";
import { directionDecorations, EmptyLineDirection, emptyLineDirectionKey } from "./emptyLineDirection";
import { followKeyboardLanguage, keyboardDirection, onKeyboardDirection, setKeyboardDirection } from "./keyboardDirection";
import { readDirection, readText } from "./readText";

afterEach(() => {
  cleanUp();
  setKeyboardDirection("unknown");
});

const FA = "سلام دنیا";
const HE = "שלום";

describe("readText and readDirection", () => {
  it.each([
    ["7", "ltr-digit"], ["\u06F7", "rtl-digit"], ["\u0667", "rtl-digit"], ["ب", "rtl"], ["\u200F", "rtl"], ["\u{10900}", "rtl"],
    [".", "none"], ["\u064B", "none"], ["\u{1F600}", "none"], ["a", "ltr"], ["\u00E9", "ltr"], ["\u4E2D", "ltr"],
  ])("%s is %s", (char, expected) => {
    expect(readText(char.codePointAt(0)!)).toBe(expected);
  });

  it.each([
    ["... 12 سلام", { kind: "letters", direction: "rtl" }],
    ["(12) ۳", { kind: "digits", direction: "ltr" }],
    ["۱۲۳", { kind: "digits", direction: "rtl" }],
    [" !? ", { kind: "none" }],
  ])("%s", (text, expected) => {
    expect(readDirection(text)).toEqual(expected);
  });
});

/** Each text block as text plus M (marked right to left) and B (borrowed direction); containers add their classes. */
function shape(editor: Editor): string[] {
  const out: string[] = [];
  for (const element of editor.view.dom.querySelectorAll<HTMLElement>("p, h1, h2, h3, pre, li, blockquote")) {
    const tags = [...element.classList].filter((name) => name.startsWith("nuvel-") && name !== "nuvel-heading").map((name) => name.replace("nuvel-", ""));
    const marked = element.matches("p, h1, h2, h3") && element.firstElementChild?.classList.contains("nuvel-direction-mark");
    const text = element.matches("li, blockquote") ? element.tagName.toLowerCase() : element.textContent!.replace("\u200F", "");
    out.push([text, ...[marked ? "M" : "", ...tags].filter(Boolean)].join(" "));
  }
  return out;
}

const make = (html: string) => mountEditor(html, [EmptyLineDirection, CodeBlockDirection]);
const focus = (editor: Editor) => editor.view.dispatch(editor.state.tr.setMeta(emptyLineDirectionKey, { focused: true }));

describe("EmptyLineDirection", () => {
  it.each<[string, string, string[]]>([
    ["an empty bare line keeps still, a line of dots borrows", `<p>${FA}</p><p></p><p>...</p><p>${FA}</p>`, [FA, "", "... M borrowed-direction", FA]],
    ["Arabic-Indic digits read right to left on their own", `<p>hello</p><p>۱۲۳</p>`, ["hello", "۱۲۳ M"]],
    ["ASCII digits after Persian keep their own reading", `<p>${FA}</p><p>123</p>`, [FA, "123"]],
    ["a quote with an empty first line faces its Hebrew line", `<blockquote><p></p><p>${HE}</p></blockquote>`, ["blockquote", " leads-rtl", HE]],
    ["a list item with Persian letters faces right", `<ul><li><p>${FA}</p></li><li><p>one</p></li></ul>`, ["li item-rtl", FA, "li", "one"]],
    ["an empty line inside a list borrows from above", `<ul><li><p>${FA}</p></li><li><p></p></li></ul>`, ["li item-rtl", FA, "li item-rtl", " M borrowed-direction"]],
    ["code blocks neither lend nor borrow", `<p>${FA}</p><pre><code>x = 1</code></pre><p>!!</p>`, [FA, "x = 1", "!! M borrowed-direction"]],
  ])("%s", (_name, html, expected) => {
    expect(shape(make(html))).toEqual(expected);
  });

  it.each([
    ["Persian cells", `<table><tr><td><p>${FA}</p></td><td><p>one</p></td></tr></table>`, true],
    ["English first, Persian after", `<table><tr><td><p>one</p></td><td><p>${FA}</p></td></tr></table>`, false],
    ["an empty first cell, Persian in the next", `<table><tr><td><p></p></td><td><p>${FA}</p></td></tr></table>`, true],
  ])("a table with %s faces its first words", (_name, html, rtl) => {
    const row = make(html).view.dom.querySelector("table tr")!;
    expect(row.classList.contains("nuvel-leads-rtl")).toBe(rtl);
  });

  it("gives a new empty line the keyboard's direction under the caret, until a letter decides", () => {
    setKeyboardDirection("rtl");
    const editor = make("<p>English</p>");
    focus(editor);
    caretAt(editor, "English", 7);
    press(editor, "Enter");
    expect(shape(editor)).toEqual(["English", " M borrowed-direction"]);
    editor.commands.insertContent("a");
    expect(shape(editor)).toEqual(["English", "a"]);
  });

  it("holds a line's keyboard direction after the caret leaves, and follows a keyboard change", () => {
    const editor = make(`<p>English</p><p>!!</p><p>more</p>`);
    focus(editor);
    caretAt(editor, "!!");
    expect(shape(editor)[1]).toBe("!!");
    setKeyboardDirection("rtl");
    expect(shape(editor)[1]).toBe("!! M borrowed-direction");
    caretAt(editor, "more");
    setKeyboardDirection("ltr");
    expect(shape(editor)[1]).toBe("!! M borrowed-direction");
  });

  it.each<[string, (editor: Editor) => void, string]>([
    ["replaced by a shorter page", (editor) => editor.commands.setContent("<p>x</p>"), "x"],
    ["emptied by selecting all and deleting", (editor) => editor.chain().selectAll().deleteSelection().run(), ""],
  ])("keeps working when the page is %s while a line far down holds a direction", (_name, change, text) => {
    const editor = make(`<p>${"English ".repeat(40)}</p><p>!!</p><p>more</p>`);
    focus(editor);
    caretAt(editor, "!!");
    setKeyboardDirection("rtl");
    caretAt(editor, "more");
    expect(shape(editor)[1]).toBe("!! M borrowed-direction");
    change(editor);
    expect(editor.getText()).toBe(text);
  });

  it("shows an empty bare line's mark only while the caret is in it", () => {
    const editor = make(`<p>${FA}</p><p></p><p>${FA}</p>`);
    focus(editor);
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, editor.state.doc.child(0).nodeSize + 1)));
    expect(shape(editor)[1]).toBe(" M borrowed-direction");
    caretAt(editor, FA);
    expect(shape(editor)[1]).toBe("");
  });
});

describe("EmptyLineDirection after an edit", () => {
  const PAGE = [
    `<p>English first</p><p>${FA} one</p><p>...</p><p></p><p>!!</p>`,
    `<ul><li><p>${FA} item</p></li><li><p>two</p></li><li><p></p></li></ul>`,
    `<blockquote><p></p><p>${HE}</p></blockquote><p>123</p><p>۱۲۳</p>`,
    `<table><tbody><tr><td><p>${FA}</p></td><td><p>?</p></td></tr></tbody></table>`,
    `<pre><code>x = 1</code></pre><p>:)</p><p>${HE} end</p><p>--</p>`,
  ].join("");

  const describeSet = (decorations: readonly Decoration[]) =>
    decorations
      .map((decoration) => {
        const type = (decoration as unknown as { type: { attrs?: { class?: string } } }).type;
        return `${decoration.from}-${decoration.to} ${type.attrs?.class ?? decoration.spec.key}`;
      })
      .sort();

  /** The plugin's kept decorations against a fresh pass over the whole page. */
  function expectSameAsWhole(editor: Editor) {
    const kept = emptyLineDirectionKey.getState(editor.state)!;
    const whole = directionDecorations(editor.state.doc, { keyboard: kept.keyboard, caret: kept.caret, held: kept.held });
    expect(describeSet(kept.decorations.find())).toEqual(describeSet(whole.decorations.find()));
    expect(kept.caretMarked).toBe(whole.caretMarked);
    expect([...kept.held]).toEqual([...whole.held]);
  }

  const select = (editor: Editor, from: number, to = from) =>
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
  const intoEmptyLine = (editor: Editor) => {
    let found = -1;
    editor.state.doc.descendants((node, pos) => {
      if (found < 0 && node.isTextblock && node.content.size === 0) found = pos + 1;
      return found < 0;
    });
    select(editor, found);
  };

  it.each<[string, (editor: Editor) => void]>([
    ["Enter in the middle of a right-to-left line", (editor) => (caretAt(editor, FA, 3), press(editor, "Enter"))],
    ["Enter at the end of a right-to-left line", (editor) => (caretAt(editor, `${FA} one`, FA.length + 4), press(editor, "Enter"))],
    ["Backspace joining a line of dots to the line above", (editor) => (caretAt(editor, "..."), press(editor, "Backspace"))],
    ["Backspace joining an English line to the first", (editor) => (caretAt(editor, `${FA} one`), press(editor, "Backspace"))],
    ["the only letters of a line taken away", (editor) => (caretAt(editor, FA, 0, FA.length + 4), editor.commands.deleteSelection())],
    ["Persian typed into the first line", (editor) => (caretAt(editor, "English"), editor.commands.insertContent(`${HE} `))],
    ["a letter typed into an empty line", (editor) => (intoEmptyLine(editor), editor.commands.insertContent("a"))],
    ["the caret moved into an empty line", intoEmptyLine],
    ["digits typed into a line of dots", (editor) => (caretAt(editor, "..."), editor.commands.insertContent("۴۵"))],
    ["an English list item turned Persian", (editor) => (caretAt(editor, "two"), editor.commands.insertContent(FA))],
    ["the quote's Hebrew line emptied", (editor) => (caretAt(editor, HE, 0, HE.length), editor.commands.deleteSelection())],
    ["a table cell written in English", (editor) => (caretAt(editor, "?"), editor.commands.insertContent("word"))],
    ["a line turned into code", (editor) => (caretAt(editor, `${HE} end`), editor.commands.setNode("codeBlock"))],
    ["a selection across blocks deleted", (editor) => {
      caretAt(editor, "English");
      const from = editor.state.selection.from;
      caretAt(editor, "two", 1);
      select(editor, from, editor.state.selection.from);
      editor.commands.deleteSelection();
    }],
    ["a Persian line put before the list", (editor) => {
      caretAt(editor, "!!", 2);
      editor.commands.insertContent(`<p>${FA} new</p>`);
    }],
  ])("%s leaves the same decorations as a whole pass", (_name, edit) => {
    const editor = make(PAGE);
    focus(editor);
    expectSameAsWhole(editor);
    edit(editor);
    expectSameAsWhole(editor);
  });

  it("keeps a held keyboard direction the same way as a whole pass", () => {
    const editor = make(PAGE);
    focus(editor);
    setKeyboardDirection("rtl");
    caretAt(editor, "!!", 2);
    press(editor, "Enter");
    expectSameAsWhole(editor);
    caretAt(editor, "English");
    expectSameAsWhole(editor);
    setKeyboardDirection("ltr");
    press(editor, "Enter");
    expectSameAsWhole(editor);
    caretAt(editor, "...", 3);
    press(editor, "Delete");
    expectSameAsWhole(editor);
    editor.view.dispatch(editor.state.tr.setMeta(emptyLineDirectionKey, { focused: false }));
    expectSameAsWhole(editor);
  });
});

describe("CodeBlockDirection", () => {
  it.each([
    [`${FA}\n{ }`, true],
    [`${FA}\n{ }\nEnglish`, false],
    ["{ }\n123", false],
    [`  ${HE} x\n${FA}`, true],
  ])("%j right to left: %s", (text, expected) => {
    expect(codeReadsRightToLeft(text)).toBe(expected);
  });

  it("follows typing inside a code block", () => {
    const editor = make(`<pre><code>${FA}\n{ }</code></pre>`);
    expect(shape(editor)).toEqual([`${FA}\n{ } code-rtl`]);
    caretAt(editor, "{ }", 3);
    editor.commands.insertContent("\nEnglish");
    expect(shape(editor)[0]).toBe(`${FA}\n{ }\nEnglish`);
  });

  it("follows a Persian line joined into a code block, and the code block split off again", () => {
    const editor = make(`<p>English</p><pre><code>{ }</code></pre><p>${FA}</p>`);
    caretAt(editor, FA);
    press(editor, "Backspace");
    expect(shape(editor).slice(0, 2)).toEqual(["English", `{ }${FA} code-rtl`]);
    editor.commands.setNode("paragraph");
    expect(shape(editor).slice(0, 2)).toEqual(["English", `{ }${FA}`]);
  });
});

describe("classifyItemsInCopy", () => {
  it("marks the copy's plain items only when they pair up with the node's", () => {
    const editor = make(`<ul><li><p>${FA}</p></li><li><p>one</p></li></ul>`);
    const copy = document.createElement("div");
    copy.innerHTML = "<ul><li>a</li><li>b</li></ul>";
    classifyItemsInCopy(editor.state.doc, copy);
    expect([...copy.querySelectorAll("li")].map((item) => item.className)).toEqual(["nuvel-item-rtl", ""]);
    const odd = document.createElement("div");
    odd.innerHTML = "<ul><li>a</li></ul>";
    classifyItemsInCopy(editor.state.doc, odd);
    expect(odd.querySelector("li")!.className).toBe("");
  });
});

describe("keyboard direction", () => {
  it("notifies only on a change and reads anything else as unknown", () => {
    const heard = vi.fn();
    const stop = onKeyboardDirection(heard);
    setKeyboardDirection("rtl");
    setKeyboardDirection("rtl");
    setKeyboardDirection("sideways");
    stop();
    setKeyboardDirection("ltr");
    expect(heard.mock.calls).toEqual([["rtl"], ["unknown"]]);
  });

  it("asks the back end once, and an event that came first wins", async () => {
    const backend = createFakeBackend().install().handle("keyboard_direction", () => "ltr");
    try {
      const stop = followKeyboardLanguage();
      await vi.waitFor(() => expect(keyboardDirection()).toBe("ltr"));
      backend.emit("keyboard-direction", "rtl");
      expect(keyboardDirection()).toBe("rtl");
      stop();
      backend.emit("keyboard-direction", "ltr");
      expect(keyboardDirection()).toBe("rtl");

      setKeyboardDirection("unknown");
      const again = followKeyboardLanguage();
      backend.emit("keyboard-direction", "rtl");
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(keyboardDirection()).toBe("rtl");
      expect(backend.calls.filter((call) => call.command === "keyboard_direction")).toHaveLength(2);
      again();
    } finally {
      backend.uninstall();
    }
  });
});
