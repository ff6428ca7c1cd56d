import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDownloads } from "../cloud/offline";
import { useWorkspaces } from "../vault/workspaces";
import type { WorkspaceEntry } from "../vault/settings";
import { useLocalOnly } from "../cloud/binding";
import { setCloudConfigForTests } from "../cloud/config";
import { host } from "../cloud/host";
import { installCloudWiring, resetCloudWiringForTests } from "./cloudWiring";
import { reportInstall } from "../cloud/installReport";
import { useUpdater } from "../updates";
import { setPluginTransport } from "../shell/plugins";
import { endWorld, makeWorld, USER, WS, WS_CLOUD, type World } from "../cloud/testSetup";

const LOCAL = "01HWS00000000000000000000L";
const bound: WorkspaceEntry = { id: WS, name: "Home", added_at: "", cloudId: WS_CLOUD, owner: USER };
const localOnly: WorkspaceEntry = { id: LOCAL, name: "Notes", added_at: "", cloudId: "00000000-0000-0000-0000-00000000000b", owner: USER };

let world: World;
const meta = new Map<string, string>();

beforeEach(() => {
  world = makeWorld({
    meta_get: ({ args }) => meta.get(args!.key as string) ?? null,
    meta_set: ({ args }) => void meta.set(args!.key as string, args!.value as string),
    platform_info: () => ({ platform: "linux", os_version: "12" }),
  });
  resetCloudWiringForTests();
  installCloudWiring();
  meta.clear();
  useLocalOnly.setState({ ids: [LOCAL], loaded: true });
  useWorkspaces.setState({ workspaces: [bound, localOnly] });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  resetCloudWiringForTests();
  useWorkspaces.setState({ workspaces: [] });
  useLocalOnly.setState({ ids: [], loaded: false });
  endWorld(world);
  vi.restoreAllMocks();
});

const nameWrites = () => world.cloud.of("workspaces").filter((call) => call.op === "update");

describe("the sync host", () => {
  it("counts a download batch as pending downloads until each page is done, failures included", async () => {
    const seen: string[][] = [];
    await host().downloadBatch(WS, ["a", "b"], async (id) => {
      seen.push([...(useDownloads.getState().pending[WS] ?? [])]);
      if (id === "a") throw new Error("offline");
    });
    expect(seen).toEqual([["a", "b"], ["b"]]);
    expect(useDownloads.getState().pending).toEqual({});
  });
});

describe("following the workspace list", () => {
  it("takes a rename of a bound workspace to the cloud, and nothing else", async () => {
    useWorkspaces.getState().renameWorkspace(WS, "  Plans ");
    await vi.waitFor(() => expect(nameWrites()).toHaveLength(1));
    expect(nameWrites()[0]).toMatchObject({ row: { name: "Plans" }, filters: [["eq", "id", WS_CLOUD]] });

    // A name that came from the cloud, and a workspace kept on this computer, stay here.
    await host().upsertWorkspaces([{ ...bound, name: "From elsewhere" }]);
    useWorkspaces.getState().renameWorkspace(LOCAL, "Private");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(nameWrites()).toHaveLength(1);
  });

  it("clears the local-only mark of a workspace removed here", async () => {
    useWorkspaces.setState({ workspaces: [bound] });
    await vi.waitFor(() => expect(meta.get("workspaces-local-only")).toBe("[]"));
    expect(useLocalOnly.getState().ids).toEqual([]);
  });

  it("does nothing at all with the cloud off", async () => {
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    useWorkspaces.getState().renameWorkspace(WS, "Plans");
    useWorkspaces.setState({ workspaces: [] });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(world.cloud.calls).toEqual([]);
    expect(meta.size).toBe(0);
  });
});

describe("the install report", () => {
  it("sends the running app's version, from the updater or else from the shell, and keeps the account's floor", async () => {
    world.cloud.answer = (call) => (call.rpc === "report_install" ? { data: "2.0.0" } : { data: null });
    const sent = () => world.cloud.of("report_install").map((call) => call.args!.p_app_version);
    useUpdater.setState({ installedVersion: "1.4.0" });
    expect(await reportInstall(null)).toBe(true);
    useUpdater.setState({ installedVersion: null });
    setPluginTransport(async (url) => new Response(JSON.stringify(String(url).endsWith("app.version") ? "1.5.0" : null)));
    try {
      expect(await reportInstall(null)).toBe(true);
    } finally {
      setPluginTransport(null);
    }
    expect(sent()).toEqual(["1.4.0", "1.5.0"]);
    expect(JSON.parse(meta.get("account-min-version") ?? "null")).toEqual({ userId: USER, version: "2.0.0" });
  });
});
