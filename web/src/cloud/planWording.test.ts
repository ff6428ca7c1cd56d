import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { guardNewDocs, noteDocsMade, pictureFits, setPlanWiring, usePlanDialogs, resetPlanDialogs } from "./planGuards";
import { parsePlanUsage, planUsageSignedIn, resetPlanUsage, setPlanReader, notePurgesLanded, refreshPlanUsage, type PlanUsage } from "./planUsage";
import {
  breakdownLine,
  deleteDialogNote,
  formatBytes,
  limitsPhrase,
  ordinal,
  planDialogCopy,
  pictureRefusalToast,
  quotedNames,
  ringAriaLabel,
  stayOnMacBody,
  trashNote,
} from "./planWording";
import { endWorld, makeWorld, USER, WS, type World } from "./testSetup";

const usage = (fields: Record<string, unknown> = {}): PlanUsage =>
  parsePlanUsage({
    workspaces: 1,
    docs: 9,
    docs_in_trash: 2,
    picture_bytes: 0,
    max_workspaces: 1,
    max_docs: 10,
    max_picture_bytes: 200_000_000,
    docs_by_workspace: [],
    ...fields,
  })!;

describe("plan wording", () => {
  it.each([
    [999, "999 bytes"],
    [1500, "1.5 KB"],
    [999_950, "1000 KB"],
    [1_000_000, "1 MB"],
    [2_500_000_000, "2.5 GB"],
    [-5, "0 bytes"],
  ])("formatBytes(%d) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("writes ordinals and name runs", () => {
    expect([1, 2, 3, 11, 12, 13, 22, 111, 112, 21].map(ordinal)).toEqual(["1st", "2nd", "3rd", "11th", "12th", "13th", "22nd", "111th", "112th", "21st"]);
    expect(quotedNames(["a", "b", "c", "d"])).toBe("“a”, “b” and 2 more");
    expect(quotedNames(["a", "b"])).toBe("“a” and “b”");
  });

  it("names pictures in the limits only when nothing else is limited", () => {
    expect(limitsPhrase(usage({ max_workspaces: -1, max_docs: -1 }))).toBe("200 MB of pictures");
    expect(limitsPhrase(usage())).toBe("1 workspaces and 10 docs");
    expect(stayOnMacBody(usage(), ["Work"])).toBe(
      "Nuvel Cloud syncs up to 1 workspaces and 10 docs. “Work” stays only on this computer — nothing is lost. When there’s room, you can move it from Settings → Workspaces.",
    );
  });

  it("leaves a workspace with only trashed pages out of the breakdown, Trash last", () => {
    const u = usage({
      docs_in_trash: 0,
      docs_by_workspace: [
        { workspace_id: "a", docs: 3, docs_in_trash: 3 },
        { workspace_id: "b", docs: 4, docs_in_trash: 0 },
      ],
    });
    expect(breakdownLine(u, (id) => (id === "a" ? "Alpha" : "Beta"))).toBe("\u2068Beta\u2069 4 · In Trash 0");
  });

  it("shows no dialog before the figures are known", () => {
    expect(planDialogCopy({ kind: "docRefusal" }, null)).toBeNull();
    expect(planDialogCopy({ kind: "docLimitNews" }, usage())?.title).toBe("That’s your 10th doc");
    expect(planDialogCopy({ kind: "docRefusal" }, usage())?.body[0]).toBe(
      "Your account can keep 10 docs in Nuvel Cloud, and the 2 in Trash count too. Delete docs you no longer need, then empty the Trash. Everything you have can still be edited.",
    );
  });

  it("writes the notes, ring label and picture refusal", () => {
    expect(trashNote(usage(), 0)).toBeNull();
    expect(trashNote(usage(), 1)?.text).toBe("You’re at 9 of 10 docs, and this one still counts. Delete it permanently to make room.");
    expect(deleteDialogNote(usage({ docs: 1 }))).toEqual({ tone: "neutral", text: "Docs in Trash still count toward your 10 docs until you delete them permanently." });
    expect(ringAriaLabel(usage({ docs: 10 }))).toBe("Account: docs full, 10 of 10; 0 of 200 MB of pictures");
    expect(pictureRefusalToast([2_000_000], usage({ picture_bytes: 150_000_000 }))?.description).toBe("It’s 2 MB, and 50 MB of your 200 MB for pictures is left.");
    expect(pictureRefusalToast([1, 2], usage({ picture_bytes: 199_500_000 }))).toEqual({
      title: "2 pictures weren’t added",
      description: "Your 200 MB for pictures is full.",
      status: "warning",
    });
  });
});

describe("plan guards", () => {
  let world: World;
  let meta: Map<string, string>;
  let next: PlanUsage | null;
  beforeEach(async () => {
    meta = new Map();
    world = makeWorld({
      meta_get: (call) => meta.get(String(call.args?.key)) ?? null,
      meta_set: (call) => void meta.set(String(call.args?.key), String(call.args?.value)),
    });
    next = usage();
    setPlanReader(async () => ({ ok: true, usage: next }));
    setPlanWiring({ isHeldFromCloud: () => false, cloudIdOf: () => "cloud-ws", uploadedHashes: async () => ["old"] });
    await planUsageSignedIn(USER);
  });
  afterEach(() => {
    resetPlanUsage();
    resetPlanDialogs();
    setPlanReader(null);
    endWorld(world);
  });

  it("lets the last page through, tells the news once, refuses the next, and tells again after room came back", async () => {
    expect(await guardNewDocs(WS)).toBe(true);
    await noteDocsMade(WS, ["p1"]);
    expect(usePlanDialogs.getState().dialog).toEqual({ kind: "docLimitNews" });
    resetPlanDialogs();
    next = usage({ docs: 10 });
    expect(await guardNewDocs(WS)).toBe(false);
    expect(usePlanDialogs.getState().dialog).toEqual({ kind: "docRefusal" });

    notePurgesLanded(["x", "y"], 0);
    next = usage({ docs: 8 });
    await refreshPlanUsage({ force: true });
    resetPlanDialogs();
    await noteDocsMade(WS, ["p2", "p3"]);
    expect(usePlanDialogs.getState().dialog).toEqual({ kind: "docLimitNews" });
  });

  it("does not count a workspace held from the cloud, and lets a picture uploaded before through", async () => {
    setPlanWiring({ isHeldFromCloud: () => true });
    next = usage({ docs: 10 });
    await refreshPlanUsage({ force: true });
    expect(await guardNewDocs(WS)).toBe(true);
    next = usage({ picture_bytes: 200_000_000 });
    await refreshPlanUsage({ force: true });
    expect(await pictureFits("new", 10)).toBe(false);
    expect(await pictureFits("old", 10)).toBe(true);
  });
});
