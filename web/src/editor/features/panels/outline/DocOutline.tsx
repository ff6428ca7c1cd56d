// The page outline: a quiet stack of lines at the right edge, or a button when there is no room,
// opening into the list of headings.
import "./outline.css";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { ListBulletsIcon } from "@phosphor-icons/react";
import { Button, Tip } from "../../../../kit";
import { MenuScroller } from "../../../../search/dialogKit";
import { pulseBlock } from "../../../blockIds";
import { jumpBehavior, useScrollerBox, type Box } from "../scrollerBox";
import { OUTLINE_MIN_HEADINGS, outlineWindow, readOutline, SHOWN_AFTER_STILL_MS, SHOWN_ON_OPEN_MS, type OutlineHeading } from "./readOutline";
import { cssPixels, useChosenHeading, useOutlineHeadings, useOutlinePlace, useReadingHeading, type Place } from "./useOutline";

/** Puts the caret at the heading's start and scrolls it to the top of the page, then pulses it. */
export function jumpToHeading(editor: Editor, index: number, scroller: HTMLElement | null): void {
  const heading = readOutline(editor.state.doc)[index];
  if (!heading || editor.isDestroyed) return;
  const { view } = editor;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, heading.position + 1)));
  view.focus();
  const element = view.nodeDOM(heading.position);
  if (scroller && element instanceof HTMLElement) {
    const top = scroller.scrollTop + element.getBoundingClientRect().top - scroller.getBoundingClientRect().top - cssPixels(scroller, "--outline-jump-top");
    scroller.scrollTo?.({ top: Math.max(0, top), behavior: jumpBehavior() });
  }
  pulseBlock(view, heading.position);
}

/** Whether the edge stack is fully shown: after opening, while scrolling, and while the pointer is near the edge. */
function useStackShown(scroller: RefObject<HTMLElement | null>, box: Box | null, active: boolean): boolean {
  const [shown, setShown] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const inZone = useRef(false);
  useEffect(() => {
    const hideLater = (delay: number) => {
      clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        if (!inZone.current) setShown(false);
      }, delay);
    };
    hideLater(SHOWN_ON_OPEN_MS);
    const root = scroller.current;
    const onScroll = () => {
      setShown(true);
      hideLater(SHOWN_AFTER_STILL_MS);
    };
    const onMove = (event: PointerEvent) => {
      if (!root || !box || (event.pointerType !== "mouse" && event.pointerType !== "pen")) return;
      const right = box.left + box.width;
      const inside = event.clientX <= right && event.clientX >= right - cssPixels(root, "--outline-reveal-zone") && event.clientY >= box.top && event.clientY <= box.top + box.height;
      if (inside === inZone.current) return;
      inZone.current = inside;
      if (inside) {
        clearTimeout(timer.current);
        setShown(true);
      } else {
        hideLater(SHOWN_AFTER_STILL_MS);
      }
    };
    root?.addEventListener("scroll", onScroll, { passive: true });
    addEventListener("pointermove", onMove, { passive: true });
    return () => {
      clearTimeout(timer.current);
      root?.removeEventListener("scroll", onScroll);
      removeEventListener("pointermove", onMove);
    };
  }, [scroller, box]);
  return shown || active;
}

function EdgeStack({ headings, current, open, shown, onToggle }: {
  headings: readonly OutlineHeading[];
  current: number;
  open: boolean;
  shown: boolean;
  onToggle(keyboard: boolean): void;
}) {
  const { start, end, moreAbove, moreBelow } = outlineWindow(headings.length, current);
  return (
    <button
      type="button"
      className="nuvel-outline-stack"
      aria-label="Outline"
      aria-expanded={open}
      data-testid="outline"
      data-shown={shown ? "" : undefined}
      onClick={(event) => onToggle(event.detail === 0)}
    >
      {headings.slice(start, end).map((heading, offset) => {
        const index = start + offset;
        const more = (offset === 0 && moreAbove) || (index === end - 1 && moreBelow);
        return (
          <span
            key={index}
            className="nuvel-outline-line"
            data-level={heading.level}
            data-current={index === current ? "" : undefined}
            data-more={more ? "" : undefined}
          />
        );
      })}
    </button>
  );
}

