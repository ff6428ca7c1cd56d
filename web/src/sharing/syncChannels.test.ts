// The sharing channels over the real channel library, on a socket whose network can be cut and restored.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("../vault/updateLog", () => ({ onLocalLanded: () => () => {} }));

const { makeWorld, endWorld, USER } = await import("../cloud/testSetup");
const { liveService } = await import("../cloud/fakeSocket");
const { DEFAULTS, useFlags } = await import("../cloud/flags");
const sync = await import("./sync");

let world: ReturnType<typeof makeWorld>;
beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ["debug", "info", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  world = makeWorld();
  useFlags.setState({ ...DEFAULTS, answers: { "shared-sync": { on: true, variant: null, bucket: null, source: "" } } });
});
afterEach(() => {
  sync.resetSharedSyncForTests();
  vi.clearAllTimers();
  useFlags.setState(DEFAULTS, true);
  endWorld(world);
  vi.restoreAllMocks();
});

it("the account's channel is joined once when the socket is back, and once more after a passing refusal", async () => {
  const { service, client } = liveService(world.cloud);
  const me = `me:${USER}`;
  try {
    await sync.syncChannels();
    await vi.advanceTimersByTimeAsync(100);
    let since = service.joins.length;
    service.cut();
    await vi.advanceTimersByTimeAsync(30_000);
    service.restore();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(service.joinsOf(me, since)).toBe(1);

    since = service.joins.length;
    service.refuseNextJoin = me;
    service.cut();
    service.restore();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(service.joinsOf(me, since)).toBe(2);
  } finally {
    client.disconnect();
  }
});
