// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { Callout, calloutFacesRtl, calloutMenuPosition, CalloutWithView, MENU_H, MENU_W, paragraphIsRtl } from "./calloutView";
import { buildEditorExtensions } from "./schema";

const view = { width: 1000, height: 800 };
const button = (left: number, top: number) => ({ left, top, right: left + 28, bottom: top + 28 });

describe("calloutMenuPosition", () => {
  it.each([
    ["below the button", button(100, 100), false, { left: 100, top: 134 }],
    ["ending at the button's right edge in right-to-left", button(500, 100), true, { left: 528 - MENU_W, top: 134 }],
    ["above the button near the window's bottom", button(100, 760), false, { left: 100, top: 760 - 6 - MENU_H }],
    ["kept inside the window's right edge", button(990, 100), false, { left: 1000 - 8 - MENU_W, top: 134 }],
    ["kept inside the left edge in right-to-left", button(2, 100), true, { left: 8, top: 134 }],
  ])("%s", (_name, box, rtl, expected) => expect(calloutMenuPosition(box, view, rtl)).toEqual(expected));

  it("is pinned above the window's bottom when neither side has room", () => {
    expect(calloutMenuPosition(button(100, 20), { width: 1000, height: 60 }, false).top).toBe(60 - 8 - MENU_H);
  });
});

describe("the callout node with its view", () => {
  it("keeps the stored form: an unknown type reads and writes as a note", () => {
    const editor = new Editor({ extensions: buildEditorExtensions({ calloutNode: CalloutWithView }), content: '<div data-type="callout" data-callout-type="odd"><p>c</p></div>' });
    expect(editor.state.doc.firstChild!.attrs.calloutType).toBe("note");
    expect(editor.getHTML()).toContain('data-callout-type="note"');
    editor.destroy();
  });
});

describe("right-to-left callouts", () => {
  const paragraph = (text: string, dir?: string) => {
    const element = document.createElement("p");
    element.textContent = text;
    if (dir) element.setAttribute("dir", dir);
    return element;
  };

  it.each([
    ["Hebrew text", paragraph("שלום world"), true],
    ["Persian after digits", paragraph("12 سلام"), true],
    ["Latin before Arabic", paragraph("Hi مرحبا"), false],
    ["an explicit dir", paragraph("Hi", "rtl"), true],
    ["no letters", paragraph("123"), false],
  ])("reads %s", (_name, element, expected) => expect(paragraphIsRtl(element)).toBe(expected));

  it("faces a callout right-to-left when its first block leads right-to-left", () => {
    const box = document.createElement("div");
    box.innerHTML = '<button class="callout-icon"></button><div class="callout-body"><div><p class="nuvel-leads-rtl">x</p></div></div>';
    expect(calloutFacesRtl(box)).toBe(true);
    box.querySelector("p")!.className = "";
    expect(calloutFacesRtl(box)).toBe(false);
  });

  it("lays the plain callout out right-to-left when it holds a right-to-left paragraph", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(createElement(Callout, { type: "tip" }, createElement("p", null, "سلام"))));
    expect(host.querySelector(".nuvel-callout")!.getAttribute("dir")).toBe("rtl");
    await act(async () => root.unmount());
    host.remove();
  });
});
