// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import type { DocMetaRow } from "../commands";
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
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const button = (text: string) => [...document.querySelectorAll("button")].find((element) => element.textContent === text)!;
const titles = () => [...document.querySelectorAll(".trash-title")].map((element) => element.textContent);

beforeEach(() => {
  resetVaultForTests();
  rows = [row(P("x"), null, "X"), row(P("z"), P("x"), "Z")];
  backend = createFakeBackend()
    .install()
    .handle("docs_list_trashed", () => rows)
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
});
