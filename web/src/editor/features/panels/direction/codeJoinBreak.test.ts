// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { caretAt, press } from "../../../testEditor";
import { cleanUp, mountEditor } from "../testing/render";
import { CodeJoinBreak, joinBreaks } from "./codeJoinBreak";

afterEach(cleanUp);

describe("CodeJoinBreak", () => {
  it.each([
    ["between two Arabic letters", "<p>سل<code>ام</code></p>", 1],
    ["a space at the edge", "<p>سل <code>ام</code></p>", 0],
    ["a Latin letter at the edge", "<p>سa<code>ام</code></p>", 0],
    ["a mark before the edge is skipped", "<p>سلَ<code>ام</code></p>", 1],
  ])("%s", (_name, html, count) => {
    const editor = mountEditor(html, [CodeJoinBreak.configure({ active: true })]);
    expect(joinBreaks(editor.state.doc)).toHaveLength(count);
    expect(editor.view.dom.querySelectorAll(".nuvel-join-break")).toHaveLength(count);
  });

  it("steps over the edge in the key's visual direction, and stays off elsewhere", () => {
    const editor = mountEditor("<p>سل<code>ام</code></p>", [CodeJoinBreak.configure({ active: true })]);
    caretAt(editor, "سل", 2);
    expect(press(editor, "ArrowLeft")).toBe(true);
    expect(editor.state.selection.head).toBe(4);
    caretAt(editor, "سل", 2);
    expect(press(editor, "ArrowRight", { shift: true })).toBe(true);
    expect([editor.state.selection.anchor, editor.state.selection.head]).toEqual([3, 2]);
    caretAt(editor, "سل", 1);
    expect(press(editor, "ArrowLeft")).toBe(false);
    const idle = mountEditor("<p>سل<code>ام</code></p>", [CodeJoinBreak.configure({ active: false })]);
    expect(idle.view.dom.querySelectorAll(".nuvel-join-break")).toHaveLength(0);
  });
});
