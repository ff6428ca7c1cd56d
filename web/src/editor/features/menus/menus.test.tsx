// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Editor, type JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { buildEditorExtensions } from "../../schema";
import { outline } from "../../testEditor";
import { readColumnWidths } from "../../tableOps";
import { MenuLayer, menuExtensions } from ".";
import { bubbleElementOf } from "./bubbleMenu";
import { loadLaterParts, useStartSettled } from "../../../kit";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let editor: Editor;
let root: Root;
let host: HTMLElement;

function mount(content: JSONContent | string) {
  host = document.createElement("div");
  document.body.appendChild(host);
  const place = document.createElement("div");
  host.appendChild(place);
  editor = new Editor({ element: place, extensions: [...buildEditorExtensions(), ...menuExtensions({ docId: "d", readOnly: false })], content });
  root = createRoot(host.appendChild(document.createElement("div")));
  act(() => root.render(<MenuLayer editor={editor} docId="d" readOnly={false} scroller={createRef()} />));
}

const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const slashTitles = () => [...document.querySelectorAll(".nuvel-slash-title")].map((element) => element.textContent);
const type = (text: string) => act(() => void editor.commands.insertContent(text));
/** A key as the editor would receive it, or as the window sees it first. */
function key(name: string) {
  act(() => {
    const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    if (!event.defaultPrevented) editor.view.someProp("handleKeyDown", (handle) => handle(editor.view, event));
  });
}
function select(text: string) {
  let from = -1;
  editor.state.doc.descendants((node, pos) => {
    if (from < 0 && node.isText && node.text!.includes(text)) from = pos + node.text!.indexOf(text);
  });
  act(() => void editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, from + text.length))));
}
const click = (element: HTMLElement | null) =>
  act(() => {
    element!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    element!.click();
  });
const shape = () => outline(editor).replace(/ paragraph\(\)$/, "");

// The menus load after the start; here the start is over and they are in.
beforeAll(async () => {
  useStartSettled.setState({ settled: true });
  await loadLaterParts();
});
beforeEach(() => mount("<p></p>"));
afterEach(() => {
  act(() => root.unmount());
  editor.destroy();
  host.remove();
  document.body.innerHTML = "";
});

describe("slash menu", () => {
  it("lists every block for a bare slash and filters by title and keywords", () => {
    type("/");
    expect(byTestId("slash-menu")).not.toBeNull();
    expect(slashTitles()).toHaveLength(16);
    type("tab");
    expect(slashTitles()).toEqual(["Table"]);
    act(() => void editor.commands.setContent("<p></p>"));
    type("/hint");
    expect(slashTitles()).toEqual(["Callout", "Placeholder"]);
    type("zzz");
    expect(byTestId("slash-menu")!.textContent).toBe("No matching blocks");
  });

  it("runs the chosen row by arrows and Enter, removing the typed query", () => {
    type("/");
    key("ArrowDown");
    key("ArrowDown");
    key("Enter");
    expect(shape()).toBe("heading()");
    expect(editor.state.doc.firstChild!.attrs.level).toBe(2);
  });

  it("runs a row pressed with the mouse and closes on Escape until a new slash", () => {
    type("/");
    click(byTestId("slash-item-divider"));
    expect(editor.state.doc.child(0).type.name).toBe("horizontalRule");
    type("/");
    expect(byTestId("slash-menu")).not.toBeNull();
    key("Escape");
    expect(byTestId("slash-menu")).toBeNull();
    type("x");
    expect(byTestId("slash-menu")).toBeNull();
    type(" /");
    expect(byTestId("slash-menu")).not.toBeNull();
  });

  it("never opens in a code block, and opens after a word only with a space before the slash", () => {
    act(() => void editor.commands.setContent("<pre><code>x</code></pre>"));
    act(() => void editor.commands.setTextSelection(2));
    type("/");
    expect(byTestId("slash-menu")).toBeNull();
    act(() => void editor.commands.setContent("<ul><li><p>word</p></li></ul>"));
    act(() => void editor.commands.setTextSelection(7));
    type("/");
    expect(byTestId("slash-menu")).toBeNull();
    type(" /");
    expect(byTestId("slash-menu")).not.toBeNull();
  });

  it("takes Enter before the list it is typed in", () => {
    act(() => void editor.commands.setContent("<ul><li><p>item</p></li></ul>"));
    act(() => void editor.commands.setTextSelection(7));
    type(" /quote");
    key("Enter");
    // The list was not split: the query is gone and the line became a quote instead.
    expect(shape()).toBe("blockquote[ paragraph(item ) ]");
    expect(byTestId("slash-menu")).toBeNull();
  });

  it("opens the link form from the Link row", () => {
    type("/link");
    key("Enter");
    expect(byTestId("link-editor")).not.toBeNull();
    expect(editor.state.doc.textContent).toBe("");
  });
});

