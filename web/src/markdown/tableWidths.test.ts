// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { buildEditorExtensions } from "../editor/schema";
import { fitPastedTableWidths, parseWidth } from "./tableWidths";

/** The colwidth of every cell, row by row. */
function colwidths(html: string): (string | null)[][] {
  const template = document.createElement("template");
  template.innerHTML = html;
  return Array.from(template.content.querySelectorAll("table")[0]!.querySelectorAll("tr")).map((row) =>
    Array.from(row.children).map((cell) => cell.getAttribute("colwidth")),
  );
}

describe("reading a width", () => {
  it.each([
    ["120", null, 120],
    [" 120.6 PX ", null, 121],
    ["25%", 800, 200],
    ["25 %", null, null],
    ["0", null, null],
    ["-5px", null, null],
    ["12em", null, null],
    ["auto", null, null],
    [null, null, null],
  ])("%j with content width %j is %j", (text, content, width) => {
    expect(parseWidth(text, content)).toBe(width);
  });
});

describe("fitting pasted table widths", () => {
  it.each([
    ["col widths, spans repeated", `<table><colgroup><col width="100"><col span="2" style="width: 50px"></colgroup><tr><td>a</td><td>b</td><td>c</td></tr></table>`, [["100", "50", "50"]]],
    ["percent of the content width", `<table><colgroup><col width="25%"><col width="75%"></colgroup><tr><td>a</td><td>b</td></tr></table>`, [["200", "600"]]],
    [
      "the first row when no col gives a width, a span divided evenly",
      `<table><colgroup><col><col></colgroup><tr><td colspan="2" style="min-width: 5px; width: 301px">ab</td><td width="40">c</td></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>`,
      [["151,151", "40"], ["151", "151", "40"]],
    ],
    [
      "a cell whose columns are not all known stays without",
      `<table><tr><td width="60">a</td><td>b</td></tr><tr><td colspan="2">ab</td></tr></table>`,
      [["60", null], [null]],
    ],
    [
      "row spans move later cells to their columns",
      `<table><tbody><tr><td rowspan="2" width="10">a</td><td width="20">b</td><td width="30">c</td></tr><tr><td>d</td><td>e</td></tr></tbody></table>`,
      [["10", "20", "30"], ["20", "30"]],
    ],
  ])("%s", (_name, html, expected) => {
    const out = fitPastedTableWidths(html, 800);
    expect(colwidths(out)).toEqual(expected);
    expect(out).not.toMatch(/<col/);
  });

  it.each([
    ["a table already sized", `<table><colgroup><col width="50"></colgroup><tr><td colwidth="70">a</td></tr></table>`],
    ["no width anywhere", `<table><colgroup><col></colgroup><tr><td>a</td></tr></table>`],
    ["only percent widths and no known content width", `<table><colgroup><col width="50%"></colgroup><tr><td>a</td></tr></table>`],
    ["no table", `<p>width="50"</p>`],
  ])("leaves the HTML as it was: %s", (_name, html) => {
    expect(fitPastedTableWidths(html, null)).toBe(html);
  });

  it("gives the editor's table cells the widths", () => {
    const editor = new Editor({ extensions: buildEditorExtensions({}), content: fitPastedTableWidths(`<table><colgroup><col width="120"><col width="80"></colgroup><tr><td>a</td><td>b</td></tr></table>`, null) });
    const widths: unknown[] = [];
    editor.state.doc.descendants((node) => void (node.type.name === "tableCell" && widths.push(node.attrs.colwidth)));
    expect(widths).toEqual([[120], [80]]);
    editor.destroy();
  });
});
