import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerWorkspaceChoice, isHeldFromCloud, resetBindingForTests, useLocalOnly } from "./binding";
import { bindFlowState, bindLocalWorkspace, reconcileOnSignIn, resetBindFlowForTests } from "./bindFlow";
import { resetPlanDialogs, usePlanDialogs } from "./planGuards";
import { readPlanUsage, resetPlanUsage, setPlanReader } from "./planUsage";
import { resetPushQueueForTests } from "./pushQueue";
import { ulidToUuid } from "../vault/cloudIds";
import { setSyncHost } from "./host";
import { endWorld, makeWorld, USER, WS, type World } from "./testSetup";
import type { CloudCall } from "./fakeCloud";
import type { WorkspaceEntry } from "../vault/settings";
import { syncActiveVaultImages } from "./pictures";
import { triggerRefsBackfill } from "./picturesBackfill";

vi.mock("./pictures", async (original) => ({ ...(await original<typeof import("./pictures")>()), syncActiveVaultImages: vi.fn(async () => {}) }));
vi.mock("./picturesBackfill", async (original) => ({ ...(await original<typeof import("./picturesBackfill")>()), triggerRefsBackfill: vi.fn() }));

const A = "01HWS00000000000000000000B";
const B = "01HWS00000000000000000000C";
const C = "01HWS00000000000000000000D";
const local = (id: string, name: string): WorkspaceEntry => ({ id, name, added_at: "", cloudId: null, owner: USER });
const plan = (fields: Record<string, unknown> = {}) => ({
  workspaces: 1,
  docs: 10,
  docs_in_trash: 0,
  picture_bytes: 0,
  max_workspaces: 5,
  max_docs: 1000,
  max_picture_bytes: 500_000_000,
  ...fields,
});
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

let world: World;
let usage: () => { data?: unknown; error?: { message: string; status?: number } };
let mint: (call: CloudCall) => { data?: unknown; error?: { message: string; status?: number } };
let lastEdit: Record<string, number>;
let reconciled: number;
let metaStore: Map<string, string>;

/** Workspace rows written, each once (seeding the push queue writes a bound one's row again). */
const minted = () => [...new Set(world.cloud.of("workspaces").filter((call) => call.op === "upsert").map((call) => (call.row as { id: string }).id))];