describe("bubble menu", () => {
  beforeEach(() => act(() => void editor.commands.setContent("<p>hello world</p>")));

  it("toggles marks over the selection and shows them pressed", () => {
    select("hello");
    const bubble = bubbleElementOf(editor)!;
    expect(bubble.querySelector('[data-testid="bubble-menu"]')).not.toBeNull();
    click(bubble.querySelector('[data-testid="bubble-bold"]'));
    expect(editor.getHTML()).toContain("<strong>hello</strong>");
    expect(bubble.querySelector('[data-testid="bubble-bold"]')!.getAttribute("aria-pressed")).toBe("true");
  });

  it("links the selection through the link form and removes it again", () => {
    select("world");
    click(bubbleElementOf(editor)!.querySelector('[data-testid="bubble-link"]'));
    const field = byTestId("link-href") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(field, "example.com");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(byTestId("link-editor")).toBeNull();
    expect(editor.getHTML()).toContain('<a href="https://example.com">world</a>');
    select("orl");
    click(bubbleElementOf(editor)!.querySelector('[data-testid="bubble-link"]'));
    click(byTestId("link-remove"));
    expect(editor.getHTML()).not.toContain("<a");
  });

  it("turns the line into a heading from the keyboard and greys out what a cell forbids", () => {
    select("hello");
    click(bubbleElementOf(editor)!.querySelector('[data-testid="bubble-turn-into"]'));
    expect(byTestId("turn-into-menu")).not.toBeNull();
    expect(byTestId("turn-into-text")!.getAttribute("aria-checked")).toBe("true");
    key("ArrowRight"); // the current type first
    key("ArrowRight");
    expect(byTestId("turn-into-h1")!.hasAttribute("data-keyboard")).toBe(true);
    key("Enter");
    expect(byTestId("turn-into-menu")).toBeNull();
    expect(shape()).toBe("heading(hello world)");

    act(() => void editor.commands.setContent("<table><tr><td><p>cell</p></td></tr></table>"));
    select("cell");
    click(bubbleElementOf(editor)!.querySelector('[data-testid="bubble-turn-into"]'));
    expect((byTestId("turn-into-quote") as HTMLButtonElement).disabled).toBe(true);
    key("x");
    expect(byTestId("turn-into-menu")).toBeNull();
  });

  it("applies and removes a highlight colour from the panel", () => {
    select("hello");
    click(bubbleElementOf(editor)!.querySelector('[data-testid="bubble-highlight"]'));
    expect(byTestId("highlight-none")!.getAttribute("aria-checked")).toBe("true");
    click(byTestId("highlight-red"));
    expect(editor.getHTML()).toContain('<mark data-color="red">hello</mark>');
    expect(byTestId("highlight-red")!.getAttribute("aria-checked")).toBe("true");
    key("ArrowLeft");
    key("ArrowLeft");
    key("ArrowLeft");
    expect(byTestId("highlight-none")!.hasAttribute("data-keyboard")).toBe(false);
    click(byTestId("highlight-none"));
    expect(editor.getHTML()).not.toContain("<mark");
    key("Escape");
    expect(byTestId("highlight-menu")).toBeNull();
  });
});

