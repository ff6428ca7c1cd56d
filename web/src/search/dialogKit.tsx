// The pieces of the search dialog, shared with the move dialog, the editor's menus and the
// page outline: frame, panel, field, result box, rows, notes and the scroller with its thumb.
import "./search.css";
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type Ref,
  type RefObject,
} from "react";
import { MagnifyingGlassIcon, XIcon } from "@phosphor-icons/react";
import { selectionAfterKey, thumbGeometry, thumbMoved } from "./menuSelection";
import { useFocusTrap } from "../kit/useModalFocus";

export const SURFACE = "border border-border bg-card text-card-foreground shadow-2xl";
export const SKELETON_ROWS = [
  { titleWidth: "46%", snippetWidth: "72%" },
  { titleWidth: "34%", snippetWidth: "58%" },
] as const;

/** Marks the field and the result box: presses inside them never close the dialog. */
const SEARCH_BOX = { "data-search-box": "" } as const;
const insideBox = (target: EventTarget | null) => target instanceof Element && target.closest("[data-search-box]") !== null;

export function SearchDialogFrame({ onClose, children }: { onClose(): void; children: ReactNode }) {
  const pressedOutside = useRef(false);
  const latestClose = useRef(onClose);
  useEffect(() => {
    latestClose.current = onClose;
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      latestClose.current();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div
      className="search-layer anim-overlay"
      role="presentation"
      onMouseDown={(event) => {
        pressedOutside.current = !insideBox(event.target);
      }}
      onClick={(event) => {
        // A drag that starts in the field and ends over the scrim keeps the dialog open.
        if (pressedOutside.current && !insideBox(event.target)) onClose();
        pressedOutside.current = false;
      }}
    >
      {children}
    </div>
  );
}

export function SearchDialogPanel({ children, label = "Search" }: { children: ReactNode; label?: string }) {
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);
  return (
    <div ref={panel} className="search-dialog anim-pop" role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
      {children}
    </div>
  );
}

export function SearchDialogField({ value, onChange, onKeyDown, placeholder, autoFocus = true }: {
  value: string;
  onChange(value: string): void;
  onKeyDown?(event: ReactKeyboardEvent<HTMLInputElement>): void;
  placeholder: string;
  autoFocus?: boolean;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (autoFocus) input.current?.focus({ preventScroll: true });
  }, [autoFocus]);
  return (
    <div className={`search-field ${SURFACE}`} {...SEARCH_BOX}>
      <MagnifyingGlassIcon size={18} weight="bold" className="search-field-icon" aria-hidden="true" />
      <input
        ref={input}
        className="search-input"
        dir="auto"
        type="text"
        spellCheck={false}
        autoComplete="off"
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {value !== "" ? (
        <button
          type="button"
          className="search-clear"
          aria-label="Clear search"
          // The press must not take the focus out of the field.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            onChange("");
            input.current?.focus({ preventScroll: true });
          }}
        >
          <XIcon size={14} weight="bold" />
        </button>
      ) : null}
    </div>
  );
}

export function SearchDialogResults({ boxRef, children }: { boxRef?: Ref<HTMLDivElement>; children: ReactNode }) {
  return (
    <div ref={boxRef} className={`search-results ${SURFACE}`} {...SEARCH_BOX}>
      {children}
    </div>
  );
}

export function SearchDialogNoMatch({ query }: { query: string }) {
  return <div className="search-empty">{`No documents match \u201C${query.trim()}.\u201D`}</div>;
}

export interface SearchDialogRowProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "title"> {
  icon?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  trailing?: ReactNode;
  active?: boolean;
  unavailable?: boolean;
  rowRef?: Ref<HTMLButtonElement>;
}

export function SearchDialogRow({ icon, title, subtitle, trailing, active, unavailable = false, rowRef, className = "", ...rest }: SearchDialogRowProps) {
  return (
    <button
      ref={rowRef}
      type="button"
      className={`search-result ${className}`.trim()}
      data-active={active === undefined ? undefined : active ? "true" : "false"}
      data-hover={active === undefined ? "" : undefined}
      data-unavailable={unavailable ? "" : undefined}
      {...rest}
    >
      {icon !== undefined ? <span className="search-result-icon">{icon}</span> : null}
      <span className="search-result-texts">
        <span className="search-result-title" dir="auto">{title}</span>
        {subtitle ? <span className="search-result-snippet" dir="auto">{subtitle}</span> : null}
      </span>
      {trailing !== undefined ? <span className="search-result-trailing">{trailing}</span> : null}
    </button>
  );
}

