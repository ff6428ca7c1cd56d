// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useSyncPaused } from "./client";
import { useSync } from "./pushQueue";
import { useRealtime } from "./realtime";
import { SyncStatus } from "./SyncStatus";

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
});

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
