// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compareVersions, mb, parseVersionFloor, progressLine } from "./versions";
import {
  currentRequirement,
  INITIAL_UPDATER,
  META,
  REQUIRED_RETRY_MS,
  resetUpdaterForTests,
  setUpdaterDeps,
  useUpdater,
  type UpdaterFields,
} from "./updater";
import type { FeedAnswer, UpdaterDeps } from "./deps";
import {
  clearAccountFloor,
  hydrateUpdateRequirement,
  requestUpdateCheck,
  resetUpdateScheduleForTests,
  setAccountFloor,
  startUpdateChecks,
} from "./lifecycle";
import { useSyncPaused } from "../cloud/client";

describe("version texts", () => {
  it.each([
    ["1.34.0", "1.34.0"],
    ["  2.0.10 ", "2.0.10"],
    ["2.0", null],
    ["v1.2.3", null],
    ["1.2.3.4", null],
    ["1.2.x", null],
    ["", null],
    [null, null],
    [3, null],
  ])("floor %j → %j", (input, floor) => expect(parseVersionFloor(input)).toBe(floor));

  it.each([
    ["1.2.3", "1.2.3", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.2", "1.2.0", 0],
    ["1.2", "1.2.1", -1],
    ["1.x.5", "1.0.5", 0],
    ["2.0.0", "10.0.0", -1],
    ["1.33.57", "1.34.0", -1],
  ])("compare %s with %s → %i", (a, b, sign) => expect(Math.sign(compareVersions(a, b))).toBe(sign));

  it("writes sizes in MB with one decimal", () => {
    expect(mb(48_250_000)).toBe("48.3");
    expect(progressLine(1_000_000, 48_250_000)).toBe("1.0 of 48.3 MB");
  });
});

describe("currentRequirement", () => {
  const state = (fields: Partial<UpdaterFields>): UpdaterFields => ({ ...INITIAL_UPDATER, installedVersion: "1.4.0", ...fields });
  it.each<[string, Partial<UpdaterFields>, { required: boolean; floor: string | null; source: string | null }]>([
    ["nothing", {}, { required: false, floor: null, source: null }],
    ["the highest floor wins", { accountFloorVersion: "1.5.0", floorVersion: "1.6.0" }, { required: true, floor: "1.6.0", source: "global-floor" }],
    ["a tie goes to the earlier floor", { accountFloorVersion: "1.6.0", floorVersion: "1.6.0" }, { required: true, floor: "1.6.0", source: "account-floor" }],
    ["sticky before global", { stickyMandatoryVersion: "1.5.0", floorVersion: "1.5.0" }, { required: true, floor: "1.5.0", source: "sticky-mandatory" }],
    ["a floor at the running version is met", { floorVersion: "1.4.0", mandatoryFlagVersion: "1.3.0" }, { required: false, floor: null, source: null }],
    ["the mandatory flag", { mandatoryFlagVersion: "1.4.1" }, { required: true, floor: "1.4.1", source: "mandatory-flag" }],
    ["a mandatory manifest while offered", { manifestMandatory: true, status: "available", latestVersion: "1.9.0" }, { required: true, floor: "1.9.0", source: "manifest" }],
    ["a mandatory manifest once idle", { manifestMandatory: true, status: "idle", latestVersion: "1.9.0" }, { required: false, floor: null, source: null }],
    ["floors need the running version", { installedVersion: null, floorVersion: "9.0.0" }, { required: false, floor: null, source: null }],
  ])("%s", (_name, fields, expected) => expect(currentRequirement(state(fields))).toEqual(expected));
});

// ---- the store over a fake world

interface World {
  meta: Map<string, string>;
  feed: FeedAnswer | null;
  now: number;
  autoDownload: boolean;
  user: string | null;
  download: (onChunk: (n: number) => void) => Promise<void>;
  saveAnswer: "cancelled" | "saved" | "quit-anyway";
  steps: string[];
  failAt: string | null;
}

let world: World;

function installWorld(): void {
  world = {
    meta: new Map(),
    feed: null,
    now: Date.UTC(2026, 0, 1),
    autoDownload: false,
    user: null,
    download: async (onChunk) => {
      onChunk(600);
      onChunk(400);
    },
    saveAnswer: "saved",
    steps: [],
    failAt: null,
  };
  const step = (name: string) => async () => {
    world.steps.push(name);
    if (world.failAt === name) throw `${name} failed`;
    return null;
  };
  const deps: Partial<UpdaterDeps> = {
    check: async () => world.feed,
    download: (onChunk) => world.download(onChunk),
    runningVersion: async () => "1.4.0",
    metaGet: async (key) => world.meta.get(key) ?? null,
    metaSet: async (key, value) => void world.meta.set(key, value),
    now: () => world.now,
    autoDownload: () => world.autoDownload,
    currentUserId: () => world.user,
    saveBeforeUpdate: async () => {
      world.steps.push("save");
      return world.saveAnswer;
    },
    install: async () => void (await step("install")()),
    markUpdateRelaunch: async (uid) => {
      world.steps.push(`mark ${uid}`);
      if (uid) world.meta.set("update-relaunch", uid);
    },
    clearUpdateRelaunch: async () => void world.meta.set("update-relaunch", "0"),
    releaseSingleInstanceLock: step("release lock"),
    relaunchAfterUpdate: step("relaunch"),
    updateInstallFailed: step("update failed"),
  };
  setUpdaterDeps(deps);
}

const feed = (version: string, manifest: Record<string, unknown> = {}): FeedAnswer => ({ version, manifest: { version, ...manifest } });
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const check = async () => {
  await useUpdater.getState().checkForUpdate();
  await flush();
};

beforeEach(() => {
  resetUpdaterForTests();
  resetUpdateScheduleForTests();
  installWorld();
  vi.spyOn(console, "debug").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setUpdaterDeps(null);
});

describe("checking", () => {
  it("offers an optional update quietly and notes when this version first saw it", async () => {
    world.feed = feed("1.5.0", { size: 48_250_000, minVersion: "2.0", highestMandatoryVersion: "1.3.0" });
    await check();
    const state = useUpdater.getState();
    expect(state).toMatchObject({ status: "available", latestVersion: "1.5.0", totalBytes: 48_250_000, badgeDismissed: false, floorVersion: null });
    expect(currentRequirement(state).required).toBe(false);
    expect(world.meta.get(META.floor)).toBe("");
    expect(world.meta.get(META.sticky)).toBe("1.3.0");
    expect(JSON.parse(world.meta.get(META.optionalFirstFound)!)).toEqual({ at: world.now, installed: "1.4.0" });
    expect(state.optionalFoundAt).toBe(world.now);
    expect(state.checking).toBe(false);
    expect(state.lastCheckedAt).toBe(world.now);
  });

  it("keeps the first-found time of the running version across checks and relaunches", async () => {
    const day0 = world.now;
    world.meta.set(META.optionalFirstFound, JSON.stringify({ at: day0, installed: "1.4.0" }));
    world.feed = feed("1.5.0");
    world.now = day0 + 3 * 86_400_000;
    await check();
    expect(useUpdater.getState().optionalFoundAt).toBe(day0);
  });

  it("a mandatory manifest writes the flag, requires the update and downloads it even with auto-download off", async () => {
    world.feed = feed("1.5.0", { mandatory: true, size: 1000 });
    await check();
    const state = useUpdater.getState();
    expect(world.meta.get(META.mandatoryFlag)).toBe("1.5.0");
    expect(state.mandatoryFlagVersion).toBe("1.5.0");
    expect(currentRequirement(state)).toMatchObject({ required: true, source: "mandatory-flag" });
    expect(state.status).toBe("ready");
    expect(state.mandatoryModalOpen).toBe(true);
  });

  it("auto-download fetches an optional update; without it the update waits", async () => {
    world.feed = feed("1.5.0", { size: 1000 });
    await check();
    expect(useUpdater.getState().status).toBe("available");
    resetUpdaterForTests();
    world.autoDownload = true;
    await check();
    expect(useUpdater.getState()).toMatchObject({ status: "ready", downloadedBytes: 1000, mandatoryModalOpen: false });
  });

  it("finding nothing returns to idle and forgets the quiet week; a ready download is kept", async () => {
    world.feed = feed("1.5.0");
    await check();
    world.feed = null;
    await check();
    expect(useUpdater.getState()).toMatchObject({ status: "idle", latestVersion: null, optionalFoundAt: null });
    expect(world.meta.get(META.optionalFirstFound)).toBe("");

    world.autoDownload = true;
    world.feed = feed("1.5.0");
    await check();
    world.feed = null;
    await check();
    expect(useUpdater.getState()).toMatchObject({ status: "ready", latestVersion: "1.5.0" });
  });

  it("a newer version clears the dismissed badge and the acknowledged dialog; the same version keeps them", async () => {
    world.feed = feed("1.5.0");
    await check();
    useUpdater.setState({ badgeDismissed: true, mandatoryAck: true });
    await check();
    expect(useUpdater.getState()).toMatchObject({ badgeDismissed: true, mandatoryAck: true });
    world.feed = feed("1.6.0");
    await check();
    expect(useUpdater.getState()).toMatchObject({ badgeDismissed: false, mandatoryAck: false, latestVersion: "1.6.0" });
  });

  it("a failing feed is silent, still stamps the check and keeps why; the next answer clears it", async () => {
    setUpdaterDeps({ ...useUpdaterDepsOfWorldKeeping(), check: async () => Promise.reject("the update server answered HTTP 500") });
    await check();
    expect(useUpdater.getState()).toMatchObject({ status: "idle", checking: false, lastCheckedAt: world.now, checkError: "the update server answered HTTP 500" });
    expect(console.debug).toHaveBeenCalledWith("[updater] check skipped (silent):", "the update server answered HTTP 500");
    setUpdaterDeps({ ...useUpdaterDepsOfWorldKeeping() });
    world.feed = null;
    await check();
    expect(useUpdater.getState().checkError).toBeNull();
  });
});

describe("updates this copy cannot take", () => {
  it("a failed check drops the earlier offer", async () => {
    world.feed = feed("1.5.0", { size: 1000 });
    await check();
    expect(useUpdater.getState().status).toBe("available");
    setUpdaterDeps({ ...useUpdaterDepsOfWorldKeeping(), check: async () => Promise.reject("the update manifest is not valid: it is not JSON") });
    await check();
    expect(useUpdater.getState()).toMatchObject({ status: "idle", latestVersion: null, totalBytes: null });
  });

  it("a copy installed by the system says so, downloads nothing and is never locked", async () => {
    let downloads = 0;
    world.download = async () => void downloads++;
    world.autoDownload = true;
    world.feed = { ...feed("1.5.0", { mandatory: true, minVersion: "1.5.0" }), managed: "updates come through the package manager" };
    await check();
    const state = useUpdater.getState();
    expect(state).toMatchObject({ status: "available", managed: "updates come through the package manager" });
    expect(downloads).toBe(0);
    expect(currentRequirement(state).required).toBe(false);
    await useUpdater.getState().startDownload();
    expect(downloads).toBe(0);
  });

  it("a floor with no package that verifies does not lock the program for good", async () => {
    useUpdater.setState({ installedVersion: "1.4.0", floorVersion: "9.0.0" });
    expect(currentRequirement(useUpdater.getState()).required).toBe(true);
    // Nothing newer in the feed: nothing can meet the floor.
    world.feed = null;
    await check();
    expect(currentRequirement(useUpdater.getState()).required).toBe(false);
    // A package whose signature fails: the same, and no retry keeps trying.
    vi.useFakeTimers();
    let attempts = 0;
    world.download = async () => {
      attempts++;
      throw "the update signature is not for version 1.5.0 on linux-x86_64";
    };
    world.feed = feed("1.5.0", { minVersion: "9.0.0" });
    await check();
    expect(attempts).toBe(1);
    expect(currentRequirement(useUpdater.getState()).required).toBe(false);
    await vi.advanceTimersByTimeAsync(REQUIRED_RETRY_MS * 2);
    expect(attempts).toBe(1);
  });
});

describe("downloading", () => {
  it("counts progress and lands on ready with the manifest's size", async () => {
    const seen: number[] = [];
    world.download = async (onChunk) => {
      onChunk(300);
      seen.push(useUpdater.getState().downloadedBytes);
      onChunk(200);
      seen.push(useUpdater.getState().downloadedBytes);
    };
    world.feed = feed("1.5.0", { size: 900 });
    await check();
    await useUpdater.getState().startDownload();
    expect(seen).toEqual([300, 500]);
    expect(useUpdater.getState()).toMatchObject({ status: "ready", downloadedBytes: 900 });
  });

  it("an optional download that fails shows the error and can be tried again", async () => {
    world.feed = feed("1.5.0");
    await check();
    world.download = async (onChunk) => {
      onChunk(10);
      throw "connection reset";
    };
    await useUpdater.getState().startDownload();
    expect(useUpdater.getState()).toMatchObject({ status: "available", downloadedBytes: 0, downloadError: "connection reset" });
    world.download = async () => {};
    await useUpdater.getState().startDownload();
    expect(useUpdater.getState()).toMatchObject({ status: "ready", downloadError: null });
  });

  it("a required download that fails retries once after 20 s, with one timer only", async () => {
    vi.useFakeTimers();
    let attempts = 0;
    world.download = async () => {
      attempts++;
      if (attempts < 3) throw "timeout";
    };
    world.feed = feed("1.5.0", { mandatory: true });
    await check();
    expect(attempts).toBe(1);
    expect(useUpdater.getState()).toMatchObject({ status: "available", downloadError: null });
    await vi.advanceTimersByTimeAsync(REQUIRED_RETRY_MS - 1);
    expect(attempts).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts).toBe(2);
    await vi.advanceTimersByTimeAsync(REQUIRED_RETRY_MS);
    expect(attempts).toBe(3);
    expect(useUpdater.getState().status).toBe("ready");
  });

  it("does not start outside the available state", async () => {
    await useUpdater.getState().startDownload();
    expect(useUpdater.getState().status).toBe("idle");
  });
});

