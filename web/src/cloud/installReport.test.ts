import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createReleaseHandler, INSTALL_ID_KEY, initReleaseSignal, RELEASE_TOPIC, releaseChannelOpen, reportInstall, resetInstallReportForTests, setUpdaterLink } from "./installReport";
import { joinsAfterTrouble, liveService } from "./fakeSocket";
import { endWorld, makeWorld, signIn, USER, type World } from "./testSetup";

describe("install report", () => {
  let world: World;
  let meta: Map<string, string>;
  let platform = "linux";
  let floors: [string, string | null][];
  beforeEach(() => {
    meta = new Map([[INSTALL_ID_KEY, "abc"]]);
    platform = "linux";
    floors = [];
    world = makeWorld({
      meta_get: (call) => meta.get(String(call.args?.key)) ?? null,
      meta_set: (call) => void meta.set(String(call.args?.key), String(call.args?.value)),
      platform_info: () => ({ platform, os_version: "Debian 12" }),
    });
    setUpdaterLink({ appVersion: async () => "1.2.3", storeAccountFloor: (uid, floor) => void floors.push([uid, floor]) });
  });
  afterEach(() => {
    resetInstallReportForTests();
    endWorld(world);
  });

  it("replaces an invalid stored id, reports, and clears the floor on an empty answer", async () => {
    world.cloud.answer = () => ({ data: "" });
    expect(await reportInstall("1.0.0")).toBe(true);
    const id = meta.get(INSTALL_ID_KEY)!;
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(world.cloud.of("report_install")[0].args).toEqual({
      p_install_id: id,
      p_platform: "linux",
      p_app_version: "1.2.3",
      p_os_version: "Debian 12",
      p_required_version: "1.0.0",
    });
    expect(floors).toEqual([[USER, null]]);
  });

  it("sends nothing for an unknown platform", async () => {
    platform = "amiga";
    expect(await reportInstall(null)).toBe(false);
    expect(world.cloud.of("report_install")).toHaveLength(0);
  });

  it("closes the releases channel on sign-out and opens it again on sign-in", async () => {
    initReleaseSignal(() => {});
    await vi.waitFor(() => expect(releaseChannelOpen()).toBe(true));
    signIn(false);
    expect(releaseChannelOpen()).toBe(false);
    signIn(true);
    await vi.waitFor(() => expect(releaseChannelOpen()).toBe(true));
  });
});

describe("release signal", () => {
  it("starts one check for many rings, within the jitter of the first", async () => {
    vi.useFakeTimers();
    const check = vi.fn();
    const ring = createReleaseHandler({ check, random: () => 0.5, jitterMs: 30_000 });
    for (let n = 0; n < 10; n++) ring({ v: "2.0.0" });
    await vi.advanceTimersByTimeAsync(14_999);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});

describe("the releases channel over a socket that goes down and comes back", () => {
  it("is joined once when the socket is back, and once more after a passing refusal", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "info").mockImplementation(() => {});
    const world = makeWorld();
    const { service, client } = liveService(world.cloud);
    try {
      initReleaseSignal(() => {});
      await vi.advanceTimersByTimeAsync(100);
      expect(await joinsAfterTrouble(service, RELEASE_TOPIC, 70_000)).toEqual({ back: 1, refused: 2 });
    } finally {
      resetInstallReportForTests();
      client.disconnect();
      vi.clearAllTimers();
      vi.useRealTimers();
      vi.restoreAllMocks();
      endWorld(world);
    }
  });
});
