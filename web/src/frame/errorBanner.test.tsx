// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBanner } from "./editorHost";
import { useVault } from "../vault/vault";
import { ROOM_AGAIN_BYTES, SPACE_POLL_MS } from "../vault/diskFull";
import { createFakeBackend } from "../shell/fakeBackend";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  vi.useRealTimers();
  useVault.setState({ error: null });
  document.body.innerHTML = "";
});

it("says a refusal for space in the app's words and takes it down once the disk has room, leaving other errors to the user", async () => {
  vi.useFakeTimers();
  let free = 1024;
  const backend = createFakeBackend().install().handle("free_disk_space", () => free);
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  const banner = () => host.querySelector('[data-testid="error-banner"]')?.textContent ?? null;
  await act(async () => root.render(<ErrorBanner />));
  try {
    for (const refusal of ["database or disk is full", "[disk-full] saving a document: database or disk is full"]) {
      act(() => useVault.setState({ error: refusal }));
      expect(banner()).toBe("Your computer's disk is full. Free up some space, then try again.Dismiss");
      await act(async () => vi.advanceTimersByTimeAsync(SPACE_POLL_MS * 3));
      expect(banner()).not.toBeNull();
      free = ROOM_AGAIN_BYTES;
      await act(async () => vi.advanceTimersByTimeAsync(SPACE_POLL_MS * 2));
      expect(banner()).toBeNull();
      free = 0;
    }

    act(() => useVault.setState({ error: "That page is gone." }));
    free = ROOM_AGAIN_BYTES;
    await act(async () => vi.advanceTimersByTimeAsync(SPACE_POLL_MS * 3));
    expect(banner()).toBe("That page is gone.Dismiss");
  } finally {
    act(() => root.unmount());
    backend.uninstall();
  }
});
