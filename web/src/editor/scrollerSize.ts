// The page scroller sized in pixels, taken from the box it fills. A box sized by a percentage inside
// the window's flexible rows is laid out again with the whole page after every change inside it;
// a scroller of fixed size is where the browser stops, so a key lays out only what it changed.
// Containment would do the same but would also hold the page's fixed overlays.
import { useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";

// The last size reported, for the next page's scroller: it is laid out first at that size, before
// the first report could come.
let lastSize: { width: number; height: number } | null = null;

/** Keeps `scroller`'s width and height at its parent's inner size; an unlaid-out parent is skipped. */
export function followParentSize(scroller: HTMLElement): () => void {
  const parent = scroller.parentElement;
  if (!parent || typeof ResizeObserver !== "function") return () => {};
  // Until the first report (before the first paint) the style sheet's percentages hold.
  const observer = new ResizeObserver((entries) => {
    const { width, height } = entries[entries.length - 1]!.contentRect;
    // A hidden page keeps its last size: a scroller cut to nothing would lose its place.
    if (width === 0 && height === 0) return;
    lastSize = { width, height };
    scroller.style.width = `${width}px`;
    scroller.style.height = `${height}px`;
  });
  observer.observe(parent);
  return () => {
    observer.disconnect();
    scroller.style.width = "";
    scroller.style.height = "";
  };
}

/** Follows the parent's size; answers the style the scroller starts with. */
export function useFixedScrollerSize(scroller: RefObject<HTMLElement | null>): CSSProperties | undefined {
  const [initial] = useState(() => (lastSize ? { width: `${lastSize.width}px`, height: `${lastSize.height}px` } : undefined));
  useLayoutEffect(() => {
    const element = scroller.current;
    return element ? followParentSize(element) : undefined;
  }, [scroller]);
  return initial;
}
