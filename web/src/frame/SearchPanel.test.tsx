// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { SearchDialogFrame } from "../search/dialogKit";
import type { SearchResult } from "../search/docsSearch";
import { NOTE_OFFLINE, NOTE_STALLED, rowsOnScreen, SearchPanel } from "./SearchModal";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

function render(element: React.ReactElement): HTMLElement {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(element));
  return host;
}

const result = (id: string, title: string, snippet = ""): SearchResult => ({ id, title, icon: null, iconSymbol: null, snippet, titleMatch: true });
const panel = (props: Partial<React.ComponentProps<typeof SearchPanel>>) => (
  <SearchPanel query="plan" results={[]} onQueryChange={() => {}} onOpen={() => {}} autoFocus={false} {...props} />
);

describe("SearchPanel", () => {
  type Expected = { box?: false; text?: string; skeletons?: number; rows?: number };
  it.each<[string, Partial<React.ComponentProps<typeof SearchPanel>>, Expected]>([
    ["a blank query", { query: "  ", results: [result("a", "Plan")] }, { box: false }],
    ["no answer yet", { results: null }, { box: false }],
    ["no results, arrival complete", {}, { text: "No documents match \u201Cplan.\u201D" }],
    ["no results while texts arrive", { arrival: "arriving" }, { skeletons: 2 }],
    ["no results offline", { arrival: "offline" }, { text: NOTE_OFFLINE }],
    ["results while texts arrive", { results: [result("a", "Plan")], arrival: "arriving" }, { rows: 1, skeletons: 2 }],
    ["results, stalled", { results: [result("a", "Plan")], arrival: "stalled" }, { rows: 1, text: NOTE_STALLED }],
  ])("%s", (_name, props, expected) => {
    const element = render(panel(props));
    const box = element.querySelector(".search-results");
    if (expected.box === false) return expect(box).toBeNull();
    if (expected.text) expect(box?.textContent).toContain(expected.text);
    expect(element.querySelectorAll(".search-skeleton-row").length).toBe(expected.skeletons ?? 0);
    expect(element.querySelectorAll(".search-result").length).toBe(expected.rows ?? 0);
  });

  it("marks the query in titles and snippets and opens the selected row with Enter", () => {
    const onOpen = vi.fn();
    const element = render(panel({ results: [result("a", "Menu plan", "a plan for monday"), result("b", "Other")], onOpen }));
    expect([...element.querySelectorAll("mark.search-hit")].map((mark) => mark.textContent)).toEqual(["plan", "plan"]);
    const input = element.querySelector("input")!;
    act(() => input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    act(() => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(onOpen).toHaveBeenCalledWith(expect.objectContaining({ id: "b" }));
  });

  it("keeps a keyboard selection from a row that a resting pointer lands on, and follows a pointer that moves", () => {
    const element = render(panel({ results: [result("a", "Plan a"), result("b", "Plan b"), result("c", "Plan c")] }));
    const selected = () => element.querySelector('[aria-selected="true"] .search-result-title')?.textContent;
    const rows = element.querySelectorAll(".search-result");
    const pointer = (row: Element, x: number) => act(() => row.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: x, clientY: 10 })));
    act(() => element.querySelector("input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    expect(selected()).toBe("Plan b");
    // The list scrolled under a pointer that has not moved since the dialog opened.
    pointer(rows[2]!, 10);
    expect(selected()).toBe("Plan b");
    pointer(rows[2]!, 30);
    expect(selected()).toBe("Plan c");
  });

  it("draws a fresh list's first screenful before the rest, and never takes rows already shown away", async () => {
    const many = (prefix: string) => Array.from({ length: 50 }, (_, n) => result(`${prefix}${n}`, `Plan ${n}`));
    const rows = () => element.querySelectorAll(".search-result").length;
    const nextFrame = () => act(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 10))));
    const first = rowsOnScreen(window.innerHeight);
    expect(first).toBeLessThan(50);

    const element = render(panel({ results: null }));
    act(() => root!.render(panel({ results: many("a") })));
    expect(rows()).toBe(first);
    expect(element.querySelector(".search-result")?.textContent).toContain("Plan 0");
    await nextFrame();
    expect(rows()).toBe(50);

    // A new answer for a longer query replaces rows on screen: all of it at once.
    act(() => root!.render(panel({ query: "plans", results: many("b") })));
    expect(rows()).toBe(50);
    // The query cleared and typed again: a fresh list once more.
    act(() => root!.render(panel({ query: "", results: null })));
    act(() => root!.render(panel({ results: many("c") })));
    expect(rows()).toBe(first);
    await nextFrame();
    expect(rows()).toBe(50);
  });

  it("calls Try again from the stalled note", () => {
    const onTryAgain = vi.fn();
    const element = render(panel({ results: [], arrival: "stalled", onTryAgain }));
    act(() => [...element.querySelectorAll("button")].find((button) => button.textContent === "Try again")!.click());
    expect(onTryAgain).toHaveBeenCalledOnce();
  });
});

describe("SearchDialogFrame", () => {
  it("stays open for a press that began in the field, and closes on Escape or a click on the scrim", () => {
    const onClose = vi.fn();
    const element = render(
      <SearchDialogFrame onClose={onClose}>
        <div data-search-box="">
          <input />
        </div>
      </SearchDialogFrame>,
    );
    const layer = element.querySelector(".search-layer")!;
    const input = element.querySelector("input")!;
    act(() => {
      input.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      layer.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    act(() => {
      layer.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      layer.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
