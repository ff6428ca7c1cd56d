import { describe, expect, it } from "vitest";
import { ease, markFrame, markShape } from "./nuvelMark";

describe("the mark", () => {
  it("has the same still frame at the start of every cycle", () => {
    expect(markFrame(2700)).toEqual(markFrame(0));
    expect(markFrame(0)).toHaveLength(5);
  });

  it("rests on the keyframes", () => {
    expect(markShape(0)).toBe("0.000,1.000 1.000,0.000 1.000,0.000 1.000,0.500 1.000,1.000 1.000,1.000 0.000,2.000 0.000,2.000");
    expect(markShape(0.5).split(" ")[1]).toBe("1.500,0.000");
  });

  it("eases from 0 to 1", () => {
    expect(ease(0)).toBeCloseTo(0, 6);
    expect(ease(1)).toBeCloseTo(1, 6);
    expect(ease(0.5)).toBeGreaterThan(0.4);
  });
});
