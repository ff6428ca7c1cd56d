import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { registerFlush, resetSaveRegistryForTests, trackSave } from "./saveRegistry";
import { failureOf, quitAnyway, registerQuitCleanup, saveBeforeUpdate, startSaveOnQuit, useSaveOnQuit } from "./saveOnQuit";

let backend: FakeBackend;
let stop: () => void;
let unregister: () => void = () => {};
// An editor's pending content: its flusher starts one tracked write, which the registry retries.
const pendingWrite = (write: () => Promise<void>) => {
  let pending = true;
  return registerFlush(() => {
    if (!pending) return;
    pending = false;
    trackSave("test-page", write);
  });
};
const quitCalls = () => backend.calls.map((call) => call.command).filter((name) => name !== "quit_page_ready");

beforeEach(async () => {
  vi.useFakeTimers();
  backend = createFakeBackend().install();
  for (const command of ["quit_page_ready", "quit_saved", "quit_save_failed", "quit_anyway", "quit_update_begin"]) {
    backend.handle(command, () => null);
  }
  stop = await startSaveOnQuit();
  registerQuitCleanup({ run: async () => {}, afterCancel: () => {} });
});
afterEach(() => {
  stop();
  unregister();
  resetSaveRegistryForTests();
  useSaveOnQuit.setState({ failure: null, reason: null, trying: false });
  backend.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("save on quit", () => {
  it("arms the handshake with quit_page_ready", () => {
    expect(backend.calls[0]?.command).toBe("quit_page_ready");
  });

  it("quits without a dialog when the third attempt saves, about 400 ms late", async () => {
    let attempts = 0;
    unregister = pendingWrite(async () => {
      if (++attempts < 3) throw "[disk-full] saving: full";
    });
    backend.emit("quit:save", "quit");
    await vi.advanceTimersByTimeAsync(399);
    expect(quitCalls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(quitCalls()).toEqual(["quit_saved"]);
    expect(useSaveOnQuit.getState().failure).toBeNull();
  });

  it("shows the dialog with the timeout after 10 s of a save that never settles", async () => {
    unregister = registerFlush(() => new Promise(() => {}));
    backend.emit("quit:save", "close");
    backend.emit("quit:save", "close");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(useSaveOnQuit.getState()).toMatchObject({ failure: "timeout", reason: "close" });
    expect(quitCalls()).toEqual(["quit_save_failed"]);
  });

  it("leaves the app running when the quit is cancelled mid-save", async () => {
    unregister = registerFlush(() => new Promise((resolve) => setTimeout(resolve, 50)));
    backend.emit("quit:save", "quit");
    backend.emit("quit:cancelled", null);
    await vi.advanceTimersByTimeAsync(100);
    expect(quitCalls()).toEqual([]);
    expect(useSaveOnQuit.getState().failure).toBeNull();
  });

  it("runs afterCancel when the cancel arrives during the clean-up", async () => {
    const afterCancel = vi.fn();
    registerQuitCleanup({
      run: () => new Promise((resolve) => setTimeout(resolve, 50)),
      afterCancel,
    });
    backend.emit("quit:save", "quit");
    await vi.advanceTimersByTimeAsync(10);
    backend.emit("quit:cancelled", null);
    await vi.advanceTimersByTimeAsync(100);
    expect(afterCancel).toHaveBeenCalledOnce();
    expect(quitCalls()).toEqual([]);
  });

  it("answers the installer with quit-anyway after a failed update save", async () => {
    unregister = pendingWrite(async () => {
      throw "[access-denied] saving: denied";
    });
    const answer = saveBeforeUpdate();
    await vi.advanceTimersByTimeAsync(1_100);
    expect(useSaveOnQuit.getState()).toMatchObject({ failure: "access-denied", reason: "update" });
    await quitAnyway();
    await expect(answer).resolves.toBe("quit-anyway");
    expect(quitCalls()).toEqual(["quit_update_begin", "quit_save_failed", "quit_anyway"]);
  });

  it.each([
    ["[disk-full] saving a document: database or disk is full", "disk-full"],
    ["[permission-needed] x", "permission-needed"],
    ["[weird-kind] x", "unavailable"],
    ["disk-full without brackets", "unavailable"],
    [new Error("[disk-full] in an Error"), "disk-full"],
  ])("reads the failure of %j as %s", (error, failure) => {
    expect(failureOf(error)).toBe(failure);
  });
});
