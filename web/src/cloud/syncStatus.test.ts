import { describe, expect, it } from "vitest";
import { advanceRun, combine, EMPTY_MEMORY, formatInfoUpdated, stepSyncIndicator, type FoldInput, type IndicatorMemory, type SyncStatusValue } from "./syncStatus";

const quiet: FoldInput = { rows: "synced", pictures: "synced", log: "synced", live: "live", full: false, planWaiting: 0, tooLargeUnseen: 0, downloadsRunning: false };

describe("folding the tracks", () => {
  it.each([
    ["a row error beats an offline channel", { rows: "error", live: "offline" }, "error"],
    ["all in step", {}, "live"],
    ["signed out hides full, waiting, local-only and the cloud log", { rows: "off", full: true, planWaiting: 2, tooLargeUnseen: 1, log: "error", live: "off", pictures: "off" }, null],
    ["a queued row is syncing", { rows: "queued" }, "syncing"],
    ["a deferred picture queue is pending", { pictures: "deferred" }, "pending"],
    ["downloads show as syncing", { downloadsRunning: true }, "syncing"],
    ["full beats syncing", { full: true, rows: "syncing" }, "full"],
  ] as const)("%s", (_name, change, expected) => {
    expect(combine({ ...quiet, ...change } as FoldInput)).toBe(expected);
  });
});

/** Runs the indicator over a timeline of [ms, status] changes, stepping every 500 ms. */
function timeline(changes: [number, SyncStatusValue | null][], end: number, finishingUntil = -1) {
  let memory: IndicatorMemory = EMPTY_MEMORY;
  const shown: [number, string | null][] = [];
  let status: SyncStatusValue | null = null;
  for (let now = 0; now <= end; now += 500) {
    for (const [at, value] of changes) if (at === now) status = value;
    const step = stepSyncIndicator(status, now < finishingUntil && status === "live", now, memory);
    memory = step.memory;
    if (shown.length === 0 || shown[shown.length - 1]![1] !== step.shown) shown.push([now, step.shown]);
  }
  return shown;
}

describe("what the button shows", () => {
  it("a 4 s sync shows nothing", () => {
    expect(timeline([[0, "syncing"], [4000, "live"]], 8000)).toEqual([[0, null]]);
  });

  it("a 6 s sync shows from the fifth second through the held last second", () => {
    expect(timeline([[0, "syncing"], [6000, "live"]], 9000, 7000)).toEqual([[0, null], [5000, "syncing"], [7000, null]]);
  });

  it("an outage of 9 s shows nothing; one of 11 s shows offline from the tenth second", () => {
    expect(timeline([[0, "offline"], [9000, "live"]], 12000)).toEqual([[0, null]]);
    expect(timeline([[0, "offline"], [11000, "live"]], 12000)).toEqual([[0, null], [10000, "offline"], [11000, null]]);
  });

  it("waiting stays hidden behind a shown run", () => {
    const first = stepSyncIndicator("syncing", false, 0, EMPTY_MEMORY);
    const long = stepSyncIndicator("syncing", false, 5000, first.memory);
    expect(long.shown).toBe("syncing");
    expect(stepSyncIndicator("waiting", false, 5500, long.memory).shown).toBe("waiting");
    expect(first.wakeAt).toBe(5000);
  });
});

describe("progress runs", () => {
  it("a workspace whose queued rows go 3 → 5 → 0 ends with total 5", () => {
    const row = (remaining: number) => ({ key: "documents:W", wsId: "W", wsName: "Home", kind: "documents" as const, remaining });
    let run = advanceRun([], [row(3)]);
    run = advanceRun(run, [row(5)]);
    expect(run[0]).toMatchObject({ remaining: 5, total: 5 });
    expect(advanceRun(run, [row(0)])).toEqual([]);
  });
});

describe("last-synced wording", () => {
  const now = new Date(2024, 5, 15, 12, 0).getTime();
  it.each([
    [30_000, "just now"],
    [60_000, "1 minute ago"],
    [5 * 60_000, "5 minutes ago"],
    [3_600_000, "1 hour ago"],
    [23 * 3_600_000, "23 hours ago"],
    [36 * 3_600_000, "Yesterday"],
    [3 * 86_400_000, "3 days ago"],
  ])("%i ms ago reads %s", (ago, text) => {
    expect(formatInfoUpdated(now - ago, now)).toBe(text);
  });
});
