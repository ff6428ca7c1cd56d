// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { buildTree, resetVaultForTests, useVault, type DocNode } from "../vault/vault";
import { PageTree } from "./PageTree";
import { OVERSCAN_ROWS, rowRange, scrollToShow, WINDOW_MIN_ROWS, WINDOW_STEP } from "../tree/rowWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const PITCH = 33;
const VIEW = 330;
const id = (n: number) => `01J${String(n).padStart(23, "0")}`;
const pages = (count: number): DocNode[] =>
  Array.from({ length: count }, (_, n) => ({
    id: id(n), title: `Page ${n}`, icon: null, iconSymbol: null, parent_id: null, order: n, onlineOnly: false, offlineAvailable: false,
  }));

let backend: FakeBackend;
let root: Root | null = null;
let scroller: HTMLElement;
const drawn = () => [...document.querySelectorAll<HTMLElement>("[data-tree-row]")].map((row) => row.dataset.treeRow);
const rowsArea = () => document.querySelector<HTMLElement>(".tree-rows")!;

async function show(count: number) {
  const documents = pages(count);
  useVault.setState({ status: "ready", activeWorkspaceId: WS, documents, tree: buildTree(documents), expandedIds: new Set() });
  scroller = document.body.appendChild(document.createElement("div"));
  scroller.className = "sidebar-scroll";
  Object.defineProperty(scroller, "clientHeight", { configurable: true, get: () => VIEW });
  root = createRoot(scroller);
  await act(async () => root!.render(<PageTree />));
}

async function scrollTo(top: number) {
  scroller.scrollTop = top;
  await act(async () => scroller.dispatchEvent(new Event("scroll")));
}

beforeEach(() => {
  resetVaultForTests();
  backend = createFakeBackend().install();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // The rows' container moves up as the sidebar scrolls; the sidebar itself stays put.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const top = this.classList.contains("tree-rows") ? -scroller.scrollTop : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => {
  act(() => root?.unmount());
  scroller?.remove();
  root = null;
  backend.uninstall();
  vi.restoreAllMocks();
});

describe("the rows a long tree draws", () => {
  it("draws every row of a short tree", async () => {
    await show(WINDOW_MIN_ROWS);
    expect(drawn()).toHaveLength(WINDOW_MIN_ROWS);
    expect(rowsArea().style.paddingTop).toBe("");
  });

  it("draws only the rows in view of a long tree, padding standing in for the rest", async () => {
    await show(5000);
    const rows = drawn();
    expect(rows.length).toBeLessThan(60);
    expect(rows[0]).toBe(id(0));
    expect(rowsArea().style.paddingTop).toBe("0px");
    expect(rowsArea().style.paddingBottom).toBe(`${(5000 - rows.length) * PITCH}px`);

    await scrollTo(2000 * PITCH);
    const after = drawn();
    expect(after.length).toBeLessThan(60);
    expect(after).toContain(id(2000));
    expect(after).toContain(id(2000 + VIEW / PITCH));
    const first = Number(after[0]!.slice(3));
    expect(rowsArea().style.paddingTop).toBe(`${first * PITCH}px`);
  });

  it("draws the rows in view in the scroll's own frame after a jump, and the margin around them after", async () => {
    await show(5000);
    const inView = Array.from({ length: VIEW / PITCH }, (_, n) => id(3000 + n));
    scroller.scrollTop = 3000 * PITCH;
    // Outside act: what the scroll event itself draws, before anything scheduled runs.
    const warn = vi.spyOn(console, "error").mockImplementation(() => {});
    scroller.dispatchEvent(new Event("scroll"));
    const first = drawn();
    expect(first).toEqual(expect.arrayContaining(inView));
    expect(first.length).toBeLessThan(inView.length + 2 * WINDOW_STEP);
    await vi.waitFor(() => expect(drawn()).toContain(id(3000 - OVERSCAN_ROWS)));
    expect(drawn()).toContain(id(3000 + inView.length + OVERSCAN_ROWS - 1));
    warn.mockRestore();
  });

  it("scrolls to a page selected out of view and draws its row", async () => {
    await show(5000);
    await act(async () => useVault.setState({ selectedId: id(3000) }));
    expect(scroller.scrollTop).toBe(3001 * PITCH - VIEW);
    await act(async () => scroller.dispatchEvent(new Event("scroll")));
    expect(document.querySelector(`[data-tree-row="${id(3000)}"]`)?.hasAttribute("data-selected")).toBe(true);
  });

  it("leaves the view where the user put it when rows change, and follows only a newly opened page", async () => {
    await show(5000);
    await act(async () => useVault.setState({ selectedId: id(10) }));
    await scrollTo(2000 * PITCH);
    // A rename and a move elsewhere: the open page's row is far above, the view stays.
    const renamed = useVault.getState().documents.map((doc) => (doc.id === id(2001) ? { ...doc, title: "Renamed" } : doc));
    await act(async () => useVault.setState({ documents: renamed, tree: buildTree(renamed) }));
    const moved = renamed.map((doc) => (doc.id === id(2002) ? { ...doc, parent_id: id(2003) } : doc));
    await act(async () => useVault.setState({ documents: moved, tree: buildTree(moved), expandedIds: new Set([id(2003)]) }));
    expect(scroller.scrollTop).toBe(2000 * PITCH);
    expect(drawn()).toContain(id(2002));

    // A page opened elsewhere whose row appears only once its parent opens is still brought into view.
    await act(async () => useVault.setState({ selectedId: id(4000) }));
    await act(async () => useVault.setState({ expandedIds: new Set([id(2003), id(3999)]) }));
    const nested = moved.map((doc) => (doc.id === id(4000) ? { ...doc, parent_id: id(3999) } : doc));
    await act(async () => useVault.setState({ documents: nested, tree: buildTree(nested), selectedId: id(4000) }));
    expect(scroller.scrollTop).toBe(4001 * PITCH - VIEW);
  });
});

describe("rowRange", () => {
  it.each([
    ["the top", 0, { start: 0, end: 24 }],
    ["the middle", 100 * PITCH, { start: 88, end: 128 }],
    ["the end", 995 * PITCH, { start: 976, end: 1000 }],
    ["past the end", 5000 * PITCH, { start: 978, end: 1000 }],
  ])("draws the rows around the view at %s", (_where, top, range) => {
    expect(rowRange(1000, PITCH, top, VIEW)).toEqual(range);
  });

  it("keeps a row drawn wherever the view is, and steps so that small scrolls redraw nothing", () => {
    expect(rowRange(1000, PITCH, 0, VIEW, 700)).toEqual({ start: 0, end: 701 });
    expect(rowRange(1000, PITCH, 100 * PITCH, VIEW)).toEqual(rowRange(1000, PITCH, 100 * PITCH + 3 * PITCH, VIEW));
    const { start, end } = rowRange(1000, PITCH, 100 * PITCH, VIEW);
    expect(start % WINDOW_STEP).toBe(0);
    expect(start).toBeLessThanOrEqual(100 - OVERSCAN_ROWS);
    expect(end).toBeGreaterThanOrEqual(110 + OVERSCAN_ROWS);
  });

  it("scrolls the least to show a row", () => {
    expect(scrollToShow(10, PITCH, 0, 500, VIEW)).toBe(330);
    expect(scrollToShow(10, PITCH, 0, 0, VIEW)).toBe(11 * PITCH - VIEW);
    expect(scrollToShow(10, PITCH, 0, 200, VIEW)).toBeNull();
  });
});
