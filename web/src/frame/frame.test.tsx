// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { buildTree, resetVaultForTests, useVault, type DocNode } from "../vault/vault";
import { useSettingsModal } from "../kit/settingsOpener";
import { useDeleteDialog } from "../tree/deleteDialog";
import { Sidebar } from "./sidebar";
import { TopBar } from "./topbar";
import { SIGNED_OUT_TEXT } from "./storage/paneModel";
import { loadLaterParts } from "../kit";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const A = "01J00000000000000000000000A";
const B = "01J00000000000000000000000B";
const node = (id: string, parent: string | null, title: string): DocNode => ({
  id, title, icon: null, iconSymbol: null, parent_id: parent, order: 1, onlineOnly: false, offlineAvailable: false,
});

let backend: FakeBackend;
let root: Root | null = null;
let host: HTMLElement | null = null;
const find = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
const click = (testId: string) => act(() => find(testId)!.click());
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

beforeAll(() => loadLaterParts());
beforeEach(async () => {
  resetVaultForTests();
  backend = createFakeBackend().install().handle("docs_list_trashed", () => []);
  const documents = [node(A, null, "Alpha"), node(B, A, "Beta")];
  useVault.setState({ status: "ready", activeWorkspaceId: WS, documents, tree: buildTree(documents), selectedId: A, expandedIds: new Set([A]) });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <>
        <TopBar />
        <Sidebar />
      </>,
    ),
  );
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  useSettingsModal.getState().closeSettings();
  useDeleteDialog.getState().closeDeleteDialog();
  backend.uninstall();
  vi.restoreAllMocks();
});

describe("the window's frame", () => {
  it("opens the settings from the bottom bar, with the storage pane in its place", async () => {
    // The dialog's module loads on its first opening; in here it is loaded first, which a busy
    // machine's transform could otherwise hold past the wait.
    await import("./settingsDialog");
    await click("sidebar-settings");
    await vi.waitFor(async () => {
      await settle();
      expect(find("settings-dialog")).not.toBeNull();
    }, { timeout: 5000 });
    expect(find("settings-category-appearance")?.getAttribute("aria-current")).toBe("page");
    await click("settings-category-storage");
    expect(document.querySelector(".nuvel-settings-scroll")?.textContent).toBe(SIGNED_OUT_TEXT);
  });

  it("opens the trash from the bottom bar", async () => {
    await click("sidebar-trash");
    await settle();
    expect(useVault.getState().trashOpen).toBe(true);
    expect(document.body.textContent).toContain("Items in Trash are permanently deleted after 30 days.");
  });

  it("lists New doc and the imports in the add menu", async () => {
    await click("docs-add");
    expect(find("docs-add-new")).not.toBeNull();
    expect(find("docs-add-markdown")?.textContent).toBe("Import Markdown file");
    expect(find("docs-add-slite")?.textContent).toBe("Import Slite workspace");
  });

  it("draws the open page's menu signed out, and its trash row asks the tree's delete question", async () => {
    await click("page-menu-button");
    const ids = [...document.querySelectorAll<HTMLElement>('[data-testid^="page-menu-"]')].map((row) => row.dataset.testid);
    expect(ids).toEqual([
      "page-menu-button", "page-menu-copyLink", "page-menu-duplicate", "page-menu-moveTo", "page-menu-find", "page-menu-history",
      "page-menu-information", "page-menu-exportMarkdown", "page-menu-copyMarkdown", "page-menu-trash",
    ]);
    await click("page-menu-information");
    expect(useVault.getState().infoOpen).toBe(true);
    await click("page-menu-button");
    await click("page-menu-trash");
    expect(find("delete-dialog")?.textContent).toContain("It has 1 sub-page.");
  });

  it("keeps the row menu's older names and starts renaming from it", async () => {
    const row = document.querySelector<HTMLElement>('[data-tree-row="' + B + '"]')!;
    await act(() => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 20, clientY: 20 })));
    for (const name of ["row-menu-add-inside", "row-menu-rename", "row-menu-duplicate", "row-menu-copyLink", "row-menu-move", "row-menu-trash"]) {
      expect(find(name), name).not.toBeNull();
    }
    await click("row-menu-rename");
    expect(find("tree-rename-input")).not.toBeNull();
  });
});
