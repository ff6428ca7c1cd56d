import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pulls = vi.hoisted(() => [] as [string, number | undefined][]);
vi.mock("./pull", () => ({ schedulePull: (page: string, seq?: number) => pulls.push([page, seq]) }));
vi.mock("./catchup", () => ({ triggerCatchUp: () => {} }));
vi.mock("../vault/updateLog", () => ({ onLocalLanded: () => () => {} }));

const { makeWorld, endWorld, ids, WS_CLOUD, WS } = await import("./testSetup");
const realtime = await import("./realtime");
const { ulidToUuid } = await import("../vault/cloudIds");
type World = ReturnType<typeof makeWorld>;

let world: World;
let upserts: Record<string, unknown>[];
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "debug").mockImplementation(() => {});
  pulls.length = 0;
  upserts = [];
  world = makeWorld({ docs_upsert_cloud_meta: (call) => {
      upserts.push(call.args!);
      return true;
    }, purge_outbox_pending: () => [] });
  realtime.resetRealtimeForTests({ random: () => 0 });
});
afterEach(() => {
  realtime.resetRealtimeForTests();
  endWorld(world);
  vi.restoreAllMocks();
});

async function live() {
  realtime.reconcile();
  await vi.advanceTimersByTimeAsync(0);
  const channel = world.cloud.channel(`ws:${WS_CLOUD}`)!;
  channel.status!("SUBSCRIBED");
  return channel;
}

describe("the open workspace's channel", () => {
  it("routes page-log notices to the content pull, with or without a sequence number", async () => {
    const channel = await live();
    expect(realtime.useRealtime.getState().status).toBe("live");
    channel.ring("upd", { d: ulidToUuid(ids(1)), s: "12" });
    channel.ring("upd", { d: ulidToUuid(ids(2)) });
    expect(pulls).toEqual([[ids(1), 12], [ids(2), undefined]]);
  });

  it("reconnects after 1 s, 2 s, 4 s, 8 s, 15 s, 15 s", async () => {
    await live();
    const waits: number[] = [];
    for (let round = 0; round < 6; round++) {
      world.cloud.channel(`ws:${WS_CLOUD}`)!.status!("TIMED_OUT");
      await vi.advanceTimersByTimeAsync(0);
      waits.push(realtime.realtimeState().delay);
      await vi.advanceTimersByTimeAsync(realtime.realtimeState().delay);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
    expect(realtime.useRealtime.getState().status).toBe("connecting");
  });

  it("a refused channel stays in error with no reconnect", async () => {
    await live();
    world.cloud.channel(`ws:${WS_CLOUD}`)!.status!("TIMED_OUT", { message: "denied", status: 403 });
    await vi.advanceTimersByTimeAsync(0);
    expect(realtime.useRealtime.getState().status).toBe("error");
    expect(realtime.realtimeState().timer).toBe(false);
  });

  it("the late end of a replaced channel's error leaves the new channel of the same workspace alone", async () => {
    let release = () => {};
    const answer = world.cloud.answer;
    world.cloud.answer = (call) =>
      call.table === "workspace_tombstones" ? new Promise((resolve) => (release = () => resolve({ data: [] }))) : answer(call);
    const first = await live();
    first.status!("CHANNEL_ERROR");
    first.status!("TIMED_OUT");
    await vi.advanceTimersByTimeAsync(realtime.realtimeState().delay);
    const second = world.cloud.channel(`ws:${WS_CLOUD}`)!;
    expect(second).not.toBe(first);
    second.status!("SUBSCRIBED");
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(realtime.useRealtime.getState().status).toBe("live");
    expect(realtime.realtimeState().timer).toBe(false);
  });

  it("a channel the service closes is joined again, and one closed by us is not", async () => {
    const first = await live();
    first.status!("CLOSED");
    expect(realtime.useRealtime.getState().status).toBe("offline");
    await vi.advanceTimersByTimeAsync(realtime.realtimeState().delay);
    const second = world.cloud.channel(`ws:${WS_CLOUD}`)!;
    expect(second).not.toBe(first);
    second.status!("SUBSCRIBED");
    expect(realtime.useRealtime.getState().status).toBe("live");

    realtime.resetRealtime();
    second.status!("CLOSED");
    expect(realtime.useRealtime.getState().status).toBe("off");
    expect(realtime.realtimeState().timer).toBe(false);
  });

  it("goes off when nobody is signed in", async () => {
    await live();
    const { signIn } = await import("./testSetup");
    signIn(false);
    realtime.reconcile();
    expect(realtime.useRealtime.getState().status).toBe("off");
  });
});

describe("changed page rows", () => {
  const row = (fields: Record<string, unknown>) => ({
    id: ulidToUuid(ids(1)),
    workspace_id: ulidToUuid(WS),
    parent_id: null,
    title: "T",
    icon: null,
    icon_symbol: null,
    order: 1,
    deleted_at: null,
    created_at: null,
    updated_at: "2024-01-01T00:00:00Z",
    content_updated_at: null,
    purged_at: null,
    ...fields,
  });

  it("applies a live row whose parent is unknown here at the top level", async () => {
    await realtime.applyChangedRow(row({ parent_id: ulidToUuid(ids(8)) }), "UPDATE", null);
    expect(upserts[0]).toMatchObject({ id: ids(1), workspaceId: WS, parentId: null, cloudMetaAt: Date.parse("2024-01-01T00:00:00Z") });
  });

  it("ignores a row of a workspace other than the open one", async () => {
    await realtime.applyChangedRow(row({ workspace_id: ulidToUuid(ids(7)) }), "UPDATE", null);
    expect(upserts).toEqual([]);
  });

  it("drops a purged page instead of applying it", async () => {
    await realtime.applyChangedRow(row({ purged_at: "2024-01-01T00:00:00Z" }), "UPDATE", null);
    expect(world.dropped).toEqual([ids(1)]);
    expect(upserts).toEqual([]);
  });
});
