// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Editor } from "@tiptap/core";
import { buildEditorExtensions } from "../../schema";
import { TableControls } from "./TableControls";
import { TableLayout, percentages } from "./tableLayout";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ROW_H = 30;
const COL_W = 100;

/**
 * A small layout for the test document: columns take their col element's width (pixels, or a share
 * of 300 px), else 100 px; laid out by content, a column is ten pixels a character.
 */
function colWidths(table: HTMLTableElement): number[] {
  const cells = [...(table.rows[0]?.cells ?? [])];
  const cols = [...table.querySelectorAll<HTMLElement>(":scope > colgroup > col")];
  return cells.map((cell, i) => {
    if (table.style.width === "max-content") return Math.max(...[...table.rows].map((row) => (row.cells[i]?.textContent?.length ?? 0) * 10 + 20));
    const width = cols[i]?.style.width ?? "";
    if (width.endsWith("px")) return parseFloat(width);
    if (width.endsWith("%")) return (parseFloat(width) / 100) * 3 * COL_W;
    return COL_W * cell.colSpan;
  });
}
const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

function fakeRect(this: HTMLElement): DOMRect {
  const table = this.closest(".tableWrapper")?.querySelector("table") ?? null;
  if (!table) return rect(0, 0, 0, 0);
  const widths = colWidths(table);
  const total = widths.reduce((a, b) => a + b, 0);
  const height = table.rows.length * ROW_H;
  if (this instanceof HTMLTableCellElement) {
    const row = (this.parentElement as HTMLTableRowElement).rowIndex;
    const before = widths.slice(0, this.cellIndex).reduce((a, b) => a + b, 0);
    const own = widths[this.cellIndex] ?? 0;
    // Right to left the first column is the rightmost.
    const left = getComputedStyle(table).direction === "rtl" ? total - before - own : before;
    return rect(left, row * ROW_H, own, ROW_H);
  }
  if (this instanceof HTMLTableRowElement) return rect(0, this.rowIndex * ROW_H, total, ROW_H);
  // The wrapper shows up to 600 px.
  if (this.classList.contains("tableWrapper")) return rect(0, 0, 600, height);
  return rect(0, 0, total, height);
}

let editor: Editor;
let root: Root;

function mount(html: string, direction: "ltr" | "rtl" = "ltr") {
  const place = document.body.appendChild(document.createElement("div"));
  place.style.direction = direction;
  editor = new Editor({ element: place, extensions: [...buildEditorExtensions(), TableLayout], content: html });
  root = createRoot(document.body.appendChild(document.createElement("div")));
  act(() => root.render(<TableControls editor={editor} docId="d" readOnly={false} />));
}

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const cell = (row: number, column: number) => editor.view.dom.querySelectorAll("tr")[row]!.children[column]!;
const hover = (target: Element, x: number, y: number) =>
  act(() => void target.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: x, clientY: y })));
/** Presses `element`, moves the pointer to each point in turn, and lets go. */
function drag(element: Element, from: [number, number], ...to: [number, number][]) {
  act(() => void element.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, clientX: from[0], clientY: from[1] })));
  for (const [x, y] of to) act(() => void window.dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y })));
  act(() => void window.dispatchEvent(new PointerEvent("pointerup", {})));
}
const widthsOf = () => {
  const first = editor.state.doc.firstChild!.firstChild!;
  const out: unknown[] = [];
  first.forEach((c) => out.push(c.attrs.colwidth));
  return out;
};
const texts = () => {
  const out: string[] = [];
  editor.state.doc.firstChild!.forEach((row) => {
    const cells: string[] = [];
    row.forEach((c) => cells.push(c.textContent));
    out.push(cells.join("|"));
  });
  return out;
};

const row = (tag: string, ...texts: string[]) => `<tr>${texts.map((t) => `<${tag}><p>${t}</p></${tag}>`).join("")}</tr>`;
const GRID = `<table>${row("th", "h1", "h2", "h3")}${row("td", "a1", "a2", "a3")}${row("td", "b1", "b2", "b3")}</table>`;
const ADAPTIVE = GRID.replace("<table>", '<table data-adaptive-width="true">');

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(fakeRect);
});
afterEach(() => {
  act(() => root.unmount());
  editor.destroy();
  document.body.innerHTML = "";
  document.body.className = "";
  vi.restoreAllMocks();
});

describe("table wrapper marks", () => {
  it("marks adaptive, sticky and fully sized tables, and draws sized capped tables as shares", () => {
    mount(GRID.replace("<table>", '<table data-sticky-header="true">').replace(/<th>/g, '<th colwidth="100">').replace('<th colwidth="100"><p>h3', '<th colwidth="200"><p>h3'));
    const wrapper = editor.view.dom.querySelector<HTMLElement>(".tableWrapper")!;
    expect(wrapper.getAttribute("data-sticky-header")).toBe("true");
    expect(wrapper.getAttribute("data-col-widths")).toBe("true");
    expect(wrapper.hasAttribute("data-adaptive-width")).toBe(false);
    expect([...wrapper.querySelectorAll("col")].map((col) => col.style.width)).toEqual(["25%", "25%", "50%"]);
    expect(wrapper.querySelector("table")!.style.width).toBe("");
  });

  it("keeps pixel widths in adaptive tables", () => {
    mount(ADAPTIVE.replace(/<th>/g, '<th colwidth="120">'));
    const wrapper = editor.view.dom.querySelector<HTMLElement>(".tableWrapper")!;
    expect(wrapper.getAttribute("data-adaptive-width")).toBe("true");
    expect([...wrapper.querySelectorAll("col")].map((col) => col.style.width)).toEqual(["120px", "120px", "120px"]);
  });

  it("rounds shares to four decimals", () => expect(percentages([1, 2])).toEqual(["33.3333%", "66.6667%"]));
});

