import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakePages, type FakePage, type FakePages } from "../commands/fakePages";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { serveMeta } from "../commands/testStore";
import { startBackgroundServices } from "./services";
import { resumeSync } from "../updates";
import { setPageContent } from "../vault/content";
import { resetVaultForTests, useVault } from "../vault/vault";
import { useWorkspaces } from "../vault/workspaces";
import { setCloudConfigForTests } from "../cloud/config";
import { bindLocalWorkspace, reconcileOnSignIn } from "../cloud/bindFlow";
import { retryCloudNow } from "../cloud/start";
import { useSync } from "../cloud/pushQueue";
import { useAuthState } from "../vault/authStore";
import { useSyncPaused } from "../cloud/client";
import { treeComesFromCloud } from "./cloudWiring";

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const P = (name: string) => `01J${name.toUpperCase().padStart(23, "0")}`;

let backend: FakeBackend;
let pages: FakePages;
const meta = new Map<string, string>();
const row = (id: string, parentId: string | null, order: number): FakePage => ({ id, workspaceId: WS, parentId, title: id, icon: null, iconSymbol: null, order, onlineOnly: false, offlineAvailable: false });

beforeEach(() => {
  resetVaultForTests();
  pages = fakePages([row(P("a"), null, 1), row(P("b"), P("a"), 1)]);
  setPageContent({
    readDoc: async () => ({ status: "content" as const, state: new Uint8Array([0, 0]) }),
    holdDoc: async () => true,
    releaseDoc: async () => {},
    observeUpdates: () => {},
    commitUpdates: async () => ({ outcome: "none", hadLocal: false, version: null }),
    closeUpdates: async () => {},
  });
  backend = serveMeta(pages.serve(createFakeBackend()).install(), () => meta)
    .handle("app_data_dir", () => "/data/")
    .handle("docs_touch_opened", () => null)
    .handle("meta_delete", () => null)
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  backend.uninstall();
  setPageContent(null);
  setCloudConfigForTests(null);
  useAuthState.setState({ status: "signedOut", user: null, session: null });
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("with the cloud off", () => {
  it("starts every service and runs every page action without one network request", async () => {
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    const fetch = vi.fn(async () => new Response(null, { status: 599 }));
    vi.stubGlobal("fetch", fetch);
    useWorkspaces.setState({ workspaces: [{ id: WS, name: "Home", added_at: "", cloudId: null, owner: null }], activeId: WS, offlineMode: true });

    startBackgroundServices();
    await new Promise((resolve) => setTimeout(resolve, 10));
    // Even a session left in the store must not wake a track while the cloud is off.
    useAuthState.setState({ status: "signedIn", user: { id: "11111111-2222-4333-8444-555555555555", email: null, name: null }, session: null });
    const vault = () => useVault.getState();
    await vault().loadWorkspace(WS);
    const made = (await vault().createChildDoc(P("a")))!;
    await vault().saveTitle(made, "Plans");
    await vault().saveDocIcon(made, { icon: "🌱", iconSymbol: null });
    await vault().moveDoc(made, null, null);
    await vault().deleteDoc(P("a"), "reparent");
    await vault().restoreDoc(P("a"));
    await bindLocalWorkspace(WS);
    await reconcileOnSignIn();
    retryCloudNow();
    await resumeSync();
    // Debounced pushes and back-off retries would show up within two minutes.
    vi.useFakeTimers();
    await vi.advanceTimersByTimeAsync(120_000);
    vi.useRealTimers();

    expect(vault().documents.map((doc) => doc.title)).toContain("Plans");
    expect(useSync.getState()).toMatchObject({ phase: "off", pending: 0 });
    // The shell's own plugins answer on the app origin; anything else would leave the machine.
    const network = fetch.mock.calls.map((call) => String((call as unknown[])[0])).filter((url) => !url.startsWith("nuvel://localhost/"));
    expect(network).toEqual([]);
  });
});

describe("the loader's question whether a tree comes from the cloud", () => {
  it("is yes only for a bound own workspace while signed in and not paused", () => {
    const BOUND = "01HZZZZZZZZZZZZZZZZZZZZZZB";
    useWorkspaces.setState({ workspaces: [{ id: WS, name: "Home", added_at: "", cloudId: null, owner: null }, { id: BOUND, name: "Work", added_at: "", cloudId: "c", owner: null }] });
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    useAuthState.setState({ status: "signedIn", user: { id: "u", email: null, name: null }, session: null });
    expect(treeComesFromCloud(BOUND)).toBe(false);
    setCloudConfigForTests({ url: "https://project.example", key: "key", configured: true, mismatch: false });
    expect([treeComesFromCloud(BOUND), treeComesFromCloud(WS), treeComesFromCloud("elsewhere")]).toEqual([true, false, false]);
    useSyncPaused.setState({ paused: true });
    expect(treeComesFromCloud(BOUND)).toBe(false);
    useSyncPaused.setState({ paused: false });
  });
});
