// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createFakeBackend, type FakeBackend } from "../../shell/fakeBackend";
import { useAuthState } from "../../vault/authStore";
import { resetVaultForTests, useVault } from "../../vault/vault";
import type { CacheEntryRow } from "../../commands";
import { StoragePane } from "./StoragePane";
import { useCacheStatus } from "../../cloud/eviction";
import { LOW_DISK_TEXT } from "./paneModel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (id: string, mb: number, extra: Partial<CacheEntryRow> = {}): CacheEntryRow => ({
  id, workspaceId: "W", parentId: null, offlineAvailable: false, lastOpenedAt: 1, crdtBytes: mb * 1e6, attachmentBytes: 0, cached: true, dirty: false, ...extra,
});

let backend: FakeBackend;
let meta: Record<string, string>;
let root: Root | null = null;
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const text = () => document.body.textContent ?? "";

beforeEach(() => {
  resetVaultForTests();
  meta = { "cache.maxBytes": "2000000000" };
  backend = createFakeBackend()
    .install()
    .handle("cache_entries", () => [entry("kept", 3, { offlineAvailable: true }), entry("a", 1), entry("b", 1.5), entry("open", 2), entry("away", 0, { cached: false })])
    .handle("cache_usage", () => ({ crdtBytes: 0, attachmentBytes: 0, attachmentUnsized: 0, downloadedDocs: 0, onlineOnlyDocs: 0, offlineAvailableDocs: 0 }))
    .handle("meta_get", ({ args }) => meta[args!.key as string] ?? null)
    .handle("meta_set", ({ args }) => void (meta[args!.key as string] = args!.value as string))
    .handle("attachment_list_unuploaded", () => [])
    .handle("attachment_uploaded_hashes", () => [])
    .handle("free_disk_space", () => 1e9);
  useVault.setState({ selectedId: "open" });
  useAuthState.setState({ status: "signedIn" });
  useCacheStatus.setState({ lowDisk: false });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  useAuthState.setState({ status: "signedOut" });
  backend.uninstall();
  vi.restoreAllMocks();
});

async function open() {
  const host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  await act(async () => root!.render(<StoragePane />));
  await settle();
  await settle();
}

describe("StoragePane", () => {
  it("shows the figures, the budget and what can be cleared, and warns on low disk", async () => {
    await open();
    expect(text()).toContain("1 doc · 3 MB");
    expect(text()).toContain("3 docs · 4.5 MB");
    expect(text()).toContain("1 doc");
    expect(document.querySelector('[data-testid="storage-usage"]')?.textContent).toBe("7.5 MB of 2 GB used on this device");
    expect(document.querySelector('[data-testid="storage-budget-2GB"]')?.getAttribute("aria-pressed")).toBe("true");
    // The open page and the offline page are never removable.
    expect(text()).toContain("Removes the 2 removable cached copies (2.5 MB) from this device.");
    expect(text()).toContain(LOW_DISK_TEXT);
  });

  it("saves a picked budget, Unlimited as an empty value", async () => {
    await open();
    await act(async () => document.querySelector<HTMLElement>('[data-testid="storage-budget-Unlimited"]')!.click());
    await settle();
    expect(meta["cache.maxBytes"]).toBe("");
    expect(document.querySelector('[data-testid="storage-budget-Unlimited"]')?.getAttribute("aria-pressed")).toBe("true");
  });
});
