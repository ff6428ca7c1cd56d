// A headless editor over small documents for command and key tests.
import { afterEach } from "vitest";
import { Editor, type JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { headlessExtensions } from "./schema";

// A view left alive schedules DOM reads that would fire after the test's DOM is gone.
const live: Editor[] = [];
afterEach(() => {
  for (const editor of live.splice(0)) if (!editor.isDestroyed) editor.destroy();
});

export function makeEditor(content: JSONContent | string): Editor {
  const editor = new Editor({ extensions: headlessExtensions(), content });
  live.push(editor);
  return editor;
}

/** Puts a caret (or a range) at the first occurrence of a text within one block (no inline atoms before it). */
export function caretAt(editor: Editor, text: string, offset = 0, length = 0): void {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found >= 0) return false;
    if (node.isTextblock && node.textContent.includes(text)) found = pos + 1 + node.textContent.indexOf(text) + offset;
    return !node.isTextblock;
  });
  if (found < 0) throw new Error(`no text ${text}`);
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, found, found + length)));
}

/** Sends a key through the editor's key handlers, as a keydown would. */
export function press(editor: Editor, key: string, modifiers: { shift?: boolean; mod?: boolean } = {}): boolean {
  const event = new KeyboardEvent("keydown", { key, shiftKey: !!modifiers.shift, ctrlKey: !!modifiers.mod, bubbles: true, cancelable: true });
  let handled = false;
  editor.view.someProp("handleKeyDown", (f) => (handled = f(editor.view, event) || handled));
  return handled;
}

/** The document as nested [type, text] outlines, to compare shapes compactly. */
export function outline(editor: Editor): string {
  const parts: string[] = [];
  editor.state.doc.forEach(function walk(node) {
    if (node.isTextblock) parts.push(`${node.type.name}(${node.textContent})`);
    else {
      parts.push(`${node.type.name}[`);
      node.forEach(walk);
      parts.push("]");
    }
  });
  return parts.join(" ");
}
