// The outline's live inputs: the headings, where the outline sits, and which heading is current.
import { useEffect, useState, type RefObject } from "react";
import type { Editor } from "@tiptap/core";
import type { Transaction } from "@tiptap/pm/state";
import { currentHeading, FAR_ABOVE, outlineMayHaveChanged, READING_LINE, readOutline, sameOutline, type OutlineHeading } from "./readOutline";

export type Place = "edge" | "bar";

/** Read when the editor arrives, and on the next frame after a change that may have touched a heading. */
export function useOutlineHeadings(editor: Editor | null): OutlineHeading[] {
  const [headings, setHeadings] = useState<OutlineHeading[]>([]);
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    const read = () => {
      if (editor.isDestroyed) return;
      const next = readOutline(editor.state.doc);
      setHeadings((old) => (sameOutline(old, next) ? old : next));
    };
    read();
    let frame = 0;
    const onTransaction = ({ transaction }: { transaction: Transaction }) => {
      if (frame || !outlineMayHaveChanged(transaction)) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        read();
      });
    };
    editor.on("transaction", onTransaction);
    return () => {
      editor.off("transaction", onTransaction);
      cancelAnimationFrame(frame);
    };
  }, [editor]);
  return headings;
}

export const cssPixels = (element: Element, name: string): number => parseFloat(getComputedStyle(element).getPropertyValue(name)) || 0;

export function outlinePlace(scroller: HTMLElement, editorElement: HTMLElement): Place {
  const areaRight = scroller.getBoundingClientRect().left + scroller.clientWidth;
  const room =
    areaRight -
    editorElement.getBoundingClientRect().right -
    cssPixels(scroller, "--outline-edge") -
    cssPixels(scroller, "--outline-line-h1") -
    2 * cssPixels(scroller, "--outline-stack-padding-inline");
  return room >= cssPixels(scroller, "--outline-text-gap") - 0.5 ? "edge" : "bar";
}

export function useOutlinePlace(editor: Editor | null, scroller: RefObject<HTMLElement | null>): Place {
  const [place, setPlace] = useState<Place>("edge");
  useEffect(() => {
    const area = scroller.current;
    if (!area || !editor || editor.isDestroyed) return;
    const measure = () => {
      if (!editor.isDestroyed) setPlace(outlinePlace(area, editor.view.dom));
    };
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    observer.observe(editor.view.dom);
    return () => observer.disconnect();
  }, [editor, scroller]);
  return place;
}

export function headingElements(editor: Editor, headings: readonly OutlineHeading[]): (HTMLElement | null)[] {
  return headings.map((heading) => {
    const element = editor.view.nodeDOM(heading.position);
    return element instanceof HTMLElement ? element : null;
  });
}

/** The heading the reader is at, by the reading line; -1 when none. */
export function useReadingHeading(editor: Editor | null, scroller: RefObject<HTMLElement | null>, headings: readonly OutlineHeading[]): number {
  const [current, setCurrent] = useState(-1);
  useEffect(() => {
    const root = scroller.current;
    if (!root || !editor || editor.isDestroyed || headings.length === 0 || typeof IntersectionObserver !== "function") return;
    const elements = headingElements(editor, headings);
    const passed = elements.map(() => false);
    const aboveBottom = elements.map(() => false);
    let endVisible = false;
    const update = () => {
      const view = root.getBoundingClientRect();
      endVisible = editor.view.dom.getBoundingClientRect().bottom <= view.bottom + 1;
      setCurrent(currentHeading(passed, aboveBottom, endVisible, root.scrollTop > 0));
    };
    const indexOf = new Map<Element, number>();
    elements.forEach((element, index) => element && indexOf.set(element, index));
    const watch = (into: boolean[], rootMargin: string) =>
      new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const index = indexOf.get(entry.target);
            if (index !== undefined) into[index] = entry.isIntersecting;
          }
          update();
        },
        { root, rootMargin },
      );
    const reading = watch(passed, `${FAR_ABOVE}px 0px -${100 - READING_LINE}% 0px`);
    const bottom = watch(aboveBottom, `${FAR_ABOVE}px 0px 2px 0px`);
    for (const element of indexOf.keys()) {
      reading.observe(element);
      bottom.observe(element);
    }
    root.addEventListener("scroll", update, { passive: true });
    return () => {
      reading.disconnect();
      bottom.disconnect();
      root.removeEventListener("scroll", update);
    };
  }, [editor, scroller, headings]);
  return current;
}

const HAND_BACK_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);

/** A heading the reader chose stays current until they scroll on their own or the headings change. */
export function useChosenHeading(scroller: RefObject<HTMLElement | null>, headings: readonly OutlineHeading[]): [number | null, (index: number) => void] {
  const [chosen, setChosen] = useState<{ index: number; headings: readonly OutlineHeading[] } | null>(null);
  const active = chosen && chosen.headings === headings ? chosen.index : null;
  useEffect(() => {
    const root = scroller.current;
    if (!root || active === null) return;
    const forget = (event: Event) => {
      // Presses on the outline itself are not the reader scrolling.
      if (!(event.target instanceof Element && event.target.closest(".nuvel-outline-layer"))) setChosen(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (HAND_BACK_KEYS.has(event.key)) forget(event);
    };
    root.addEventListener("wheel", forget, { passive: true });
    root.addEventListener("touchstart", forget, { passive: true });
    root.addEventListener("pointerdown", forget);
    root.addEventListener("keydown", onKey);
    return () => {
      root.removeEventListener("wheel", forget);
      root.removeEventListener("touchstart", forget);
      root.removeEventListener("pointerdown", forget);
      root.removeEventListener("keydown", onKey);
    };
  }, [scroller, active]);
  return [active, (index) => setChosen({ index, headings })];
}
