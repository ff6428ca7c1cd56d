// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { caretAt, makeEditor } from "./testEditor";

// A real key event on the editor's element: true when the editor kept it (default prevented).
function kept(editor: ReturnType<typeof makeEditor>, key: string, shiftKey = false): boolean {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  editor.view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("leaving the editor by keyboard", () => {
  it("keeps Tab, and lets one Tab or Shift+Tab through after Escape", () => {
    const editor = makeEditor("<p>one</p>");
    caretAt(editor, "one");
    expect(kept(editor, "Tab")).toBe(true);
    kept(editor, "Escape");
    expect(kept(editor, "Tab")).toBe(false);
    expect(kept(editor, "Tab")).toBe(true);
    kept(editor, "Escape");
    kept(editor, "Shift");
    expect(kept(editor, "Tab", true)).toBe(false);
  });

  it("forgets the Escape after any other key, and lets a list item through without indenting it", () => {
    const editor = makeEditor("<ul><li><p>a</p></li><li><p>b</p></li></ul>");
    kept(editor, "Escape");
    kept(editor, "ArrowLeft");
    expect(kept(editor, "Tab")).toBe(true);
    caretAt(editor, "b");
    kept(editor, "Escape");
    const before = editor.getHTML();
    expect(kept(editor, "Tab")).toBe(false);
    expect(editor.getHTML()).toBe(before);
  });
});