describe("installing", () => {
  async function ready(): Promise<void> {
    world.autoDownload = true;
    world.feed = feed("1.5.0");
    await check();
    expect(useUpdater.getState().status).toBe("ready");
  }

  it("saves, installs, leaves the marker for the signed-in account, releases the lock, then relaunches", async () => {
    await ready();
    world.user = "u1";
    await useUpdater.getState().requestInstall();
    expect(world.steps).toEqual(["save", "install", "mark u1", "release lock", "relaunch"]);
    expect(world.meta.get("update-relaunch")).toBe("u1");
  });

  it("a cancelled save leaves the update ready and the button usable", async () => {
    await ready();
    world.saveAnswer = "cancelled";
    await useUpdater.getState().requestInstall();
    expect(world.steps).toEqual(["save"]);
    expect(useUpdater.getState()).toMatchObject({ status: "ready", installPhase: "idle" });
  });

  it("quitting anyway goes on; a failed lock release is ignored", async () => {
    await ready();
    world.saveAnswer = "quit-anyway";
    world.failAt = "release lock";
    await useUpdater.getState().requestInstall();
    expect(world.steps).toEqual(["save", "install", "mark null", "release lock", "relaunch"]);
  });

  it.each(["install", "relaunch"])("a failure at %s spends the marker and brings the app back", async (failAt) => {
    await ready();
    world.user = "u1";
    world.failAt = failAt;
    await useUpdater.getState().requestInstall();
    expect(world.steps.at(-1)).toBe("update failed");
    expect(world.meta.get("update-relaunch")).toBe("0");
    expect(useUpdater.getState()).toMatchObject({ status: "ready", installPhase: "idle" });
    expect(console.warn).toHaveBeenCalledWith("[updater] install failed:", `${failAt} failed`);
  });

  it("runs only from ready and only once at a time", async () => {
    await useUpdater.getState().requestInstall();
    expect(world.steps).toEqual([]);
    await ready();
    world.saveAnswer = "cancelled";
    const first = useUpdater.getState().requestInstall();
    const second = useUpdater.getState().requestInstall();
    await Promise.all([first, second]);
    expect(world.steps).toEqual(["save"]);
  });
});

