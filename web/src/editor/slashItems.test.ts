// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { buildItems, filterItems } from "./slashItems";
import { caretAt, makeEditor, outline } from "./testEditor";

let editor: Editor;
afterEach(() => editor?.destroy());

describe("filterItems", () => {
  it.each([
    ["", 16],
    ["tab", ["Table"]],
    ["hint", ["Callout", "Placeholder"]],
    ["  HEAD ", ["Heading 1", "Heading 2", "Heading 3"]],
    ["zzq", []],
  ] as const)("%j", (query, expected) => {
    const titles = filterItems(buildItems(), query).map((item) => item.title);
    if (typeof expected === "number") expect(titles).toHaveLength(expected);
    else expect(titles).toEqual(expected);
  });
});

describe("running an item removes the typed query", () => {
  const run = (title: string, requests = {}) => {
    editor = makeEditor("<p>ab /qu</p>");
    editor.commands.setTextSelection(7);
    const item = buildItems(requests).find((i) => i.title === title)!;
    item.run(editor, { from: 4, to: 7 });
  };

  it.each([
    // The page always ends in a paragraph, so one follows any other last block.
    ["Heading 2", "heading(ab ) paragraph()"],
    ["Callout", "callout[ paragraph(ab ) ] paragraph()"],
    ["Quote", "blockquote[ paragraph(ab ) ] paragraph()"],
    ["Placeholder", "paragraph(ab ) paragraph()"],
    ["Mention document", "paragraph(ab @)"],
  ])("%s", (title, expected) => {
    run(title);
    expect(outline(editor)).toBe(expected);
  });

  it("Table inserts three rows of three with a header row", () => {
    run("Table");
    const table = editor.state.doc.child(1);
    expect(table.type.name).toBe("table");
    expect(table.childCount).toBe(3);
    expect(table.firstChild!.childCount).toBe(3);
    expect(table.firstChild!.firstChild!.type.name).toBe("tableHeader");
  });

  it("Image and Link ask the host", () => {
    const onRequestImage = vi.fn();
    const onRequestLink = vi.fn();
    run("Image", { onRequestImage, onRequestLink });
    expect(onRequestImage).toHaveBeenCalledOnce();
    expect(outline(editor)).toBe("paragraph(ab )");
    editor.destroy();
    run("Link", { onRequestImage, onRequestLink });
    expect(onRequestLink).toHaveBeenCalledOnce();
  });
});

describe("block items chosen on a list item's first line", () => {
  // The framework refuses these inside an item: the line becomes the block instead, and the query goes.
  it.each([
    ["Heading 1", "<ul><li><p>ab /qu</p></li><li><p>next</p></li></ul>", "heading(ab ) bulletList[ listItem[ paragraph(next) ] ]"],
    ["Heading 2", "<ul><li><p>ab /qu</p><ul><li><p>kid</p></li></ul></li></ul>", "heading(ab ) bulletList[ listItem[ paragraph(kid) ] ]"],
    ["Heading 3", "<blockquote><ul><li><p>ab /qu</p></li></ul></blockquote>", "blockquote[ heading(ab ) ]"],
    ["Quote", "<ul><li><p>ab /qu</p></li></ul>", "blockquote[ paragraph(ab ) ]"],
    ["Callout", "<ol><li><p>ab /qu</p></li></ol>", "callout[ paragraph(ab ) ]"],
    ["Code block", "<ul data-type=\"taskList\"><li data-type=\"taskItem\"><p>ab /qu</p></li></ul>", "codeBlock(ab )"],
    ["Code block", "<ol><li><p>ab /qu</p><ol><li><p>kid</p></li></ol></li></ol>", "codeBlock(ab ) orderedList[ listItem[ paragraph(kid) ] ]"],
  ])("%s", (title, html, expected) => {
    editor = makeEditor(html);
    caretAt(editor, "/qu", 3);
    const from = editor.state.selection.from - 3;
    buildItems().find((i) => i.title === title)!.run(editor, { from, to: from + 3 });
    expect(outline(editor).replace(/ paragraph\(\)$/, "")).toBe(expected);
    expect(editor.state.selection.$from.parent.textContent).toBe("ab ");
  });
});

