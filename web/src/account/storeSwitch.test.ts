import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { setCloudConfigForTests } from "../cloud/config";
import { useAccountQuestion } from "./accountQuestion";
import type { WorkspaceEntry } from "../vault/settings";
import { onSignedIn, resetStoreSwitchDepsForTests, setStoreSwitchDeps } from "./storeSwitch";
import { resetSessionForTests } from "./session";
import { setSupabaseForTests } from "../cloud/client";
import type { SupabaseClient } from "@supabase/supabase-js";

const quietClient = {
  auth: { storageKey: "sb-session", signOut: async () => ({ error: null }), admin: { signOut: async () => ({ error: null }) } },
} as unknown as SupabaseClient;

const ws = (id: string, owner: string | null, cloudId: string | null = "c"): WorkspaceEntry => ({
  id,
  name: id,
  added_at: "2024-01-01T00:00:00.000Z",
  cloudId,
  owner,
});

let backend: FakeBackend;
let meta: Record<string, string>;
let steps: string[];

function world(options: {
  workspaces: WorkspaceEntry[];
  owed?: number;
  made?: Record<string, number>;
  setAside?: boolean;
  wipe?: unknown;
  switchAnswer?: string;
}) {
  meta = { "cloud-data-owner": "A" };
  backend
    .handle("meta_get", (call) => meta[call.args!.key as string] ?? null)
    .handle("meta_set", (call) => {
      meta[call.args!.key as string] = call.args!.value as string;
      return null;
    })
    .handle("sync_owed", () => ({ pages: options.owed ?? 0, trash: 0, pictures: 0, versions: 0, purges: 0 }))
    .handle("workspaces_made", (call) =>
      (call.args!.workspaceIds as string[]).map((id) => ({ workspaceId: id, docs: options.made?.[id] ?? 0, bytes: 10 })),
    )
    .handle("account_store_has", () => options.setAside ?? false)
    .handle("wipe_local_data", () => options.wipe ?? null)
    .handle("app_data_dir", () => "/data/")
    .handle("remove_dir_all", () => null)
    .handle("account_switch", (call) => {
      steps.push(`switch ${JSON.stringify(call.args)}`);
      return options.switchAnswer ?? "switched";
    });
  setStoreSwitchDeps({
    workspaces: () => options.workspaces,
    status: () => "locked",
    setStatus: (status) => void steps.push(`status ${status}`),
    setViewer: async (uid) => void steps.push(`viewer ${uid}`),
    openVisible: async () => void steps.push("open"),
    lock: () => void steps.push("lock"),
    closeWorkspace: () => {},
    clearForWipe: () => void steps.push("cleared"),
    reconcileOnSignIn: async () => void steps.push("reconcile"),
    beginLoader: () => {},
    flushPending: async () => {},
    reload: () => void steps.push("reload"),
  });
}

beforeEach(() => {
  backend = createFakeBackend().install();
  backend.handle("meta_delete", () => null);
  setSupabaseForTests(quietClient);
  steps = [];
  setCloudConfigForTests({ url: "https://cloud.test", key: "k", configured: true, mismatch: false });
});
afterEach(() => {
  backend.uninstall();
  resetStoreSwitchDepsForTests();
  setSupabaseForTests(null);
  resetSessionForTests();
  setCloudConfigForTests(null);
  vi.restoreAllMocks();
});

describe("store switch on sign-in", () => {
  it("takes the store over without a reload when nothing would be lost", async () => {
    world({ workspaces: [ws("w1", "A")] });
    await onSignedIn("B");
    expect(steps).toEqual(["status boot", "cleared", "viewer B", "reconcile", "open"]);
    expect(meta["cloud-data-owner"]).toBe("B");
  });

  it("keeps the other account's store aside when it owes a page", async () => {
    world({ workspaces: [ws("w1", "A")], owed: 1 });
    await onSignedIn("B");
    expect(steps).toContain('switch {"out":"A","keepOut":true,"inUid":"B"}');
    expect(steps.at(-1)).toBe("reload");
  });

  it("switches without keeping when only a set-aside store of the account exists", async () => {
    world({ workspaces: [ws("w1", "A")], setAside: true });
    await onSignedIn("B");
    expect(steps).toContain('switch {"out":"A","keepOut":false,"inUid":"B"}');
  });

  it("turns a refused wipe into a switch that keeps the store", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    world({ workspaces: [ws("w1", "A")], wipe: new FakeRefusal("refused: the store is not wiped, pages are owed") });
    await onSignedIn("B");
    expect(steps).toContain('switch {"out":"A","keepOut":true,"inUid":"B"}');
  });

  it("drops the session here and locks when an undone switch comes back", async () => {
    world({ workspaces: [ws("w1", "A")], owed: 2, switchAnswer: "undone" });
    await onSignedIn("B");
    expect(steps.at(-1)).toBe("lock");
  });

  it("asks before adopting unowned workspaces; declining leaves them unowned", async () => {
    world({ workspaces: [ws("w1", null, null)], made: { w1: 3 } });
    meta = {};
    const signing = onSignedIn("B");
    await vi.waitFor(() => expect(useAccountQuestion.getState().question).not.toBeNull());
    expect(useAccountQuestion.getState().question?.primary).toBe("Add to my account");
    useAccountQuestion.getState().answer!(false);
    await signing;
    expect(meta["cloud-data-owner"]).toBeUndefined();
    expect(steps).toEqual([]);
  });

  it("waits for the cloud's workspaces in a store that has just arrived", async () => {
    world({ workspaces: [] });
    meta["cloud-data-owner"] = "B";
    meta["account-switch-arrived"] = "1";
    await onSignedIn("B");
    expect(steps).toEqual(["status boot", "viewer B", "reconcile", "open"]);
    expect(meta["account-switch-arrived"]).toBe("0");
  });
});