describe("start-up and the account floor", () => {
  it("restores the floors, keeps the quiet week of this version and drops a met mandatory flag", async () => {
    world.meta.set(META.floor, "1.4.5");
    world.meta.set(META.sticky, "junk");
    world.meta.set(META.optionalFirstFound, JSON.stringify({ at: 5, installed: "1.4.0" }));
    world.meta.set(META.mandatoryFlag, "1.3.0");
    await hydrateUpdateRequirement();
    expect(useUpdater.getState()).toMatchObject({
      installedVersion: "1.4.0",
      floorVersion: "1.4.5",
      stickyMandatoryVersion: null,
      optionalFoundAt: 5,
      mandatoryFlagVersion: null,
    });
    expect(world.meta.get(META.mandatoryFlag)).toBe("");
  });

  it("empties the first-found entry left by an older version of the app", async () => {
    world.meta.set(META.optionalFirstFound, JSON.stringify({ at: 5, installed: "1.3.0" }));
    world.meta.set(META.mandatoryFlag, "1.5.0");
    await hydrateUpdateRequirement();
    expect(world.meta.get(META.optionalFirstFound)).toBe("");
    expect(useUpdater.getState()).toMatchObject({ optionalFoundAt: null, mandatoryFlagVersion: "1.5.0" });
  });

  it("one failing step does not stop the others", async () => {
    setUpdaterDeps({
      ...useUpdaterDepsOfWorldKeeping(),
      runningVersion: async () => Promise.reject("no shell"),
    });
    world.meta.set(META.floor, "2.0.0");
    await hydrateUpdateRequirement();
    expect(useUpdater.getState().floorVersion).toBe("2.0.0");
    expect(console.debug).toHaveBeenCalledWith("[updater] running version hydrate skipped:", "no shell");
  });

  it("the account floor counts only for the account it was stored for", async () => {
    useUpdater.setState({ installedVersion: "1.4.0" });
    world.user = "u1";
    await setAccountFloor("u1", "1.5.0");
    expect(JSON.parse(world.meta.get(META.accountFloor)!)).toEqual({ userId: "u1", version: "1.5.0" });
    expect(currentRequirement(useUpdater.getState())).toMatchObject({ required: true, source: "account-floor" });
    world.user = "u2";
    await hydrateUpdateRequirement();
    expect(useUpdater.getState().accountFloorVersion).toBeNull();
    await setAccountFloor("u2", null);
    expect(world.meta.get(META.accountFloor)).toBe("");
    world.user = "u1";
    world.meta.set(META.accountFloor, JSON.stringify({ userId: "u1", version: "1.5.0" }));
    await clearAccountFloor();
    expect(world.meta.get(META.accountFloor)).toBe("");
    expect(useUpdater.getState().accountFloorVersion).toBeNull();
  });
});

