// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import type { DocMetaRow } from "../commands";
import { columnsOf } from "../commands/fakePages";
import { resetVaultForTests, useVault } from "../vault/vault";
import { TrashModal } from "./TrashModal";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const P = (name: string) => `01J${name.toUpperCase().padStart(23, "0")}`;
const row = (id: string, parentId: string | null, title: string): DocMetaRow => ({ id, parentId, title, icon: null, iconSymbol: null, order: 1, onlineOnly: false, offlineAvailable: false });

let backend: FakeBackend;
let rows: DocMetaRow[];
let root: Root | null = null;
let host: HTMLElement | null = null;
// The trash as the store lists it: whole, or its first rows with the whole count.
const listTrash = (args: Record<string, unknown> | null) => {
  if (args?.columns !== true) return rows;
  if (typeof args.first !== "number") return columnsOf(rows);
  return { ...columnsOf(rows.slice(0, args.first)), total: rows.length };
};
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const button = (text: string) => [...document.querySelectorAll("button")].find((element) => element.textContent === text)!;
const titles = () => [...document.querySelectorAll(".trash-title")].map((element) => element.textContent);

beforeEach(() => {
  resetVaultForTests();
  rows = [row(P("x"), null, "X"), row(P("z"), P("x"), "Z")];
  backend = createFakeBackend()
    .install()
    .handle("docs_list_trashed", ({ args }) => listTrash(args))
    .handle("remove_dir_all", () => null)
    .handle("ydoc_delete", ({ args }) => void (rows = rows.filter((r) => r.id !== args!.id)));
  useVault.setState({ activeWorkspaceId: WS, workspaceDir: null, goneWorkspaceId: null });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  backend.uninstall();
  vi.restoreAllMocks();
});

async function open(onClose = vi.fn()) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<TrashModal onClose={onClose} />));
  await settle();
  return onClose;
}

describe("trash dialog", () => {
  it("asks before purging a page with trashed sub-pages; Escape closes only that question", async () => {
    const onClose = await open();
    expect(titles()).toEqual(["X", "Z"]);
    act(() => document.querySelectorAll<HTMLButtonElement>('[aria-label="Delete permanently"]')[0]!.click());
    const purge = document.querySelector<HTMLElement>('[data-testid="purge-dialog"]')!;
    expect(purge.textContent).toContain("Delete “X” permanently?");
    expect(purge.textContent).toContain("Also delete its 1 subpage");
    act(() => purge.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(document.querySelector('[data-testid="purge-dialog"]')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("purging without the checkbox leaves the sub-page in the list", async () => {
    await open();
    act(() => document.querySelectorAll<HTMLButtonElement>('[aria-label="Delete permanently"]')[0]!.click());
    act(() => document.querySelector<HTMLButtonElement>('[data-testid="purge-confirm"]')!.click());
    await settle();
    expect(titles()).toEqual(["Z"]);
    act(() => button("Empty trash").click());
    expect(document.body.textContent).toContain("Permanently delete all 1 item?");
    act(() => button("Delete all").click());
    await settle();
    expect(document.querySelector('[data-testid="trash-empty"]')?.textContent).toBe("Trash is empty.");
  });

  it("draws only the rows in view of a long trash, tells screen readers the whole count, and updates in place after an action", async () => {
    rows = Array.from({ length: 2000 }, (_, n) => row(P(`p${n}`), null, `Page ${n}`));
    backend.handle("docs_save_meta", () => null).handle("docs_set_deleted", ({ args }) => void (rows = rows.filter((r) => !(args!.ids as string[]).includes(r.id))));
    useVault.setState({ status: "ready", documents: [], tree: [] });
    await open();
    const drawn = () => [...document.querySelectorAll<HTMLElement>('[data-testid="trash-row"]')];
    expect(drawn().length).toBeLessThan(100);
    expect([drawn()[0]!.getAttribute("aria-setsize"), drawn()[0]!.getAttribute("aria-posinset")]).toEqual(["2000", "1"]);

    const list = document.querySelector<HTMLElement>(".trash-list")!;
    // The rows move up as the list scrolls; the list itself stays put.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const top = this.classList.contains("trash-rows") ? -list.scrollTop : 0;
      return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    list.scrollTop = 1500 * 36;
    await act(async () => list.dispatchEvent(new Event("scroll")));
    expect(titles()).toContain("Page 1500");
    expect(titles()).not.toContain("Page 3");
    expect(drawn().length).toBeLessThan(100);

    const reads = backend.calls.filter((call) => call.command === "docs_list_trashed").length;
    act(() => drawn().find((element) => element.textContent === "Page 1500Restore")!.querySelector("button")!.click());
    await settle();
    expect(titles()).not.toContain("Page 1500");
    expect(titles()).toContain("Page 1501");
    expect(document.querySelector('[data-testid="trash-row"]')!.getAttribute("aria-setsize")).toBe("1999");
    // The restore reads the trash for its plan; the dialog does not read it again.
    expect(backend.calls.filter((call) => call.command === "docs_list_trashed").length - reads).toBe(1);
  });

  it("shows a long trash's first rows while the rest is read, counting the whole trash, and counts sub-pages past them", async () => {
    // A parent first, its sub-page far past the rows read first.
    rows = Array.from({ length: 500 }, (_, n) => row(P(`p${n}`), n === 400 ? P("p0") : null, `Page ${n}`));
    let release = () => {};
    const wholeRead = new Promise<void>((resolve) => (release = resolve));
    backend.handle("docs_list_trashed", async ({ args }) => {
      if (typeof args?.first !== "number") await wholeRead;
      return listTrash(args);
    });
    await open();
    const first = document.querySelector('[data-testid="trash-row"]')!;
    expect(titles()[0]).toBe("Page 0");
    expect(first.getAttribute("aria-setsize")).toBe("500");
    act(() => button("Empty trash").click());
    expect(document.body.textContent).toContain("Permanently delete all 500 items?");
    act(() => button("Cancel").click());

    act(() => first.querySelector<HTMLButtonElement>('[aria-label="Delete permanently"]')!.click());
    await settle();
    expect(document.querySelector('[data-testid="purge-dialog"]')).toBeNull();
    release();
    await settle();
    expect(document.querySelector('[data-testid="purge-dialog"]')?.textContent).toContain("Also delete its 1 subpage");
  });
});
