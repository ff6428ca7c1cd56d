// The live channel over the real channel library, on a socket whose network can be cut and restored.
import type { RealtimeClient } from "@supabase/realtime-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pulls = vi.hoisted(() => [] as [string, number | undefined][]);
vi.mock("./pull", () => ({ schedulePull: (page: string, seq?: number) => pulls.push([page, seq]) }));
vi.mock("./catchup", () => ({ triggerCatchUp: () => {} }));
vi.mock("./purge", () => ({ checkDeletedWorkspaces: async () => {} }));
vi.mock("../vault/updateLog", () => ({ onLocalLanded: () => () => {} }));

const { makeWorld, endWorld, ids, WS_CLOUD } = await import("./testSetup");
const { liveService } = await import("./fakeSocket");
const realtime = await import("./realtime");
const { ulidToUuid } = await import("../vault/cloudIds");

const NAME = `ws:${WS_CLOUD}`;
let world: ReturnType<typeof makeWorld>;
let service: import("./fakeSocket").FakeService;
let client: RealtimeClient;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "debug").mockImplementation(() => {});
  pulls.length = 0;
  world = makeWorld();
  ({ service, client } = liveService(world.cloud));
  realtime.resetRealtimeForTests({ random: () => 0 });
});
afterEach(async () => {
  realtime.resetRealtimeForTests();
  client.disconnect();
  await vi.advanceTimersByTimeAsync(100);
  vi.clearAllTimers();
  endWorld(world);
  vi.restoreAllMocks();
});

const notice = (n: number) => service.broadcast(NAME, "upd", { d: ulidToUuid(ids(n)), s: n });

/** Rings once after `trouble`, until the channel is live again; what the service was sent meanwhile. */
async function afterTrouble(trouble: () => Promise<void>) {
  realtime.reconcile();
  await vi.advanceTimersByTimeAsync(100);
  expect(realtime.useRealtime.getState().status).toBe("live");
  const since = service.joins.length;
  await trouble();
  await vi.advanceTimersByTimeAsync(20_000);
  expect(realtime.useRealtime.getState().status).toBe("live");
  pulls.length = 0;
  notice(2);
  await vi.advanceTimersByTimeAsync(10);
  return { joins: service.joinsOf(NAME, since), pulls };
}

describe("the live channel over a socket that goes down and comes back", () => {
  it.each([
    ["offline for 25 s", 1, 25_000],
    ["offline for 3 s, twice", 2, 3_000],
  ])("joins once per return and hears each notice once: %s", async (_name, times, offlineMs) => {
    const seen = await afterTrouble(async () => {
      for (let round = 0; round < times; round++) {
        service.cut();
        await vi.advanceTimersByTimeAsync(offlineMs);
        expect(realtime.useRealtime.getState().status).toBe("offline");
        service.restore();
        await vi.advanceTimersByTimeAsync(20_000);
      }
    });
    expect(seen).toEqual({ joins: times, pulls: [[ids(2), 2]] });
  });

  it("a join refused for a moment is tried again once", async () => {
    const seen = await afterTrouble(async () => {
      service.refuseNextJoin = NAME;
      service.cut();
      service.restore();
    });
    expect(seen).toEqual({ joins: 2, pulls: [[ids(2), 2]] });
  });
});