describe("table controls", () => {
  const table = (cols: number) =>
    `<table><tr>${"<th><p>h</p></th>".repeat(cols)}</tr><tr>${"<td><p>c</p></td>".repeat(cols)}</tr></table>`;
  const hover = (selector: string) =>
    act(() => void editor.view.dom.querySelector(selector)!.dispatchEvent(new PointerEvent("pointermove", { bubbles: true })));
  const rows = () => editor.state.doc.firstChild!.childCount;

  it("offers the column menu without Delete column for a single column", () => {
    act(() => void editor.commands.setContent(table(1)));
    hover("td");
    click(byTestId("table-column-actions"));
    expect(byTestId("table-column-menu")).not.toBeNull();
    expect(byTestId("table-delete-column")).toBeNull();
    click(byTestId("table-insert-column-right"));
    expect(byTestId("table-column-menu")).toBeNull();
    expect(editor.state.doc.firstChild!.firstChild!.childCount).toBe(2);
  });

  it("keeps header rows in place from the row menu and duplicates them as body rows", () => {
    act(() => void editor.commands.setContent(table(2)));
    hover("th");
    click(byTestId("table-row-actions"));
    expect(byTestId("table-insert-row-above")).toBeNull();
    expect(byTestId("table-delete-row")).toBeNull();
    click(byTestId("table-duplicate-row"));
    expect(rows()).toBe(3);
    expect(editor.state.doc.firstChild!.child(1).firstChild!.type.name).toBe("tableCell");
  });

  it("turns sticky header on from the settings and off with the header row", () => {
    act(() => void editor.commands.setContent(table(2)));
    hover("td");
    click(byTestId("table-row-actions"));
    click(byTestId("table-settings"));
    const popover = byTestId("table-settings-popover")!;
    const switchOf = (label: string) => popover.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement;
    click(switchOf("Sticky header"));
    expect(editor.state.doc.firstChild!.attrs.stickyHeader).toBe(true);
    expect(editor.state.doc.firstChild!.attrs.blockId).toMatch(/^[0-9a-z]{6}$/);
    click(switchOf("Header row"));
    expect(editor.state.doc.firstChild!.attrs.stickyHeader).toBe(false);
    expect(editor.state.doc.firstChild!.attrs.blockId).toBeNull();
    expect(switchOf("Sticky header").disabled).toBe(true);
    key("Escape");
    expect(byTestId("table-settings-popover")).toBeNull();
  });

  it("keeps a sized table's look when adaptive width is turned on and off", () => {
    // Cells are drawn as wide as their text says; the wrapper's inner width is 700.
    const drawn = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { width: Number(this.textContent) || 0 } as DOMRect;
    });
    const inner = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("tableWrapper") ? 700 : 0;
    });
    try {
      act(() => void editor.commands.setContent('<table><tr><td colwidth="100"><p>175</p></td><td colwidth="300"><p>525</p></td></tr></table>'));
      const widths = () => readColumnWidths(editor.state.doc.firstChild!);
      hover("td");
      click(byTestId("table-row-actions"));
      click(byTestId("table-settings"));
      const adaptive = () => byTestId("table-settings-popover")!.querySelector('[aria-label="Adaptive width"]') as HTMLButtonElement;
      click(adaptive());
      expect(editor.state.doc.firstChild!.attrs.adaptiveWidth).toBe(true);
      expect(widths()).toEqual([175, 525]);
      act(() => void editor.commands.setContent('<table data-adaptive-width="true"><tr><td colwidth="400"><p>400</p></td><td colwidth="600"><p>600</p></td></tr></table>'));
      hover("td");
      click(byTestId("table-row-actions"));
      click(byTestId("table-settings"));
      click(adaptive());
      expect(editor.state.doc.firstChild!.attrs.adaptiveWidth).toBe(false);
      expect(widths()).toEqual([280, 420]);
    } finally {
      drawn.mockRestore();
      inner.mockRestore();
    }
  });
});
