// The page scroller's box on screen, for overlays that stay put while the page scrolls.
import { useEffect, useState, type RefObject } from "react";

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

const sameBox = (a: Box | null, b: Box) => a !== null && a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height;

export function useScrollerBox(scroller: RefObject<HTMLElement | null>): Box | null {
  const [box, setBox] = useState<Box | null>(null);
  // After the commit: the scroller is the layer's parent, whose ref is attached after the layer's layout effects.
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      const rect = element.getBoundingClientRect();
      // The scroll bar is not room for overlays.
      const next = { top: rect.top, left: rect.left, width: element.clientWidth || rect.width, height: rect.height };
      setBox((old) => (sameBox(old, next) ? old : next));
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      removeEventListener("resize", measure);
    };
  }, [scroller]);
  return box;
}

/** A jump glides, unless the system asks for less motion: then it lands at once. */
export function jumpBehavior(): ScrollBehavior {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
}

/** Scrolls `scroller` so that the editor position sits in its middle. */
export function scrollPositionToMiddle(view: { coordsAtPos(pos: number): { top: number; bottom: number } }, pos: number, scroller: HTMLElement | null): void {
  if (!scroller) return;
  let coords: { top: number; bottom: number };
  try {
    coords = view.coordsAtPos(pos);
  } catch {
    return;
  }
  const rect = scroller.getBoundingClientRect();
  const middle = (coords.top + coords.bottom) / 2;
  const top = scroller.scrollTop + middle - rect.top - rect.height / 2;
  scroller.scrollTo?.({ top: Math.max(0, top), behavior: jumpBehavior() });
}
