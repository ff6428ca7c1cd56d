// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { makeEditor, outline } from "../../testEditor";
import { deleteBlockAt, duplicateBlockAt, topLevelBlockAt } from "./blockOps";
import { blockElementAt, blockMenuTop, handleTop, isTableElement } from "./handlePlacement";

const page = '<h2 data-block-id="abc123">Title</h2><ul><li><p>one</p></li></ul><p>tail</p>';

describe("block operations", () => {
  it("finds the top-level block around a position, and none at the top level or outside", () => {
    const editor = makeEditor(page);
    const list = editor.state.doc.child(1);
    const inside = editor.state.doc.child(0).nodeSize + 3;
    expect(topLevelBlockAt(editor, inside)).toMatchObject({ node: list, before: editor.state.doc.child(0).nodeSize });
    expect(topLevelBlockAt(editor, 0)).toBeNull();
    expect(topLevelBlockAt(editor, 9999)).toBeNull();
    expect(topLevelBlockAt(editor, -1)).toBeNull();
  });

  it("duplicates a heading without its block id, so anchor links keep pointing at the first", () => {
    const editor = makeEditor(page);
    expect(duplicateBlockAt(editor, 1)).toBe(true);
    const [first, copy] = [editor.state.doc.child(0), editor.state.doc.child(1)];
    expect(first.attrs.blockId).toBe("abc123");
    expect(copy.type.name).toBe("heading");
    expect(copy.attrs).toMatchObject({ level: 2, blockId: null });
    expect(copy.textContent).toBe("Title");
  });

  it("duplicates a list with its nested content and marks", () => {
    const editor = makeEditor("<ul><li><p><strong>bold</strong></p></li></ul><p></p>");
    duplicateBlockAt(editor, 3);
    expect(outline(editor)).toBe("bulletList[ listItem[ paragraph(bold) ] ] bulletList[ listItem[ paragraph(bold) ] ] paragraph()");
    expect(editor.state.doc.child(1).firstChild!.firstChild!.firstChild!.marks[0]!.type.name).toBe("bold");
  });

  it("deletes a block, and replaces the page's only block by an empty paragraph", () => {
    const editor = makeEditor(page);
    deleteBlockAt(editor, 1);
    expect(outline(editor)).toBe("bulletList[ listItem[ paragraph(one) ] ] paragraph(tail)");
    const only = makeEditor("<p>alone</p>");
    deleteBlockAt(only, 1);
    expect(outline(only)).toBe("paragraph()");
    expect(only.state.doc.childCount).toBe(1);
  });

  it("acts on an atom addressed at the top level", () => {
    const editor = makeEditor("<p>a</p><hr><p>b</p>");
    deleteBlockAt(editor, 3);
    expect(outline(editor)).toBe("paragraph(a) paragraph(b)");
  });
});

describe("handle placement", () => {
  const boxes = new Map([
    ["a", { top: 0, bottom: 24 }],
    ["empty", { top: 30, bottom: 30 }],
    ["b", { top: 40, bottom: 80 }],
  ]);
  const pick = (y: number) => blockElementAt([...boxes.keys()], y, (name) => boxes.get(name)!);

  it.each([
    [10, "a"],
    [60, "b"],
    [35, "b"],
    [27, "a"],
    [500, "b"],
  ])("at height %i picks %s, skipping elements without height", (y, expected) => expect(pick(y)).toBe(expected));

  it("centres on the first line, at most 6 px above the block", () => {
    expect(handleTop(100, 24, 24)).toBe(94);
    expect(handleTop(100, 200, 60)).toBe(112);
    expect(handleTop(100, 50, NaN)).toBe(107);
  });

  it("opens the menu below the handle, or above it near the window's bottom", () => {
    expect(blockMenuTop({ top: 100, bottom: 136 }, 120, 800)).toBe(142);
    expect(blockMenuTop({ top: 700, bottom: 736 }, 120, 800)).toBe(574);
  });

  it("treats table wrappers and elements holding a table as tables", () => {
    const wrapper = document.createElement("div");
    wrapper.className = "tableWrapper";
    const holder = document.createElement("div");
    holder.append(document.createElement("table"));
    const paragraph = document.createElement("p");
    expect([wrapper, holder, paragraph].map(isTableElement)).toEqual([true, true, false]);
  });
});
