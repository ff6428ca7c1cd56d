// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { undo } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { focusEmptyLastLine } from "./keys";
import { buildEditorExtensions } from "./schema";
import { drawYDoc } from "./schemaCollab";

describe("the caret on an empty last line", () => {
  let editor: Editor | null = null;
  afterEach(() => editor?.destroy());

  // The line is only room to type in: undo must not take it away, nor take it with the typing.
  it.each([
    ["on a page bound to its shared document", true],
    ["in an editor with its own history", false],
  ])("is added outside the undo history %s", (_name, bound) => {
    const made = new Editor({ element: document.createElement("div"), extensions: buildEditorExtensions(bound ? { ydoc: new Y.Doc(), drawYDocOnMount: true } : {}) });
    editor = made;
    if (bound) drawYDoc(made);
    made.chain().setMeta("addToHistory", false).setContent("<p>Text</p>").run();
    const before = made.state.doc.childCount;
    expect(focusEmptyLastLine(made)).toBe(true);
    expect(made.state.doc.childCount).toBe(before + 1);
    expect(made.state.selection.$from.parent.type.name).toBe("paragraph");
    made.commands.insertContent("typed");
    if (bound) undo(made.state);
    else made.commands.undo();
    expect(made.state.doc.childCount).toBe(before + 1);
    expect(made.getText()).toBe("Text\n\n");
  });
});
