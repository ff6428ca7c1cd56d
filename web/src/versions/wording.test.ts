import { describe, expect, it } from "vitest";
import { versionAuthor, UNKNOWN_AUTHOR, type Person } from "../vault/authors";
import { versionAuthors } from "./authors";
import { contentKey, CURRENT } from "./HistoryView";
import type { Victim } from "./retention";
import type { VersionRow } from "./versionStore";
import { dayGroupLabel, resolveRestoreLabel, restoredFromLine, restoreLabel, versionDisplayLabel, versionDropPresentation } from "./wording";

const L = "en-US";
// Local times, so the tests hold in any time zone.
const at = (year: number, month: number, day: number, hour = 15, minute = 4) => new Date(year, month - 1, day, hour, minute).getTime();
const NOW = at(2026, 3, 14, 12, 0);

describe("day labels", () => {
  it.each([
    ["the same day", at(2026, 3, 14, 0, 5), "Today"],
    ["the day before", at(2026, 3, 13, 23, 59), "Yesterday"],
    ["six days ago", at(2026, 3, 8), "Sunday"],
    ["seven days ago", at(2026, 3, 7), "Mar 7"],
    ["another year", at(2025, 12, 30), "Dec 30, 2025"],
  ])("%s", (_name, t, label) => {
    expect(dayGroupLabel(t, NOW, L)).toBe(label);
  });
});

describe("restore labels", () => {
  const versionAt = at(2026, 3, 10, 9, 30);
  it("rewrites a relative day against the version's own time, keeping the clock", () => {
    expect(resolveRestoreLabel("Restored to Yesterday at 3:04 PM", versionAt, L)).toBe("Restored to Mar 9, 2026 at 3:04 PM");
    expect(resolveRestoreLabel("Restored to Today at 8:00 AM", versionAt, L)).toBe("Restored to Mar 10, 2026 at 8:00 AM");
    // Mar 10, 2026 is a Tuesday; the Saturday before it is Mar 7.
    expect(resolveRestoreLabel("Restored to Saturday at 1:00 PM", versionAt, L)).toBe("Restored to Mar 7, 2026 at 1:00 PM");
    expect(restoredFromLine("Restored to Yesterday at 3:04 PM", versionAt, L)).toBe("Restored from Mar 9, 2026 at 3:04 PM");
  });

  it("keeps absolute and other labels", () => {
    const label = restoreLabel(at(2026, 2, 1, 10, 15), L);
    expect(label).toBe("Restored to Feb 1, 2026 at 10:15 AM");
    expect(resolveRestoreLabel(label, versionAt, L)).toBe(label);
    expect(resolveRestoreLabel("Before the rewrite", versionAt, L)).toBe("Before the rewrite");
    expect(versionDisplayLabel({ label: null, kind: "manual", createdAt: 0 })).toBe("Saved version");
    expect(versionDisplayLabel({ label: null, kind: "auto", createdAt: 0 })).toBe("Auto-saved");
  });
});

describe("count-cap question", () => {
  const victim = (id: string, kind: string, t: number): Victim => ({ id, kind, label: null, createdAt: t });
  it.each([
    ["one automatic", [victim("a", "auto", at(2026, 1, 5))], "Saving will remove the oldest automatic snapshot",
      "This document is at its version limit. One automatic snapshot, from January 5, will be removed \u2014 nothing you saved yourself is affected. This can\u2019t be undone.", null],
    ["two automatic", [victim("a", "auto", at(2026, 1, 5)), victim("b", "auto", at(2026, 1, 9))], "Saving will remove older automatic snapshots",
      "This document is at its version limit. Automatic snapshots from January 5 \u2013 9 will be removed \u2014 nothing you saved yourself is affected. This can\u2019t be undone.",
      "2 automatic snapshots from January 5 \u2013 9"],
    ["one manual", [victim("m", "manual", at(2026, 1, 5))], "Saving will remove a version you saved",
      "This document is at its version limit. The version you saved on January 5 will be removed. This can\u2019t be undone.", null],
    ["both kinds", [victim("m", "manual", at(2026, 1, 5)), victim("a", "auto", at(2026, 2, 1))], "Saving will remove older versions",
      "This document is at its version limit. Versions from January 5 \u2013 February 1 will be removed, including one you saved yourself. This can\u2019t be undone.", null],
  ])("%s", (_name, victims, headline, body, summary) => {
    const presentation = versionDropPresentation(victims, NOW, L);
    expect(presentation.headline).toBe(headline);
    expect(presentation.body.replace(/\u2009/g, " ")).toBe(body);
    expect(presentation.summary?.replace(/\u2009/g, " ") ?? null).toBe(summary);
  });
});

describe("authors", () => {
  const user = { id: "AAAA-1", email: "sam@example.com", user_metadata: { name: "Sam" } };
  const people: Person[] = [
    { kind: "owner", userId: "owner-1", email: "olga@example.com", name: "Olga", isYou: false },
    { kind: "person", userId: "p-2", email: "pat@example.com", name: null, isYou: false },
  ];
  it.each([
    ["the user's own id, in any case", "aaaa-1", "Sam"],
    ["a person of the page", "p-2", "pat@example.com"],
    ["no id: the page owner", null, "Olga"],
    ["someone not among the page's people", "zzz", UNKNOWN_AUTHOR],
  ])("%s", (_name, id, name) => {
    expect(versionAuthor(id, user, people, true).name).toBe(name);
  });

  it("shows the user for an unknown author while signed out, and drops duplicates", () => {
    expect(versionAuthor("zzz", null, [], false)).toMatchObject({ key: "you", name: "You", initial: "Y" });
    expect(versionAuthors(["aaaa-1", "AAAA-1", "p-2"], null, user, people).map((author) => author.key)).toEqual(["you", "p-2"]);
  });
});

describe("content key", () => {
  const row = (fields: Partial<VersionRow>): VersionRow => ({ id: "v", isBaseline: true, baseVersionId: null, kind: "auto", label: null, sizeBytes: 1, createdAt: 1, cloudCreatedAt: null, createdBy: null, onlineOnly: false, ...fields });
  it.each([
    [CURRENT, [], "current"],
    ["v", [row({})], "v:v:1:"],
    ["d", [row({ id: "d", isBaseline: false, baseVersionId: "v" })], "v:d:0:v"],
    ["gone", [row({})], "pending:gone"],
  ])("%s", (selected, versions, key) => {
    expect(contentKey(selected, versions)).toBe(key);
  });
});
