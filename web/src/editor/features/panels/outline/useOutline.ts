// The outline's live inputs: the headings, where the outline sits, and which heading is current.
import { useEffect, useState, type RefObject } from "react";
import type { Editor } from "@tiptap/core";
import type { Transaction } from "@tiptap/pm/state";
import { lastHeadingAbove, outlineMayHaveChanged, readingLine, readOutline, sameOutline, type OutlineHeading } from "./readOutline";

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

/**
 * The heading the reader is at, by the reading line; -1 when none. Read from the headings' places
 * on scroll, resize and a change of headings only: watching every heading, or the page's height,
 * would cost each key.
 */
export function useReadingHeading(editor: Editor | null, scroller: RefObject<HTMLElement | null>, headings: readonly OutlineHeading[]): number {
  const [current, setCurrent] = useState(-1);
  useEffect(() => {
    const root = scroller.current;
    if (!root || !editor || editor.isDestroyed || headings.length === 0) return;
    const placed = headingElements(editor, headings).flatMap((element, index) => (element ? [{ element, index }] : []));
    let frame = 0;
    const update = () => {
      frame = 0;
      if (editor.isDestroyed) return;
      const view = root.getBoundingClientRect();
      const endVisible = editor.view.dom.getBoundingClientRect().bottom <= view.bottom + 1;
      const line = readingLine(view.top, view.bottom, endVisible, root.scrollTop > 0);
      const found = lastHeadingAbove(placed.length, (at) => placed[at]!.element.getBoundingClientRect().top, line);
      setCurrent(found < 0 ? -1 : placed[found]!.index);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    schedule();
    root.addEventListener("scroll", schedule, { passive: true });
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(schedule) : null;
    resized?.observe(root);
    return () => {
      cancelAnimationFrame(frame);
      root.removeEventListener("scroll", schedule);
      resized?.disconnect();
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
