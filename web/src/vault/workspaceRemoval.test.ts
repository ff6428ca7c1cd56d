import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { encryptionStatus, retryUnlock } from "../commands";
import { useWorkspaces } from "./workspaces";

vi.mock("../cloud/pushQueue", () => ({ deleteCloudWorkspace: vi.fn(async () => {}) }));

const GATE = { encryptionStatus, retryUnlock };
const initial = useWorkspaces.getState();
const entry = (id: string) => ({ id, name: id, added_at: "x", cloudId: null, owner: null });
let backend: FakeBackend;
let files: Map<string, string>;
let meta: Map<string, string>;
const calls = (command: string) => backend.calls.filter((call) => call.command === command).map((call) => call.args);
const listed = () => useWorkspaces.getState().workspaces.map((workspace) => workspace.id);

beforeEach(() => {
  useWorkspaces.setState(initial, true);
  files = new Map([["/d/settings.json", JSON.stringify({ workspaces: [entry("a"), entry("b")], lastOpenedWorkspaceId: "b" })]]);
  meta = new Map();
  backend = createFakeBackend()
    .install()
    .handle("app_data_dir", () => "/d")
    .handle("path_exists", ({ args }) => files.has(args!.path as string))
    .handle("read_text_file", ({ args }) => files.get(args!.path as string))
    .handle("write_text_file", ({ args }) => void files.set(args!.path as string, args!.contents as string))
    .handle("set_traffic_light_shadow", () => null)
    .handle("encryption_status", () => ({ locked: false, kind: null, reason: null }))
    .handle("meta_get", ({ args }) => meta.get(args!.key as string) ?? null)
    .handle("meta_set", ({ args }) => void meta.set(args!.key as string, args!.value as string))
    .handle("workspace_purge", () => 3)
    .handle("remove_dir_all", () => null);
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