export function SearchDialogSkeletonRow({ titleWidth, snippetWidth }: { titleWidth: string; snippetWidth: string }) {
  return (
    <div className="search-skeleton-row" aria-hidden="true">
      <span className="search-skeleton-icon" />
      <span className="search-result-texts">
        <span className="nuvel-skeleton-line" style={{ width: titleWidth }} />
        <span className="nuvel-skeleton-line search-skeleton-snippet" style={{ width: snippetWidth }} />
      </span>
    </div>
  );
}

export function SearchDialogNote({ action, divided = false, children }: { action?: ReactNode; divided?: boolean; children: ReactNode }) {
  return (
    <div className="search-note" data-divided={divided ? "" : undefined} role="status">
      <span className="search-note-text">{children}</span>
      {action ?? null}
    </div>
  );
}

function placeThumb(element: HTMLElement | null, bar: HTMLElement | null, shown: { current: { top: number; height: number } | null }): void {
  if (!element || !bar) return;
  const next = thumbGeometry(element.clientHeight, element.scrollHeight, element.scrollTop);
  if (!thumbMoved(shown.current, next)) return;
  shown.current = next;
  if (!next) {
    bar.style.display = "none";
    return;
  }
  bar.style.display = "";
  bar.style.top = `${next.top}px`;
  bar.style.height = `${next.height}px`;
}

