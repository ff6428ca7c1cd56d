import { describe, expect, it } from "vitest";
import type { CacheEntryRow } from "../commands";
import { computeCacheBreakdown, effectiveOfflineIds, formatBytes, lowDiskCacheBudget, planEviction, type EvictionCandidate } from "./storageEviction";

const GB = 1e9;
/** Ten pages of 0.12 GB, p0 opened longest ago; p9 never opened. */
const pages = (pinned: string[] = []): EvictionCandidate[] =>
  Array.from({ length: 10 }, (_, index) => ({
    id: `p${index}`,
    sizeBytes: 0.12 * GB,
    lastOpenedAt: index === 9 ? null : 1000 + index,
    pinned: pinned.includes(`p${index}`),
  }));

describe("eviction plan", () => {
  it("frees down to 90 % of the budget, oldest and never-opened first", () => {
    // 1.2 GB cached, 1 GB budget: at least 0.3 GB goes, three pages.
    expect(planEviction(pages(), { maxBytes: GB })).toEqual(["p9", "p0", "p1"]);
  });

  it.each([
    ["no budget", null, [], []],
    ["within the budget", 2 * GB, [], []],
    ["pinned pages are skipped", GB, ["p9", "p0"], ["p1", "p2", "p3"]],
    ["the five most recent stay even when nothing else can go", 0.1 * GB, ["p9", "p0", "p1", "p2", "p3"], []],
  ] as const)("%s", (_name, maxBytes, pinned, expected) => {
    expect(planEviction(pages([...pinned]), { maxBytes })).toEqual(expected);
  });

  it("sets a low-disk budget only below 2 GB free", () => {
    expect(lowDiskCacheBudget({ availableBytes: 2 * GB, cacheUsageBytes: 4 * GB })).toBeNull();
    expect(lowDiskCacheBudget({ availableBytes: 1.5 * GB, cacheUsageBytes: 4 * GB })).toBeCloseTo(2.5 * GB);
    expect(lowDiskCacheBudget({ availableBytes: 0, cacheUsageBytes: GB })).toBe(0);
  });
});

const entry = (id: string, parentId: string | null, fields: Partial<CacheEntryRow> = {}): CacheEntryRow => ({
  id,
  workspaceId: "w",
  parentId,
  offlineAvailable: false,
  lastOpenedAt: null,
  crdtBytes: 100,
  attachmentBytes: 50,
  cached: true,
  dirty: false,
  ...fields,
});

describe("cache breakdown", () => {
  it("keeps pages below an offline one, safe against parent loops", () => {
    const nodes = [entry("a", null), entry("b", "a"), entry("c", "b"), entry("x", "y"), entry("y", "x")];
    expect([...effectiveOfflineIds(nodes, new Set(["a"]))].sort()).toEqual(["a", "b", "c"]);
  });

  it("counts offline, cached and online-only, and removes none of the protected pages", () => {
    const entries = [
      entry("off", null, { offlineAvailable: true }),
      entry("child", "off"),
      entry("open", null),
      entry("dirty", null, { dirty: true }),
      entry("owed", null),
      entry("free", null, { crdtBytes: -5 }),
      entry("gone", null, { cached: false }),
    ];
    const breakdown = computeCacheBreakdown(entries, "open", new Set(["owed"]));
    expect(breakdown).toMatchObject({ offline: { count: 2, bytes: 300 }, cached: { count: 4, bytes: 500 }, onlineOnly: 1, removable: ["free"], removableBytes: 50, totalBytes: 800 });
  });

  it.each([
    [0, "0 MB"],
    [-3, "0 MB"],
    [1, "1 KB"],
    [999_499, "999 KB"],
    [1.5e9, "1.5 GB"],
    [12.4e9, "12 GB"],
    [2e6, "2 MB"],
  ])("formats %d bytes as %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});
