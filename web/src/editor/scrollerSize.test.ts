// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { followParentSize } from "./scrollerSize";

type Report = (entries: { contentRect: { width: number; height: number } }[]) => void;
let report: Report = () => {};

afterEach(() => vi.unstubAllGlobals());

it("follows the parent's inner size in pixels, keeps it while hidden and lets go at the end", () => {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: Report) {
        report = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  const parent = document.createElement("section");
  const scroller = parent.appendChild(document.createElement("div"));
  const stop = followParentSize(scroller);
  // Nothing is set until the first report: the style sheet's sizes hold meanwhile.
  expect(scroller.style.height).toBe("");
  report([{ contentRect: { width: 812.5, height: 635 } }]);
  expect([scroller.style.width, scroller.style.height]).toEqual(["812.5px", "635px"]);
  report([{ contentRect: { width: 0, height: 0 } }]);
  expect([scroller.style.width, scroller.style.height]).toEqual(["812.5px", "635px"]);
  stop();
  expect([scroller.style.width, scroller.style.height]).toEqual(["", ""]);
});
