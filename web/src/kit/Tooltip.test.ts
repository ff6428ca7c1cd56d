// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { keepTipInWindow } from "./Tooltip";

/** A tip whose box is `box` while above its anchor and `below` once flipped. */
function tipAt(box: { left: number; top: number; width: number }, below = box): HTMLElement {
  const tip = document.createElement("span");
  tip.dataset.side = "top";
  tip.getBoundingClientRect = () => {
    const at = tip.dataset.side === "bottom" ? below : box;
    return { left: at.left, right: at.left + at.width, top: at.top, bottom: at.top + 20, width: at.width, height: 20, x: at.left, y: at.top, toJSON() {} } as DOMRect;
  };
  return tip;
}

describe("a tip near the window's edge", () => {
  it.each([
    ["cut on the left", { left: -20, top: 100, width: 80 }, "26px"],
    ["cut on the right", { left: innerWidth - 50, top: 100, width: 80 }, "-36px"],
    ["inside", { left: 100, top: 100, width: 80 }, ""],
  ])("%s moves sideways by the overflow", (_case, box, shift) => {
    const tip = tipAt(box);
    keepTipInWindow(tip);
    expect(tip.style.getPropertyValue("--tip-shift")).toBe(shift);
  });

  it("goes below its anchor when there is no room above", () => {
    const tip = tipAt({ left: 100, top: -10, width: 80 }, { left: 100, top: 40, width: 80 });
    keepTipInWindow(tip);
    expect(tip.dataset.side).toBe("bottom");
  });
});
