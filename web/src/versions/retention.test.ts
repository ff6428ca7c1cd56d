import { describe, expect, it } from "vitest";
import { BUILTIN_RETENTION, DAY_MS, DEFAULT_PRUNE_CONFIG, parseRow, readCache, selectCountCapVictims, selectVersionsToPrune } from "./retention";

interface Row {
  id: string;
  kind: string;
  isBaseline: boolean;
  baseVersionId: string | null;
  createdAt: number;
  cloudCreatedAt: number | null;
  label: string | null;
}

const NOW = 1_000 * DAY_MS;
/** Versions written oldest first as "id kind epoch age-in-days"; epoch "-" is a baseline. */
function rows(...lines: string[]): Row[] {
  return lines.map((line) => {
    const [id, kind, epoch, days] = line.split(" ") as [string, string, string, string];
    return { id, kind, isBaseline: epoch === "-", baseVersionId: epoch === "-" ? null : epoch, createdAt: NOW - Number(days) * DAY_MS, cloudCreatedAt: null, label: null };
  });
}
/** n standalone versions a few minutes apart, all recent, the oldest first. */
const daily = (count: number, kind = "auto") =>
  Array.from({ length: count }, (_, index) => `v${String(index).padStart(3, "0")} ${kind} - ${(count - index) / 500}`);

describe("count cap", () => {
  it.each([
    ["100 versions and one more capture: the oldest only", rows(...daily(100)), 1, ["v000"]],
    ["99 versions and one more capture: none", rows(...daily(99)), 1, []],
    ["the oldest a baseline with newer deltas: none", rows("b auto - 2", "d1 auto b 1", ...daily(98)), 1, []],
    ["a whole epoch over the cap: all of it", rows("b auto - 2", "d1 auto b 1", ...daily(98)), 2, ["b", "d1"]],
    ["manual versions count and go too", rows(...daily(101, "manual")), 0, ["v000"]],
  ])("%s", (_name, versions, extra, victims) => {
    expect(selectCountCapVictims(versions, extra, { maxVersions: 100 })).toEqual(victims);
  });
});

describe("local prune", () => {
  it.each([
    ["automatic versions older than 30 days", rows("old auto - 31", "new auto - 1"), ["old"]],
    ["a manual version however old", rows("old manual - 400", "new auto - 1"), []],
    ["a delta old enough while its baseline is not", rows("b auto - 20", "d auto b 40"), []],
    ["a baseline and its deltas all old", rows("b auto - 50", "d auto b 40"), ["b", "d"]],
    ["automatic versions past the 100th, manual ones never", rows(...daily(100), "m manual - 0"), ["v000"]],
    ["manual versions past the 100th stay", rows(...daily(102, "manual")), []],
  ])("%s", (_name, versions, pruned) => {
    expect(selectVersionsToPrune(versions, NOW, DEFAULT_PRUNE_CONFIG)).toEqual(pruned);
  });

  it("prunes manual versions by age once the exemption is off", () => {
    expect(selectVersionsToPrune(rows("old manual - 31"), NOW, { ...DEFAULT_PRUNE_CONFIG, manualExemptFromAge: false })).toEqual(["old"]);
  });
});

describe("policy rows and cache", () => {
  const server = {
    plan: "pro", max_versions_per_doc: 200, max_version_age_days: 90, manual_exempt_from_age: true, orphan_age_grace_days: 30,
    trash_retention_days: 14, rebaseline_delta_ratio: "1.5", rebaseline_max_deltas: "40.9", image_max_width: 2400, image_jpeg_quality: 0.8, overridden: ["max_versions_per_doc"],
  };
  it("reads numeric texts and rounds max deltas and width down", () => {
    expect(parseRow(server)).toMatchObject({ plan: "pro", maxVersionsPerDoc: 200, rebaselineDeltaRatio: 1.5, rebaselineMaxDeltas: 40, imageMaxWidth: 2400, source: "server" });
  });
  it.each([
    ["quality 0", { image_jpeg_quality: 0 }],
    ["quality above 1", { image_jpeg_quality: 1.01 }],
    ["a negative count", { max_versions_per_doc: -1 }],
    ["a count as text", { max_version_age_days: "90" }],
    ["an exemption that is not a boolean", { manual_exempt_from_age: "yes" }],
    ["ratio 0", { rebaseline_delta_ratio: 0 }],
    ["max deltas below 1", { rebaseline_max_deltas: "0.5" }],
  ])("refuses a row with %s", (_name, change) => {
    expect(parseRow({ ...server, ...change })).toBeNull();
  });
  it("takes an unknown plan and a missing override list as such", () => {
    expect(parseRow({ ...server, plan: 3, overridden: null })).toMatchObject({ plan: "unknown", overridden: [] });
  });

  it.each([
    ["missing", null, false],
    ["empty", "", false],
    ["not JSON", "{", false],
    ["the built-in policy", JSON.stringify(BUILTIN_RETENTION), true],
    ["one without maxVersionsPerDoc", JSON.stringify({ ...BUILTIN_RETENTION, maxVersionsPerDoc: undefined }), true],
    ["quality 0", JSON.stringify({ ...BUILTIN_RETENTION, imageJpegQuality: 0 }), false],
  ])("cache: %s", (_name, value, usable) => {
    const policy = readCache(value);
    expect(policy !== null).toBe(usable);
    if (policy) expect(policy.source).toBe("cache");
  });
});