describe("resize handles", () => {
  it.each([
    ["a capped table has none on its last column", GRID, 2],
    ["an adaptive table has one on every column", ADAPTIVE, 3],
    ["a first row with a wide cell has none", `<table><tr><td colspan="2"><p>w</p></td></tr>${row("td", "a", "b")}</table>`, 0],
  ])("%s", (_name, html, count) => {
    mount(html);
    hover(cell(1, 0), 50, 45);
    expect(all("table-resize-handle")).toHaveLength(count);
    if (count) expect(all("table-resize-handle")[0]!.title).toBe("Drag to resize · double-click to auto-fit");
  });

  it("dragging a capped table's border takes from the columns to its right and stores whole widths", () => {
    mount(GRID);
    hover(cell(1, 0), 50, 45);
    drag(all("table-resize-handle")[0]!, [100, 10], [101, 10], [200, 10]);
    expect(widthsOf()).toEqual([[200], [48], [52]]);
    expect(editor.state.doc.firstChild!.attrs.blockId).toBeTruthy();
    expect(document.body.classList.contains("col-resizing")).toBe(false);
  });

  it("a press that never travels changes nothing", () => {
    mount(GRID);
    hover(cell(1, 0), 50, 45);
    drag(all("table-resize-handle")[0]!, [100, 10], [101, 11]);
    expect(widthsOf()).toEqual([null, null, null]);
  });

  it("an adaptive column grows by the movement and auto-fits to its content", () => {
    mount(ADAPTIVE.replace("a2", "a much longer text in this cell"));
    hover(cell(1, 0), 50, 45);
    drag(all("table-resize-handle")[0]!, [100, 10], [140, 10]);
    expect(widthsOf()).toEqual([[140], [100], [100]]);
    hover(cell(1, 1), 200, 45);
    act(() => void all("table-resize-handle")[1]!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(widthsOf()).toEqual([[140], [330], [100]]);
  });
});

describe("move grips", () => {
  it("expands the row grip near the table's left edge and moves the row, never above the first", () => {
    mount(GRID);
    hover(cell(2, 0), 5, 75);
    const grip = byTestId("table-row-grip")!;
    expect(grip.getAttribute("aria-label")).toBe("Drag to move row");
    expect(grip.hasAttribute("data-expanded")).toBe(true);
    drag(grip, [0, 75], [0, 70], [0, -20]);
    expect(texts()).toEqual(["h1|h2|h3", "b1|b2|b3", "a1|a2|a3"]);
    expect(document.body.classList.contains("table-moving")).toBe(false);
  });

  it("moves a column to the boundary nearest the pointer; too far away, nothing moves", () => {
    mount(GRID);
    hover(cell(0, 0), 50, 5);
    const grip = byTestId("table-column-grip")!;
    expect(grip.hasAttribute("data-expanded")).toBe(true);
    expect(byTestId("table-row-grip")).toBeNull();
    drag(grip, [50, 0], [60, 0], [295, 200]);
    expect(texts()[0]).toBe("h1|h2|h3");
    hover(cell(0, 0), 50, 5);
    drag(byTestId("table-column-grip")!, [50, 0], [60, 0], [295, 40]);
    expect(texts()).toEqual(["h2|h3|h1", "a2|a3|a1", "b2|b3|b1"]);
  });

  it("a grip that is not expanded does not drag", () => {
    mount(GRID);
    hover(cell(1, 1), 150, 45);
    const grip = byTestId("table-column-grip")!;
    expect(grip.hasAttribute("data-expanded")).toBe(false);
    drag(grip, [150, 0], [160, 0], [295, 40]);
    expect(texts()[0]).toBe("h1|h2|h3");
  });
});

describe("a right-to-left table, laid out from the right", () => {
  // Columns h1, h2, h3 stand at 200-300, 100-200 and 0-100.
  it("wakes and draws the row grip at the right edge, and moves the row", () => {
    mount(GRID, "rtl");
    hover(cell(2, 0), 295, 75);
    const grip = byTestId("table-row-grip")!;
    expect(grip.hasAttribute("data-expanded")).toBe(true);
    expect(parseFloat(grip.style.left) + parseFloat(grip.style.width) / 2).toBe(300);
    drag(grip, [300, 75], [300, 70], [300, -20]);
    expect(texts()).toEqual(["h1|h2|h3", "b1|b2|b3", "a1|a2|a3"]);
  });

  it("moves a column to the boundary nearest the pointer, counted from the right", () => {
    mount(GRID, "rtl");
    hover(cell(0, 0), 250, 5);
    drag(byTestId("table-column-grip")!, [250, 0], [240, 0], [5, 40]);
    expect(texts()).toEqual(["h2|h3|h1", "a2|a3|a1", "b2|b3|b1"]);
    hover(cell(0, 0), 250, 5);
    drag(byTestId("table-column-grip")!, [250, 0], [240, 0], [105, 40]);
    expect(texts()[0]).toBe("h3|h2|h1");
  });

  it("resizes a column from its left edge: moving it left widens the column", () => {
    mount(GRID, "rtl");
    hover(cell(1, 0), 250, 45);
    const handle = all("table-resize-handle")[0]!;
    expect(parseFloat(handle.style.left) + parseFloat(handle.style.width) / 2).toBe(200);
    drag(handle, [200, 10], [199, 10], [100, 10]);
    expect(widthsOf()).toEqual([[200], [48], [52]]);
  });
});
