// The sharing channels over the real channel library, on a socket whose network can be cut and restored.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("../vault/updateLog", () => ({ onLocalLanded: () => () => {} }));

const { makeWorld, endWorld, USER } = await import("../cloud/testSetup");
const { joinsAfterTrouble, liveService } = await import("../cloud/fakeSocket");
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
  try {
    await sync.syncChannels();
    await vi.advanceTimersByTimeAsync(100);
    expect(await joinsAfterTrouble(service, `me:${USER}`, 30_000)).toEqual({ back: 1, refused: 2 });
  } finally {
    client.disconnect();
  }
});