// Keeps the current world while replacing one dependency.
function useUpdaterDepsOfWorldKeeping(): Partial<UpdaterDeps> {
  return {
    check: async () => world.feed,
    runningVersion: async () => "1.4.0",
    metaGet: async (key) => world.meta.get(key) ?? null,
    metaSet: async (key, value) => void world.meta.set(key, value),
    now: () => world.now,
    currentUserId: () => world.user,
  };
}

describe("the schedule", () => {
  it("checks at launch and hourly; focus and online wait 15 min after any check; a wake after a sleep checks", async () => {
    vi.useFakeTimers({ now: world.now });
    setUpdaterDeps({ ...useUpdaterDepsOfWorldKeeping(), now: () => Date.now() });
    const checks = vi.spyOn(useUpdater.getState(), "checkForUpdate");
    const stop = startUpdateChecks();
    expect(checks).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(10 * 60_000);
    window.dispatchEvent(new Event("focus"));
    expect(checks).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(6 * 60_000);
    window.dispatchEvent(new Event("online"));
    expect(checks).toHaveBeenCalledTimes(2);

    await vi.advanceTimersByTimeAsync(44 * 60_000); // the hour since launch
    expect(checks).toHaveBeenCalledTimes(3);

    // A sleep: the clock jumps without the tick firing in between.
    vi.setSystemTime(Date.now() + 20 * 60_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checks).toHaveBeenCalledTimes(4);

    requestUpdateCheck("release");
    expect(checks).toHaveBeenCalledTimes(5);
    stop();
  });

  it("pauses sync while an update is required and resumes it after", async () => {
    setUpdaterDeps({ ...useUpdaterDepsOfWorldKeeping(), check: async () => null });
    const stop = startUpdateChecks();
    useUpdater.setState({ installedVersion: "1.4.0", floorVersion: "1.5.0" });
    expect(useSyncPaused.getState().paused).toBe(true);
    useUpdater.setState({ floorVersion: null });
    expect(useSyncPaused.getState().paused).toBe(false);
    stop();
  });
});
