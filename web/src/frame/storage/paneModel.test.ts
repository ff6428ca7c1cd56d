import { describe, expect, it } from "vitest";
import { budgetLabel, clearQuestion, clearSummary, removedToast, rowFigure, usageBar, usageLine } from "./paneModel";
import { choosePlan, evictionCandidates, parseCacheMaxBytes } from "../../cloud/eviction";
import type { CacheEntryRow } from "../../commands";

describe("storage pane wording", () => {
  it.each<[string, string]>([
    [rowFigure(1, 1_500_000), "1 doc · 1.5 MB"],
    [rowFigure(3, 12_400_000_000), "3 docs · 12 GB"],
    [rowFigure(0), "0 docs"],
    [usageLine(1_200_000_000, 1e9, false), "1.2 GB of 1 GB used on this device"],
    [usageLine(0, null, true), "0 MB used on this device · measuring…"],
    [usageLine(3_000_000, 3_500_000_000, false), "3 MB of 3.5 GB used on this device"],
    [budgetLabel(1e10), "10 GB"],
    [clearSummary(1, 2_000), "Removes the 1 removable cached copy (2 KB) from this device. They stay in the cloud and re-download when opened."],
    [clearQuestion(2, 5e6), "The 2 cached copies (5 MB) will be removed from this device. They stay in the cloud and re-download when you open them. Your offline-available documents aren’t affected."],
    [removedToast(1), "Removed 1 cached copy."],
    [removedToast(4), "Removed 4 cached copies."],
  ])("%s", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each<[number, number | null, number, string]>([
    [0, null, 0, "dimmed"],
    [500, 1000, 50, "accent"],
    [699, 1000, 70, "warning"],
    [895, 1000, 90, "destructive"],
    [3000, 1000, 100, "destructive"],
  ])("a bar for %s of %s is %s%% %s", (total, budget, percent, tone) => {
    expect(usageBar(total, budget)).toEqual({ percent, tone });
  });
});

describe("the cache budget", () => {
  it.each<[string | null, number | null]>([[null, null], ["", null], ["abc", null], ["-5", null], ["0", null], ["2000000000", 2e9]])("%j reads as %s", (text, expected) => {
    expect(parseCacheMaxBytes(text)).toBe(expected);
  });
});

describe("choosing what a pass evicts", () => {
  const entry = (id: string, gb: number, lastOpenedAt: number | null, extra: Partial<CacheEntryRow> = {}): CacheEntryRow => ({
    id, workspaceId: "W", parentId: null, offlineAvailable: false, lastOpenedAt, crdtBytes: gb * 1e9, attachmentBytes: 0, cached: true, dirty: false, ...extra,
  });
  // Five recent pages of 0.01 GB stay warm; the rest are older.
  const warm = ["w1", "w2", "w3", "w4", "w5"].map((id, index) => entry(id, 0.01, 1000 + index));

  it("keeps pinned pages and the warm floor out of a budget pass", () => {
    const entries = [
      ...warm,
      entry("old", 0.3, 1), entry("never", 0.2, null), entry("dirty", 0.3, 0, { dirty: true }),
      entry("open", 0.2, 2), entry("kept", 0.1, 3, { offlineAvailable: true }), entry("child", 0.05, 4, { parentId: "kept" }),
      entry("owed", 0.1, 5), entry("online", 5, 6, { cached: false }),
    ];
    const candidates = evictionCandidates(entries, "open", new Set(["owed"]));
    expect(candidates.filter((candidate) => candidate.pinned).map((candidate) => candidate.id).sort()).toEqual(["child", "dirty", "kept", "open", "owed"]);
    expect(choosePlan(candidates, 1e9, 5e9)).toEqual(["never", "old"]);
  });

  it("with low disk the plan that evicts more wins", () => {
    const entries = [...warm, entry("a", 1, 1), entry("b", 1, 2), entry("c", 1, 3), entry("d", 1, 4)];
    const candidates = evictionCandidates(entries, null, new Set());
    // 4.05 GB cached, 1.5 GB free: the low-disk budget is 2.55 GB and frees two pages.
    expect(choosePlan(candidates, 4e9, 1.5e9)).toEqual(["a", "b"]);
    expect(choosePlan(candidates, 4e9, 3e9)).toEqual(["a"]);
    expect(choosePlan(candidates, null, 3e9)).toEqual([]);
  });
});
