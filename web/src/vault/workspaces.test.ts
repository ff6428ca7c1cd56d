import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { serveMeta } from "../commands/testStore";
import { encryptionStatus, retryUnlock } from "../commands";
import { askStartEarly, useWorkspaces } from "./workspaces";
import { registerFlush } from "./saveRegistry";
import { REMOVAL_OWED_KEY } from "./status";
import { columnsOf } from "../commands/fakePages";

const GATE = { encryptionStatus, retryUnlock };
const initial = useWorkspaces.getState();
let backend: FakeBackend;
let files: Map<string, string>;
let meta: Map<string, string>;

beforeEach(() => {
  useWorkspaces.setState(initial, true);
  files = new Map();
  meta = new Map();
  backend = serveMeta(createFakeBackend().install(), () => meta)
    .handle("app_data_dir", () => "/d")
    .handle("path_exists", ({ args }) => files.has(args!.path as string))
    .handle("read_text_file", ({ args }) => files.get(args!.path as string))
    .handle("write_text_file", ({ args }) => void files.set(args!.path as string, args!.contents as string))
    .handle("set_traffic_light_shadow", () => null)
    .handle("encryption_status", () => ({ locked: false, kind: null, reason: null }));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  backend.uninstall();
  vi.restoreAllMocks();
});

describe("bootstrap", () => {
  it("reaches the welcome screen on a fresh start and writes the settings", async () => {
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState().status).toBe("welcome");
    expect(files.has("/d/settings.json")).toBe(true);
  });

  it("asks the store gate without waiting for the settings file, also when asked before the first render", async () => {
    const entry = (id: string) => ({ id, name: id, added_at: "x", cloudId: null, owner: null });
    files.set("/d/settings.json", JSON.stringify({ workspaces: [entry("a")], lastOpenedWorkspaceId: "a" }));
    backend.handle("read_text_file", async ({ args }) => {
      await vi.waitFor(() => expect(backend.calls.some((call) => call.command === "encryption_status")).toBe(true));
      return files.get(args!.path as string);
    });
    askStartEarly(GATE);
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState()).toMatchObject({ status: "ready", activeId: "a" });
    expect(backend.calls.filter((call) => call.command === "encryption_status")).toHaveLength(1);
  });

  it("flushes no writes on the first opening, and flushes the open workspace's on a switch away from it", async () => {
    const entry = (id: string) => ({ id, name: id, added_at: "x", cloudId: null, owner: null });
    files.set("/d/settings.json", JSON.stringify({ workspaces: [entry("a"), entry("b")], lastOpenedWorkspaceId: "a" }));
    const flush = vi.fn();
    const unregister = registerFlush(flush);
    try {
      await useWorkspaces.getState().bootstrap(GATE);
      expect(useWorkspaces.getState().activeId).toBe("a");
      expect(flush).not.toHaveBeenCalled();
      await useWorkspaces.getState().switchWorkspace("b");
      expect(flush).toHaveBeenCalled();
    } finally {
      unregister();
    }
  });

  it.each([
    ["takes the page list asked as the page started", false, 1],
    ["asks the list again once a journal had work left", true, 2],
  ])("%s", async (_name, owed, lists) => {
    const id = "01HZZZZZZZZZZZZZZZZZZZZZZW";
    const notes = new Map([["nuvel.listEarly", id]]);
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => notes.get(key) ?? null,
      setItem: (key: string, value: string) => notes.set(key, value),
      removeItem: (key: string) => notes.delete(key),
    });
    try {
      files.set("/d/settings.json", JSON.stringify({ workspaces: [{ id, name: "W", added_at: "x", cloudId: null, owner: null }], lastOpenedWorkspaceId: id }));
      if (owed) meta.set(REMOVAL_OWED_KEY, JSON.stringify(["01HZZZZZZZZZZZZZZZZZZZZZZX"]));
      backend.handle("docs_list", () => columnsOf([]));
      askStartEarly(GATE);
      await useWorkspaces.getState().bootstrap(GATE);
      expect(useWorkspaces.getState()).toMatchObject({ status: "ready", activeId: id });
      expect(backend.calls.filter((call) => call.command === "docs_list")).toHaveLength(lists);
      // The next start asks the list of the workspace this one opened.
      expect(notes.get("nuvel.listEarly")).toBe(id);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("opens the last opened workspace of the settings", async () => {
    const entry = (id: string) => ({ id, name: id, added_at: "x", cloudId: null, owner: null });
    files.set("/d/settings.json", JSON.stringify({ workspaces: [entry("a"), entry("b")], lastOpenedWorkspaceId: "b" }));
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState()).toMatchObject({ status: "ready", activeId: "b" });
  });

  it.each([
    [{ locked: true, kind: "disk-full", reason: "full" }, "dbDiskFull"],
    [{ locked: true, kind: null, reason: null }, "dbUnavailable"],
  ])("stops at the store gate for %j", async (answer, status) => {
    backend.handle("encryption_status", () => answer);
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState().status).toBe(status);
    expect(useWorkspaces.getState().lockReason).toBe(answer.reason);
    expect(backend.calls.some((call) => call.command === "meta_get")).toBe(false);
  });

  it("shows the store as unavailable when the gate cannot be called", async () => {
    backend.handle("encryption_status", () => {
      throw "unknown command encryption_status";
    });
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState().status).toBe("dbUnavailable");
  });

  it("shows the store as unavailable, not a loader, when the meta table cannot be read", async () => {
    backend.handle("meta_get", () => {
      throw "state not managed: db";
    });
    backend.handle("encryption_status", () => ({ locked: false, kind: null, reason: null }));
    // removalsOwed forgives a failed read; the relaunch marker does not.
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState().status).toBe("dbUnavailable");
  });

  it.each([
    [{ locked: false, kind: null, reason: null }, "unlocked", "dbDiskFull"],
    [{ locked: true, kind: "permission-needed", reason: null }, "dbPermission", "dbPermission"],
  ])("retries the unlock: %j gives %s", async (answer, verdict, status) => {
    backend.handle("encryption_status", () => ({ locked: true, kind: "disk-full", reason: null }));
    backend.handle("retry_unlock", () => answer);
    await useWorkspaces.getState().bootstrap(GATE);
    await expect(useWorkspaces.getState().retryDbUnlock()).resolves.toBe(verdict);
    expect(useWorkspaces.getState().status).toBe(status);
  });
});
