// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { isEditKey, isEmptySpaceClick } from "./keys";

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("what counts as an editing key", () => {
  it.each([
    [{ key: "a" }, true],
    [{ key: "Enter" }, true],
    [{ key: "Backspace" }, true],
    [{ key: "Delete" }, true],
    [{ key: "v", ctrlKey: true }, true],
    [{ key: "X", ctrlKey: true }, true],
    [{ key: "c", ctrlKey: true }, false],
    [{ key: "ArrowLeft" }, false],
    [{ key: "Process", isComposing: true }, true],
  ])("%o", (init, expected) => {
    expect(isEditKey({ metaKey: false, ctrlKey: false, isComposing: false, ...init })).toBe(expected);
  });
});

describe("a click on empty space", () => {
  function page() {
    document.body.innerHTML = `<div id="scroller"><p id="line">some text</p><button id="button">b</button><img id="picture"></div><p id="outside">x</p>`;
    const scroller = document.getElementById("scroller")!;
    const text = document.getElementById("line")!.firstChild!;
    return { scroller, text };
  }

  /** The caret lands in the line's text at offset 2, and each character is 10 pixels wide on one line. */
  function caretInText(text: Node) {
    Object.assign(document, { caretRangeFromPoint: () => {
      const range = document.createRange();
      range.setStart(text, 2);
      return range;
    } });
    vi.spyOn(Range.prototype, "getClientRects").mockImplementation(function (this: Range) {
      const left = this.startOffset * 10;
      return [{ left, right: left + 10, top: 0, bottom: 20 }] as unknown as DOMRectList;
    });
  }

  it("is on nothing when the point is beside the characters around the caret", () => {
    const { scroller, text } = page();
    caretInText(text);
    const line = document.getElementById("line")!;
    expect(isEmptySpaceClick(line, 15, 10, scroller)).toBe(false);
    expect(isEmptySpaceClick(line, 30.5, 10, scroller)).toBe(false);
    expect(isEmptySpaceClick(line, 32, 10, scroller)).toBe(true);
    expect(isEmptySpaceClick(line, 15, 40, scroller)).toBe(true);
  });

  it("never counts on controls, pictures or outside the page area", () => {
    const { scroller } = page();
    expect(isEmptySpaceClick(document.getElementById("button"), 500, 500, scroller)).toBe(false);
    expect(isEmptySpaceClick(document.getElementById("picture"), 500, 500, scroller)).toBe(false);
    expect(isEmptySpaceClick(document.getElementById("outside"), 500, 500, scroller)).toBe(false);
    expect(isEmptySpaceClick(scroller, 500, 500, scroller)).toBe(true);
  });
});