beforeEach(() => {
  metaStore = new Map();
  lastEdit = {};
  reconciled = 0;
  world = makeWorld({
    meta_get: ({ args }) => metaStore.get(args!.key as string) ?? null,
    meta_set: ({ args }) => void metaStore.set(args!.key as string, args!.value as string),
    workspace_plan_stats: ({ args }) => ({ docs: 10, livePages: 10, pictureBytes: 0, newPictureBytes: 0, lastEdit: lastEdit[args!.workspaceId as string] ?? 0 }),
  });
  usage = () => ({ data: plan() });
  mint = () => ({ data: null });
  world.cloud.answer = (call) => {
    if (call.rpc === "my_plan_usage") return usage();
    if (call.table === "workspaces" && call.op === "select") return { data: [{ id: ulidToUuid(WS), name: "" }] };
    if (call.table === "workspaces" && call.op === "upsert") return mint(call);
    return { data: [] };
  };
  Object.assign(world.host, {
    activeWorkspaceId: () => A,
    setWorkspaceCloudId: async (id: string, cloudId: string) => {
      world.workspaces = world.workspaces.map((one) => (one.id === id ? { ...one, cloudId } : one));
    },
    upsertWorkspaces: async (handles: WorkspaceEntry[]) => {
      for (const handle of handles) {
        const at = world.workspaces.findIndex((one) => one.id === handle.id);
        if (at < 0) world.workspaces.push(handle);
        else world.workspaces[at] = { ...world.workspaces[at]!, ...handle };
      }
    },
    reconciled: () => void (reconciled += 1),
  });
  setSyncHost(world.host);
  world.workspaces = [local(A, "Notes"), local(B, "Work")];
  setPlanReader(readPlanUsage);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  resetBindFlowForTests();
  resetBindingForTests();
  resetPlanDialogs();
  resetPlanUsage();
  setPlanReader(null);
  resetPushQueueForTests();
  endWorld(world);
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

describe("binding at sign-in", () => {
  it("adds the account's cloud workspaces and binds the ones that fit, the active one first", async () => {
    await reconcileOnSignIn();
    expect(world.workspaces.find((one) => one.cloudId === ulidToUuid(WS))).toMatchObject({ id: WS, name: "Workspace", owner: USER });
    expect(minted()).toEqual([ulidToUuid(A), ulidToUuid(B)]);
    expect(world.workspaces.filter((one) => one.cloudId === null)).toEqual([]);
    expect(usePlanDialogs.getState().choice).toBeNull();
    expect(reconciled).toBe(1);
    // Pushing starts: the open workspace's pictures are seeded and the reference backfill follows.
    expect(syncActiveVaultImages).toHaveBeenCalled();
    expect(triggerRefsBackfill).toHaveBeenCalledWith(5000);
  });

  it("asks which to sync when not all fit, then keeps the rest on this computer", async () => {
    world.workspaces.push(local(C, "Old"));
    lastEdit = { [A]: 1, [B]: 3, [C]: 2 };
    usage = () => ({ data: plan({ max_workspaces: 3 }) });
    await reconcileOnSignIn();
    expect(minted()).toEqual([]);
    expect(isHeldFromCloud(A)).toBe(true);
    const choice = usePlanDialogs.getState().choice!;
    expect(choice.preChecked).toEqual([B, C]);
    expect(choice.cloudNames).toEqual(["Workspace"]);

    answerWorkspaceChoice([C, A]);
    await vi.waitFor(() => expect(minted()).toEqual([ulidToUuid(C), ulidToUuid(A)]));
    expect(useLocalOnly.getState().ids).toEqual([B]);
    expect(isHeldFromCloud(A)).toBe(false);
  });

  it("marks a workspace the plan refuses as local-only and says which stay", async () => {
    mint = (call) => ((call.row as { id: string }).id === ulidToUuid(B) ? { error: { message: "nuvel_workspace_limit: no room", status: 400 } } : { data: null });
    await reconcileOnSignIn();
    expect(useLocalOnly.getState().ids).toEqual([B]);
    expect(usePlanDialogs.getState().dialog).toEqual({ kind: "stayOnMac", names: ["Work"] });
    expect(bindFlowState().needsRetry).toBe(false);
  });

  it("holds every candidate and binds none when the plan read failed for now", async () => {
    usage = () => ({ error: { message: "upstream", status: 503 } });
    await reconcileOnSignIn();
    expect(minted()).toEqual([]);
    expect([isHeldFromCloud(A), isHeldFromCloud(B)]).toEqual([true, true]);
    expect(bindFlowState().needsRetry).toBe(true);
  });

  it("keeps a failed mint for a retry and tells the loader the binding is over", async () => {
    mint = () => ({ error: { message: "upstream", status: 502 } });
    await reconcileOnSignIn();
    expect(bindFlowState().needsRetry).toBe(true);
    expect(reconciled).toBe(1);
  });
});

describe("binding one workspace", () => {
  it("waits for the sign-in binding's plan step, then binds right after it", async () => {
    world.workspaces = [];
    await bindLocalWorkspace(C);
    world.workspaces.push(local(C, "New"));
    await bindLocalWorkspace(C);
    expect(bindFlowState().waiting).toEqual([C]);
    expect(minted()).toEqual([]);
    await reconcileOnSignIn();
    await tick();
    expect(minted()).toEqual([ulidToUuid(C)]);
  });

  it("does nothing for a bound or local-only workspace", async () => {
    await reconcileOnSignIn();
    const before = minted().length;
    useLocalOnly.setState({ ids: [C], loaded: true });
    world.workspaces.push(local(C, "Kept"));
    await bindLocalWorkspace(C);
    await bindLocalWorkspace(A);
    expect(minted().length).toBe(before);
  });
});
