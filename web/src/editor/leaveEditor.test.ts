// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { caretAt, makeEditor } from "./testEditor";

// A real key event on the editor's element: true when the editor kept it (default prevented).
// Shift+Tab is sent as the web view on GTK sends it: the left tab key, named "Unidentified".
function kept(editor: ReturnType<typeof makeEditor>, key: string, shiftKey = false): boolean {
  const gtk = key === "Tab" && shiftKey;
  const event = new KeyboardEvent("keydown", { key: gtk ? "Unidentified" : key, keyCode: key === "Tab" ? 9 : 0, shiftKey, bubbles: true, cancelable: true });
  editor.view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

// The editor on a page between other controls: a title before it, a block handle drawn over the
// page, a hidden button and a sidebar control after it.
function onPage(editor: ReturnType<typeof makeEditor>) {
  const page = document.createElement("div");
  page.innerHTML = `<input data-id="title"><div data-id="editor"></div><button class="block-handle">handle</button>
    <button data-id="hidden" style="visibility: hidden">hidden</button><button data-id="sidebar">sidebar</button>`;
  page.querySelector('[data-id="editor"]')!.replaceWith(editor.view.dom);
  document.body.replaceChildren(page);
  // No layout here: every control counts as drawn.
  vi.spyOn(Element.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
  editor.view.focus();
  return (id: string) => document.querySelector(`[data-id="${id}"]`);
}

describe("leaving the editor by keyboard", () => {
  afterEach(() => vi.restoreAllMocks());

  it("keeps Tab; after Escape, Tab and Shift+Tab move to the controls beyond the editor, past those inside the page", () => {
    const editor = makeEditor('<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>one</p></li></ul><p>two</p>');
    const control = onPage(editor);
    caretAt(editor, "one");
    expect(editor.view.dom.querySelector("input[type=checkbox]")).not.toBeNull();
    expect(kept(editor, "Tab")).toBe(true);
    kept(editor, "Escape");
    expect(kept(editor, "Tab")).toBe(true);
    expect(document.activeElement).toBe(control("sidebar"));

    editor.view.focus();
    kept(editor, "Escape");
    kept(editor, "Shift");
    kept(editor, "Tab", true);
    expect(document.activeElement).toBe(control("title"));
  });

  it("goes around to the first control when none follows the editor", () => {
    const editor = makeEditor("<p>one</p>");
    const control = onPage(editor);
    control("sidebar")!.remove();
    kept(editor, "Escape");
    kept(editor, "Tab");
    expect(document.activeElement).toBe(control("title"));
  });

  it("forgets the Escape after any other key, and lets a list item through without indenting it", () => {
    const editor = makeEditor("<ul><li><p>a</p></li><li><p>b</p></li></ul>");
    onPage(editor);
    kept(editor, "Escape");
    kept(editor, "ArrowLeft");
    expect(kept(editor, "Tab")).toBe(true);
    expect(editor.view.dom.contains(document.activeElement)).toBe(true);
    caretAt(editor, "b");
    kept(editor, "Escape");
    const before = editor.getHTML();
    kept(editor, "Tab");
    expect(editor.getHTML()).toBe(before);
  });
});
