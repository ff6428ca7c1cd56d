// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import type { Editor } from "@tiptap/core";
import { byTestId, cleanUp, click, key, mountEditor, render } from "../testing/render";
import { DocOutline } from "./DocOutline";

afterEach(cleanUp);

function setUp(html: string, withBar = false): { editor: Editor; scroller: HTMLDivElement } {
  const scroller = document.createElement("div");
  document.body.appendChild(scroller);
  if (withBar) {
    scroller.appendChild(document.createElement("div")).setAttribute("data-page-bar", "");
    // No room beside the text column: the outline becomes the bar button.
    scroller.style.setProperty("--outline-text-gap", "16px");
  }
  const editor = mountEditor(html, []);
  scroller.appendChild(editor.view.dom.parentElement!);
  render(<DocOutline editor={editor} scroller={{ current: scroller }} />);
  return { editor, scroller };
}

const rows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="outline-item"]')];
const THREE = "<h1>Alpha</h1><p>a</p><h2>Beta</h2><p>b</p><h3>Gamma</h3><p>c</p>";

describe("DocOutline", () => {
  it("stays away from a page with too few outline headings", () => {
    setUp("<h1>A</h1><h1>B</h1><h4>Four</h4><h2>  </h2>");
    expect(byTestId("outline")).toBeNull();
  });

  it("appears once a third heading with text arrives", async () => {
    const { editor } = setUp("<h1>A</h1><h1>B</h1><p>x</p>");
    act(() => void editor.commands.insertContentAt(editor.state.doc.content.size, "<h3>C</h3>"));
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
    expect(byTestId("outline")).not.toBeNull();
    expect(document.querySelectorAll(".nuvel-outline-line")).toHaveLength(3);
  });

  it("opens the list, jumps to a chosen heading and keeps it current until the reader scrolls by key", () => {
    const { editor } = setUp(THREE);
    click(byTestId("outline"));
    expect(rows().map((row) => row.textContent)).toEqual(["H1Alpha", "H2Beta", "H3Gamma"]);
    expect(document.querySelector('nav[aria-label="Outline"]')).not.toBeNull();

    click(rows()[2]!);
    expect(rows()).toHaveLength(0);
    expect(editor.state.selection.$from.parent.textContent).toBe("Gamma");
    expect(editor.state.selection.$from.parentOffset).toBe(0);
    expect(document.querySelector(".nuvel-outline-line[data-current]")?.getAttribute("data-level")).toBe("3");

    key(editor.view.dom, { key: "ArrowRight" });
    expect(document.querySelector(".nuvel-outline-line[data-current]")).not.toBeNull();
    key(editor.view.dom, { key: "ArrowDown" });
    expect(document.querySelector(".nuvel-outline-line[data-current]")).toBeNull();
  });

  it("moves between rows with the keys and closes on Escape and on a press outside", () => {
    setUp(THREE);
    const trigger = byTestId("outline")!;
    act(() => trigger.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 })));
    expect(document.activeElement).toBe(rows()[0]);
    key(document.activeElement!, { key: "End" });
    expect(document.activeElement).toBe(rows()[2]);
    key(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(rows()[2]);
    key(document.activeElement!, { key: "Home" });
    key(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(rows()[1]);
    key(document.activeElement!, { key: "Escape" });
    expect(rows()).toHaveLength(0);
    expect(document.activeElement).toBe(trigger);

    click(trigger);
    expect(rows()).toHaveLength(3);
    act(() => void document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(rows()).toHaveLength(0);
  });

  it("puts the bar button into the page header's slot, with a backdrop once the page is scrolled", () => {
    const { scroller } = setUp(THREE, true);
    const slot = scroller.querySelector("[data-page-bar]")!;
    expect(document.querySelector(".nuvel-outline-layer")?.getAttribute("data-place")).toBe("bar");
    expect(slot.contains(byTestId("outline"))).toBe(true);
    const glass = slot.querySelector(".nuvel-outline-glass")!;
    expect(glass.hasAttribute("data-shown")).toBe(false);
    act(() => {
      scroller.scrollTop = 120;
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(glass.hasAttribute("data-shown")).toBe(true);
    click(byTestId("outline"));
    expect(slot.querySelectorAll('[data-testid="outline-item"]')).toHaveLength(3);
  });
});
