import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { serveMeta } from "../commands/testStore";
import { encryptionStatus, retryUnlock } from "../commands";
import { useWorkspaces } from "../vault/workspaces";
import { useVault } from "../vault/vault";
import { installCloudAnswers } from "./corePort";
import { confirmMatches, countText, DELETE_FAILED, useDeleteWorkspace, workspaceLabel } from "../vault/DeleteWorkspaceDialog";

vi.mock("./pushQueue", () => ({ deleteCloudWorkspace: vi.fn(async () => {}), dropQueuedFor: vi.fn() }));
const quit = vi.hoisted(() => ({ cleanup: null as null | import("../vault/saveOnQuit").QuitCleanup }));
vi.mock("../vault/saveOnQuit", () => ({ registerQuitCleanup: (cleanup: import("../vault/saveOnQuit").QuitCleanup) => void (quit.cleanup = cleanup) }));

const GATE = { encryptionStatus, retryUnlock };
const initial = useWorkspaces.getState();
const entry = (id: string) => ({ id, name: id, added_at: "x", cloudId: null, owner: null });
let backend: FakeBackend;
let files: Map<string, string>;
let meta: Map<string, string>;
const calls = (command: string) => backend.calls.filter((call) => call.command === command).map((call) => call.args);
const listed = () => useWorkspaces.getState().workspaces.map((workspace) => workspace.id);

installCloudAnswers();

beforeEach(() => {
  useWorkspaces.setState(initial, true);
  files = new Map([["/d/settings.json", JSON.stringify({ workspaces: [entry("a"), entry("b")], lastOpenedWorkspaceId: "b" })]]);
  meta = new Map();
  backend = serveMeta(createFakeBackend().install(), () => meta)
    .handle("app_data_dir", () => "/d")
    .handle("path_exists", ({ args }) => files.has(args!.path as string))
    .handle("read_text_file", ({ args }) => files.get(args!.path as string))
    .handle("write_text_file", ({ args }) => void files.set(args!.path as string, args!.contents as string))
    .handle("set_traffic_light_shadow", () => null)
    .handle("encryption_status", () => ({ locked: false, kind: null, reason: null }))
    .handle("workspace_purge", () => 3)
    .handle("remove_dir_all", () => null)
    .handle("workspace_doc_count", () => 2);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  backend.uninstall();
  vi.restoreAllMocks();
});

describe("workspace removal", () => {
  it("finishes a removal owed at start and settles it", async () => {
    meta.set("workspaces-deleted-elsewhere", JSON.stringify(["a"]));
    await useWorkspaces.getState().bootstrap(GATE);
    expect(listed()).toEqual(["b"]);
    expect(calls("workspace_purge")).toEqual([{ workspaceId: "a" }]);
    expect(calls("remove_dir_all")).toEqual([{ path: "/d/workspaces/a" }]);
    expect(JSON.parse(meta.get("workspaces-deleted-elsewhere")!)).toEqual([]);
  });

  it("unlists the workspace even when the store purge fails", async () => {
    await useWorkspaces.getState().bootstrap(GATE);
    backend.handle("workspace_purge", () => new FakeRefusal("disk I/O error"));
    await useWorkspaces.getState().deleteWorkspace("a");
    expect(listed()).toEqual(["b"]);
    expect(console.warn).toHaveBeenCalledWith("workspacePurge failed (continuing to unlist):", expect.stringMatching(/disk I\/O/));
    expect(JSON.parse(files.get("/d/settings.json")!).workspaces.map((w: { id: string }) => w.id)).toEqual(["b"]);
  });

  it("deleting the open workspace opens the next visible one, then the welcome screen", async () => {
    await useWorkspaces.getState().bootstrap(GATE);
    expect(useWorkspaces.getState().activeId).toBe("b");
    await useWorkspaces.getState().deleteWorkspace("b");
    expect(useWorkspaces.getState()).toMatchObject({ activeId: "a", status: "ready" });
    await useWorkspaces.getState().deleteWorkspace("a");
    expect(useWorkspaces.getState()).toMatchObject({ activeId: null, status: "welcome" });
  });
});

