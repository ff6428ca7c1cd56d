// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { resetClientStateForTests, useLastSynced, useSyncPaused } from "../cloud/client";
import { createFakeBackend } from "../shell/fakeBackend";
import { useSync } from "../cloud/pushQueue";
import { useRealtime } from "../cloud/realtime";
import { SyncStatus, useNetworkReachable } from "./SyncStatus";
import { resetCloudFull, setUsageReader, useCloudFull } from "../cloud/plan";
import { useAuthState } from "../vault/authStore";
import { resetSyncProgressForTests, useSyncProgress } from "../cloud/syncProgress";
import { resetTooLargePictures, tooLargeStore } from "../pictures/tooLarge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLElement;
const button = () => box.querySelector("[data-sync-status]")?.getAttribute("data-sync-status") ?? null;
const after = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  box = document.createElement("div");
  document.body.append(box);
  root = createRoot(box);
  act(() => root.render(<SyncStatus />));
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  vi.useRealTimers();
  useSync.setState({ phase: "off", pending: 0, lastError: null });
  useRealtime.setState({ status: "off" });
  useSyncPaused.setState({ paused: false });
  resetSyncProgressForTests();
  resetTooLargePictures();
  vi.restoreAllMocks();
});

const press = (element: Element | null | undefined) => act(() => void (element as HTMLElement).click());
const documentsRow = (remaining: number, total: number) => ({ key: "documents:A", wsId: "A", wsName: "Notes", kind: "documents" as const, remaining, total });

describe("the sync button", () => {
  it("shows an error at once, before an offline channel, and hides while sync is paused", async () => {
    act(() => {
      useSync.setState({ phase: "error", lastError: "refused" });
      useRealtime.setState({ status: "offline" });
    });
    await after(10);
    expect(button()).toBe("error");
    act(() => useSyncPaused.setState({ paused: true }));
    await after(10);
    expect(button()).toBeNull();
  });
});

describe("the last-synced time", () => {
  it("is read back from an earlier run once the button shows", async () => {
    resetClientStateForTests();
    const at = Date.now() - 5 * 60_000;
    const backend = createFakeBackend()
      .handle("meta_get", ({ args }) => (args!.key === "cloud_last_synced_at" ? String(at) : null))
      .install();
    try {
      await after(10);
      expect(useLastSynced.getState().at).toBeNull();
      act(() => useSync.setState({ phase: "error", lastError: "refused" }));
      await after(10);
      expect(useLastSynced.getState().at).toBe(at);
    } finally {
      backend.uninstall();
    }
  });
});

describe("the sync popover", () => {
  it("shows a long run's progress by workspace and holds the finished run through its last second", async () => {
    act(() => {
      useSync.setState({ phase: "syncing", pending: 2 });
      useSyncProgress.setState({ remaining: 2, total: 3, groups: [{ wsId: "A", wsName: "Notes", documents: documentsRow(2, 3), images: null, downloads: null }] });
    });
    await after(4000);
    expect(button()).toBeNull();
    await after(1000);
    await after(10);
    expect(button()).toBe("syncing");
    expect(box.querySelector("[data-sync-status]")!.getAttribute("title")).toBe("Syncing 1/3");
    await press(box.querySelector("[data-sync-status]"));
    const group = box.querySelector("[data-sync-group='A']")!;
    expect(group.textContent).toBe("NotesUploading documents1/3");
    act(() => {
      useSync.setState({ phase: "synced", pending: 0 });
      useSyncProgress.setState({ remaining: 0, total: 3, groups: [{ wsId: "A", wsName: "Notes", documents: documentsRow(0, 3), images: null, downloads: null }] });
    });
    await after(10);
    expect(button()).toBe("syncing");
    act(() => useSyncProgress.setState({ remaining: 0, total: 0, groups: [] }));
    await after(10);
    expect(button()).toBeNull();
  });

  it("tells of pictures too large to sync, marks them seen and stays until the popover closes", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const entry = { hash: "a".repeat(64), workspaceId: "W", docIds: ["P"] };
    act(() => {
      useSync.setState({ phase: "synced" });
      tooLargeStore.setState({ pictures: [entry], unseen: [entry] });
    });
    await after(10);
    expect(button()).toBe("localOnly");
    await press(box.querySelector("[data-sync-status]"));
    expect(tooLargeStore.getState().unseen).toEqual([]);
    await after(10);
    expect(button()).toBe("localOnly");
    expect(box.textContent).toContain("1 picture is only on this computer — it’s over 25 MB, the most a picture can sync.");
    expect([...box.querySelectorAll("button")].map((one) => one.textContent)).toContain("Show picture");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await after(10);
    expect(button()).toBeNull();
  });

  it("gives the full account's figures, reads them again on opening, and hands the focus back on Escape", async () => {
    const read = vi.fn(async () => ({ documentBytes: 300_000_000, versionBytes: 200_000_000, objectBytes: 1_500_000_000, totalBytes: 2e9, quotaBytes: 2e9, unlimited: false }));
    setUsageReader(read);
    try {
      act(() => {
        useSync.setState({ phase: "synced" });
        useCloudFull.setState({ full: true, usage: null });
      });
      await after(10);
      const syncButton = box.querySelector<HTMLElement>("[data-sync-status='full']")!;
      syncButton.focus();
      await press(syncButton);
      expect(read).toHaveBeenCalledOnce();
      await after(10);
      const panel = box.querySelector(".nuvel-sync-panel")!;
      expect(panel.textContent).toContain("Your account has used all of its 2 GB, so new changes");
      expect([...panel.querySelectorAll(".nuvel-sync-row")].map((row) => row.textContent)).toEqual(["Pictures1.5 GB", "Docs500 MB"]);
      expect(box.querySelector(".nuvel-popover-panel")!.contains(document.activeElement)).toBe(true);
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
      expect(box.querySelector(".nuvel-sync-panel")).toBeNull();
      expect(document.activeElement).toBe(syncButton);
      // Without a storage record the quota goes unnamed.
      setUsageReader(null);
      act(() => useCloudFull.setState({ usage: null }));
      await press(syncButton);
      expect(box.textContent).toContain("Your account has used all of its space, so");
    } finally {
      setUsageReader(null);
      resetCloudFull();
    }
  });
});

describe("before a workspace is open", () => {
  it("checks the network at once and every few seconds, and says offline before sign-in", async () => {
    let reachable = false;
    const backend = createFakeBackend()
      .handle("network_reachable", () => reachable)
      .install();
    try {
      useAuthState.setState({ status: "signedOut", user: null, session: null });
      act(() => root.render(<SyncStatus surface="beforeWorkspace" />));
      await after(10);
      expect(button()).toBe("offline");
      await press(box.querySelector("[data-sync-status]"));
      expect(box.textContent).toContain("You’re offline.Signing in needs an internet connection.");
      reachable = true;
      await after(5000);
      expect(useNetworkReachable.getState().offline).toBe(false);
      expect(button()).toBeNull();
      expect(backend.calls.filter((call) => call.command === "network_reachable").length).toBeGreaterThanOrEqual(2);
    } finally {
      backend.uninstall();
      useNetworkReachable.setState({ offline: false });
    }
  });
});
