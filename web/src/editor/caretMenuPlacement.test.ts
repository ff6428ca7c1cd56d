import { describe, expect, it } from "vitest";
import { placeCaretMenu } from "./caretMenuPlacement";

const viewport = { width: 1000, height: 800 };
const menu = { width: 200, height: 300 };
const caret = (x: number, y: number) => ({ left: x, right: x + 2, top: y, bottom: y + 20 });

describe("placeCaretMenu", () => {
  it.each([
    ["below and rightwards", caret(100, 100), false, {}, { left: 100, top: 126, side: "below", way: "rightwards" }],
    ["above near the bottom", caret(100, 600), false, {}, { left: 100, top: 294, side: "above", way: "rightwards" }],
    ["leftwards from the caret on a right-to-left line", caret(500, 100), true, {}, { left: 302, top: 126, side: "below", way: "leftwards" }],
    ["rightwards when leftwards has no room", caret(50, 100), true, {}, { left: 52, top: 126, side: "below", way: "rightwards" }],
    ["keeps its last side while it still fits", caret(100, 400), false, { side: "above" as const }, { left: 100, top: 94, side: "above", way: "rightwards" }],
    ["slid into the window when neither way fits", caret(500, 100), false, {}, { left: 500, top: 126, side: "below", way: "rightwards" }],
  ])("%s", (_name, anchor, rtl, last, expected) => {
    expect(placeCaretMenu(anchor, menu, viewport, null, rtl, last)).toEqual({ ...expected, maxHeight: null });
  });

  it("stays above while the query grows near the bottom", () => {
    const first = placeCaretMenu(caret(100, 600), menu, viewport, null, false);
    // A shorter list would now fit below; the remembered side wins.
    const next = placeCaretMenu(caret(100, 600), { width: 200, height: 100 }, viewport, null, false, first);
    expect(next.side).toBe("above");
  });

  it("keeps inside the text column when it is wide enough, else the window", () => {
    expect(placeCaretMenu(caret(680, 100), menu, viewport, { left: 100, right: 700 }, false).left).toBe(480);
    expect(placeCaretMenu(caret(680, 100), menu, viewport, { left: 600, right: 700 }, false).left).toBe(680);
  });

  it("shortens a menu that fits neither side, on the roomier one, clear of its anchor and inside the window", () => {
    // A bar from 300 to 320 in an 800-high window: 466 below, 286 above.
    const below = placeCaretMenu(caret(100, 300), { width: 200, height: 700 }, viewport, null, false);
    expect(below).toMatchObject({ side: "below", top: 326, maxHeight: 466 });
    const above = placeCaretMenu(caret(100, 500), { width: 200, height: 700 }, viewport, null, false);
    expect(above).toMatchObject({ side: "above", top: 8, maxHeight: 486 });
    // With hardly any room on either side it slides over the anchor rather than shrink to a sliver.
    const tiny = placeCaretMenu(caret(100, 90), { width: 200, height: 190 }, { width: 1000, height: 200 }, null, false);
    expect(tiny).toMatchObject({ top: 2, maxHeight: null });
  });
});