describe("delete dialog", () => {
  it.each([
    [null, "Counting documents…"],
    ["unknown", "its documents"],
    [1, "1 document on this device"],
    [4, "4 documents on this device"],
  ] as const)("words the count %s", (count, text) => expect(countText(count)).toBe(text));

  it("accepts the typed name with extra spaces, a blank name as Untitled workspace", () => {
    expect(confirmMatches("  Notes ", workspaceLabel("Notes"))).toBe(true);
    expect(confirmMatches("Note", workspaceLabel("Notes"))).toBe(false);
    expect(workspaceLabel("  ")).toBe("Untitled workspace");
  });

  it("keeps everything and stays open when the cloud deletion fails", async () => {
    const cloud = await import("./pushQueue");
    vi.mocked(cloud.deleteCloudWorkspace).mockRejectedValueOnce(new Error("offline"));
    const auth = await import("../vault/authStore");
    vi.spyOn(auth, "currentUserId").mockReturnValue("user");
    const config = await import("./config");
    vi.spyOn(config, "cloudOn").mockReturnValue(true);
    await useWorkspaces.getState().bootstrap(GATE);
    useWorkspaces.setState((state) => ({ workspaces: state.workspaces.map((w) => (w.id === "a" ? { ...w, cloudId: "c-a" } : w)) }));
    useDeleteWorkspace.getState().ask(useWorkspaces.getState().workspaces.find((w) => w.id === "a")!);
    await useDeleteWorkspace.getState().confirm();
    expect(useDeleteWorkspace.getState()).toMatchObject({ busy: false, error: DELETE_FAILED, pending: { id: "a" } });
    expect(listed()).toEqual(["a", "b"]);
    expect(calls("workspace_purge")).toEqual([]);
  });
});

describe("deleted elsewhere", () => {
  it("removes a closed workspace at once; the open one turns read-only and stays owed", async () => {
    await useWorkspaces.getState().bootstrap(GATE);
    await useWorkspaces.getState().workspaceDeletedElsewhere("a");
    expect(listed()).toEqual(["b"]);
    expect(JSON.parse(meta.get("workspaces-deleted-elsewhere")!)).toEqual([]);
    await useWorkspaces.getState().workspaceDeletedElsewhere("b");
    expect(listed()).toEqual(["b"]);
    expect(useVault.getState().goneWorkspaceId).toBe("b");
    expect(JSON.parse(meta.get("workspaces-deleted-elsewhere")!)).toEqual(["b"]);
    expect(useWorkspaces.getState().goneIds).toEqual(["a", "b"]);
  });
});

describe("a gone workspace that is open", () => {
  const openGone = async (open: string, other: string) => {
    files.set("/d/settings.json", JSON.stringify({ workspaces: [entry(other), entry(open)], lastOpenedWorkspaceId: open }));
    await useWorkspaces.getState().bootstrap(GATE);
    await useWorkspaces.getState().workspaceDeletedElsewhere(open);
    expect(listed()).toEqual([other, open]);
  };

  it("is removed at quit; a cancelled quit opens the visible workspace", async () => {
    await openGone("d", "c");
    await quit.cleanup!.run();
    expect(calls("workspace_purge")).toEqual([{ workspaceId: "d" }]);
    expect(calls("remove_dir_all")).toContainEqual({ path: "/d/workspaces/d" });
    expect(listed()).toEqual(["c"]);
    expect(JSON.parse(files.get("/d/settings.json")!).workspaces.map((w: { id: string }) => w.id)).toEqual(["c"]);
    expect(JSON.parse(meta.get("workspaces-deleted-elsewhere")!)).toEqual([]);
    await quit.cleanup!.afterCancel();
    expect(useWorkspaces.getState().activeId).toBe("c");
  });

  it("stays owed when the purge fails at quit", async () => {
    await openGone("h", "g");
    backend.handle("workspace_purge", () => new FakeRefusal("locked"));
    await expect(quit.cleanup!.run()).rejects.toThrow(/locked/);
    expect(listed()).toEqual(["g", "h"]);
    expect(JSON.parse(meta.get("workspaces-deleted-elsewhere")!)).toEqual(["h"]);
  });

  it("is removed once the user switches away", async () => {
    await openGone("f", "e");
    await useWorkspaces.getState().switchWorkspace("e");
    await vi.waitFor(() => expect(listed()).toEqual(["e"]));
    await vi.waitFor(() => expect(JSON.parse(meta.get("workspaces-deleted-elsewhere")!)).toEqual([]));
    expect(calls("workspace_purge")).toEqual([{ workspaceId: "f" }]);
  });
});