function OutlineList({ headings, current, focusRow, onChoose, onClose }: {
  headings: readonly OutlineHeading[];
  current: number;
  focusRow: boolean;
  onChoose(index: number): void;
  onClose(): void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ top: false, bottom: false });
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const row = element.querySelectorAll<HTMLElement>("[data-outline-row]")[Math.max(current, 0)];
    if (row) {
      element.scrollTop = row.offsetTop - (element.clientHeight - row.offsetHeight) / 2;
      if (focusRow) row.focus({ preventScroll: true });
    }
    // Opened once per mount: the current row matters only then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    const element = list.current;
    if (!element) return;
    const measure = () => setFade({ top: element.scrollTop > 1, bottom: element.scrollTop + element.clientHeight < element.scrollHeight - 1 });
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    return () => element.removeEventListener("scroll", measure);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const rows = [...(list.current?.querySelectorAll<HTMLElement>("[data-outline-row]") ?? [])];
    const at = rows.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = Math.min(rows.length - 1, at + 1);
    else if (event.key === "ArrowUp") next = Math.max(0, at < 0 ? 0 : at - 1);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = rows.length - 1;
    else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    } else return;
    event.preventDefault();
    event.stopPropagation();
    rows[next]?.focus();
  };

  return (
    <nav className="nuvel-outline-list" aria-label="Outline" dir="ltr" data-fade-top={fade.top ? "" : undefined} data-fade-bottom={fade.bottom ? "" : undefined} onKeyDown={onKeyDown}>
      <MenuScroller items={headings} listRef={list} className="nuvel-outline-rows">
        {headings.map((heading, index) => (
          <button
            key={index}
            type="button"
            className="nuvel-outline-row"
            data-outline-row=""
            data-testid="outline-item"
            data-level={heading.level}
            aria-current={index === current ? "location" : undefined}
            dir="auto"
            onClick={() => onChoose(index)}
          >
            <span className="nuvel-outline-row-level" aria-hidden="true">H{heading.level}</span>
            <span className="nuvel-outline-row-text">{heading.text}</span>
          </button>
        ))}
      </MenuScroller>
    </nav>
  );
}

/** The page header's slot for the bar button: a child of the scroller marked by the host. */
export const PAGE_BAR_ATTRIBUTE = "data-page-bar";

function usePageBar(scroller: RefObject<HTMLElement | null>): HTMLElement | null {
  const [bar, setBar] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const find = () => {
      const children = [...(scroller.current?.children ?? [])];
      setBar((children.find((child) => child.hasAttribute(PAGE_BAR_ATTRIBUTE)) as HTMLElement | undefined) ?? null);
    };
    find();
  }, [scroller]);
  return bar;
}

/** Whether the page is scrolled away from its top: the header then gets its backdrop. */
function useScrolledAway(scroller: RefObject<HTMLElement | null>, active: boolean): boolean {
  const [away, setAway] = useState(false);
  useEffect(() => {
    const root = scroller.current;
    if (!root || !active) return;
    const check = () => setAway(root.scrollTop > 0);
    check();
    root.addEventListener("scroll", check, { passive: true });
    return () => root.removeEventListener("scroll", check);
  }, [scroller, active]);
  return away;
}

export function DocOutline({ editor, scroller }: { editor: Editor | null; scroller: RefObject<HTMLDivElement | null> }) {
  const headings = useOutlineHeadings(editor);
  const box = useScrollerBox(scroller);
  const place = useOutlinePlace(editor, scroller);
  const reading = useReadingHeading(editor, scroller, headings);
  const [chosen, choose] = useChosenHeading(scroller, headings);
  const [open, setOpen] = useState<{ keyboard: boolean; place: Place } | null>(null);
  const [focused, setFocused] = useState(false);
  const layer = useRef<HTMLDivElement>(null);
  const listOpen = open !== null && open.place === place;
  const shown = useStackShown(scroller, box, listOpen || focused);
  const current = chosen ?? reading;
  const bar = usePageBar(scroller);
  const inBar = place === "bar" && bar !== null;
  const scrolledAway = useScrolledAway(scroller, inBar);

  useEffect(() => {
    if (!listOpen) return;
    const onPress = (event: PointerEvent) => {
      if (!(event.target instanceof Node && layer.current?.contains(event.target))) setOpen(null);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [listOpen]);

  if (!editor || !box || headings.length < OUTLINE_MIN_HEADINGS) return null;

  const toggle = (keyboard: boolean) => setOpen(listOpen ? null : { keyboard, place });
  const close = () => {
    const keyboard = open?.keyboard;
    setOpen(null);
    if (keyboard) (layer.current?.querySelector("[data-testid='outline']") as HTMLElement | null)?.focus();
  };
  const pick = (index: number) => {
    setOpen(null);
    choose(index);
    jumpToHeading(editor, index, scroller.current);
  };

  const right = box.left + box.width;
  const drawn = (
    <div
      ref={layer}
      className="nuvel-outline-layer"
      data-place={place}
      data-in-header={inBar ? "" : undefined}
      style={inBar ? undefined : { top: box.top, left: right }}
      onClick={(event) => event.stopPropagation()}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!(event.relatedTarget instanceof Node && layer.current?.contains(event.relatedTarget))) setFocused(false);
      }}
    >
      {place === "edge" ? (
        <EdgeStack headings={headings} current={current} open={listOpen} shown={shown} onToggle={toggle} />
      ) : (
        <Tip label="Outline" side="bottom">
          <Button
            variant="ghost"
            size="icon-md"
            aria-label="Outline"
            aria-expanded={listOpen}
            data-testid="outline"
            onClick={(event) => toggle(event.detail === 0)}
          >
            <ListBulletsIcon size={17} />
          </Button>
        </Tip>
      )}
      {listOpen ? <OutlineList headings={headings} current={current} focusRow={open.keyboard} onChoose={pick} onClose={close} /> : null}
    </div>
  );
  if (!inBar) return drawn;
  return createPortal(
    <>
      <div className="nuvel-outline-glass" data-shown={scrolledAway ? "" : undefined} aria-hidden="true" />
      {drawn}
    </>,
    bar,
  );
}