/** Calls `handle` whenever the list scrolls or changes size (the latest `handle` given). */
function useScrollAndResize(list: RefObject<HTMLElement | null>, handle: (element: HTMLElement) => void) {
  const latest = useRef(handle);
  useLayoutEffect(() => {
    latest.current = handle;
  });
  useEffect(() => {
    const element = list.current;
    if (!element) return;
    const run = () => latest.current(element);
    element.addEventListener("scroll", run, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(run) : null;
    observer?.observe(element);
    return () => {
      element.removeEventListener("scroll", run);
      observer?.disconnect();
    };
  }, [list]);
}

/** A scrolling list with a thumb of its own; the platform's scroll bar is hidden. */
export function MenuScroller({ items, listRef, className = "", role, children }: {
  items: unknown;
  listRef?: RefObject<HTMLDivElement | null>;
  className?: string;
  role?: string;
  children: ReactNode;
}) {
  const ownRef = useRef<HTMLDivElement>(null);
  const list = listRef ?? ownRef;
  const thumb = useRef<HTMLDivElement>(null);
  const shown = useRef<{ top: number; height: number } | null>(null);
  useLayoutEffect(() => {
    placeThumb(list.current, thumb.current, shown);
  }, [items, list]);
  useScrollAndResize(list, () => placeThumb(list.current, thumb.current, shown));
  return (
    <div className="menu-scroll-frame">
      <div ref={list} className={`menu-scroll ${className}`.trim()} role={role}>
        {children}
      </div>
      <div ref={thumb} className="menu-scroll-thumb" style={{ display: "none" }} aria-hidden="true" />
    </div>
  );
}

export interface MenuSelection {
  selected: number;
  onKeyDown(event: { key: string; preventDefault(): void; nativeEvent?: { isComposing?: boolean } }): boolean;
  rowPointer(index: number): { onPointerEnter(event: { clientX: number; clientY: number }): void; onPointerMove(event: { clientX: number; clientY: number }): void };
}

export function useMenuSelection<T>(items: readonly T[], choose: (item: T, index: number) => void, list: RefObject<HTMLElement | null>): MenuSelection {
  const [selected, setSelected] = useState(0);
  const [itemsSeen, setItemsSeen] = useState(items);
  // The selection returns to the first row whenever the list changes.
  if (itemsSeen !== items) {
    setItemsSeen(items);
    setSelected(0);
  }
  const keyboardMoved = useRef(false);
  const pointerAt = useRef<{ x: number; y: number } | null>(null);
  const scrollToSelected = useRef(false);
  useLayoutEffect(() => {
    if (!scrollToSelected.current) return;
    scrollToSelected.current = false;
    list.current?.querySelector('[role="option"][aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [selected, list]);

  const onKeyDown: MenuSelection["onKeyDown"] = (event) => {
    if (event.nativeEvent?.isComposing) return false;
    const next = selectionAfterKey(items.length, Math.min(selected, items.length - 1), event.key);
    if (!next) return false;
    event.preventDefault();
    if (next.choose) {
      const item = items[next.selected];
      if (item !== undefined) choose(item, next.selected);
      return true;
    }
    keyboardMoved.current = true;
    scrollToSelected.current = true;
    setSelected(next.selected);
    return true;
  };
  const fromPointer = (index: number, event: { clientX: number; clientY: number }) => {
    const at = pointerAt.current;
    pointerAt.current = { x: event.clientX, y: event.clientY };
    // A row sliding under a resting pointer while the list scrolls does not take the selection; a
    // pointer not seen before the keyboard moved has not been seen to move either.
    if (keyboardMoved.current && (!at || (at.x === event.clientX && at.y === event.clientY))) return;
    keyboardMoved.current = false;
    if (index !== selected) setSelected(index);
  };
  return {
    selected,
    onKeyDown,
    rowPointer: (index) => ({
      onPointerEnter: (event) => fromPointer(index, event),
      onPointerMove: (event) => fromPointer(index, event),
    }),
  };
}

/** Rows drawn beyond each edge of a windowed list's view. */
export const LIST_OVERSCAN = 6;
/** Rows drawn before a row has been measured. */
export const UNMEASURED_ROWS = 30;

/**
 * The rows of a windowed list to draw: the first ones until a row's height is known, then those in
 * view with a margin, and the selected row wherever it is (so that the keyboard can reach it).
 */
export function listWindow(count: number, rowHeight: number | null, scrollTop: number, viewHeight: number, selected: number | null): number[] {
  const indexes: number[] = [];
  let start = 0;
  let end = Math.min(count, UNMEASURED_ROWS);
  if (rowHeight !== null && rowHeight > 0) {
    start = Math.max(0, Math.floor(scrollTop / rowHeight) - LIST_OVERSCAN);
    end = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + LIST_OVERSCAN);
  }
  if (selected !== null && selected >= 0 && selected < count && selected < start) indexes.push(selected);
  for (let index = start; index < end; index++) indexes.push(index);
  if (selected !== null && selected >= end && selected < count) indexes.push(selected);
  return indexes;
}

/**
 * Windows a long list inside `list` (a scroller) whose rows sit in `box`: `rows` is what its rows
 * change with (the view goes back to the top when they do). Answers the indexes to draw; once a
 * row has been measured, the box is as tall as every row and each row is placed by its index.
 */
export function useListWindow(list: RefObject<HTMLElement | null>, box: RefObject<HTMLElement | null>, rows: unknown, count: number, selected: number | null) {
  const [rowHeight, setRowHeight] = useState<number | null>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    let live = true;
    // Still before the first paint.
    queueMicrotask(() => {
      if (!live) return;
      scrollToTop(list.current);
      measureList(list.current, box.current, setView, setRowHeight);
    });
    return () => {
      live = false;
    };
  }, [rows, list, box]);
  useScrollAndResize(list, (element) => measureList(element, box.current, setView, setRowHeight));
  return { indexes: listWindow(count, rowHeight, view.top, view.height, selected), rowHeight };
}

type ViewSetter = (next: (current: { top: number; height: number }) => { top: number; height: number }) => void;

function measureList(element: HTMLElement | null, box: HTMLElement | null, setView: ViewSetter, setRowHeight: (next: (height: number | null) => number | null) => void) {
  if (!element) return;
  const top = Math.max(0, element.scrollTop - (box?.offsetTop ?? 0));
  setView((current) => (current.top === top && current.height === element.clientHeight ? current : { top, height: element.clientHeight }));
  const first = box?.querySelector<HTMLElement>('[role="option"]');
  if (first && first.offsetHeight > 0) setRowHeight((height) => height ?? first.offsetHeight);
}

function scrollToTop(element: HTMLElement | null) {
  if (element) element.scrollTop = 0;
}

export const listBoxStyle = (count: number, rowHeight: number | null) => (rowHeight === null ? undefined : { position: "relative" as const, height: count * rowHeight });
export const listRowStyle = (index: number, rowHeight: number | null) =>
  rowHeight === null ? undefined : { position: "absolute" as const, top: index * rowHeight, left: 0, right: 0 };
