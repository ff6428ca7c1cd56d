import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { endWorld, makeWorld, USER, type World } from "./testSetup";
import {
  checkDocs,
  checkPictureBytes,
  checkWorkspace,
  claimDocLimitNews,
  isExempt,
  noteDocCreated,
  notePictureAdded,
  notePurgesLanded,
  noteRowLanded,
  parsePlanUsage,
  picturesFull,
  picturesShownMb,
  predictedUsage,
  readPlanUsage,
  refreshPlanUsage,
  planUsageSignedIn,
  resetPlanUsage,
  setPlanClockForTests,
  setPlanReader,
  usePlanUsage,
  fuller,
  type ReadAnswer,
} from "./planUsage";

const answer = (fields: Record<string, unknown> = {}) => ({
  workspaces: 1,
  docs: 9,
  docs_in_trash: 0,
  picture_bytes: 0,
  max_workspaces: 1,
  max_docs: 10,
  max_picture_bytes: 200_000_000,
  docs_by_workspace: [{ workspace_id: "w1", docs: 9, docs_in_trash: 0 }, "junk"],
  ...fields,
});

describe("plan figures", () => {
  it("reads numbers given as text and refuses a record with a broken figure", () => {
    expect(parsePlanUsage(JSON.stringify(answer({ max_docs: "25" })))?.maxDocs).toBe(25);
    expect(parsePlanUsage(answer())?.docsByWorkspace).toEqual([{ workspaceId: "w1", docs: 9, docsInTrash: 0 }]);
    expect(parsePlanUsage(answer({ max_docs: 0 }))).toBeNull();
    expect(parsePlanUsage(answer({ docs: -1 }))).toBeNull();
    expect(parsePlanUsage(answer({ docs: 1.5 }))).toBeNull();
  });

  it("passes every check for an exempt account", () => {
    const u = parsePlanUsage(answer({ max_docs: -1, max_picture_bytes: -1, max_workspaces: -1 }))!;
    expect(isExempt(u)).toBe(true);
    expect([checkDocs(u, 1e9).ok, checkPictureBytes(u, 1e12), checkWorkspace(u)]).toEqual([true, true, true]);
  });

  it("counts pictures full with less than 1 MB left", () => {
    expect(picturesFull(parsePlanUsage(answer({ picture_bytes: 199_000_000 }))!)).toBe(false);
    const full = parsePlanUsage(answer({ picture_bytes: 199_000_001 }))!;
    expect(picturesFull(full)).toBe(true);
    expect(picturesShownMb(full)).toBe(200);
    expect(fuller(full)?.kind).toBe("pictures");
    expect(checkDocs(parsePlanUsage(answer())!, 2)).toEqual({ ok: false, room: 1 });
    expect(checkWorkspace(parsePlanUsage(answer())!)).toBe(false);
  });
});

describe("reading and predicting", () => {
  let world: World;
  let clock = 1_000_000;
  let reads: ReadAnswer[];
  beforeEach(async () => {
    world = makeWorld({ meta_get: () => null, meta_set: () => null });
    clock = 1_000_000;
    setPlanClockForTests(() => clock);
    reads = [];
    setPlanReader(async () => reads.shift() ?? { ok: false, kind: "transient" });
    reads.push({ ok: true, usage: parsePlanUsage(answer()) });
    await planUsageSignedIn(USER);
  });
  afterEach(() => {
    resetPlanUsage();
    setPlanReader(null);
    setPlanClockForTests(null);
    endWorld(world);
  });

  it("predicts new pages, forgets one purged before it landed, and rebases on the next read", async () => {
    noteDocCreated("a", "w1", clock);
    noteDocCreated("b", "w2", clock);
    notePurgesLanded(["b"], clock);
    expect(predictedUsage()?.docs).toBe(10);
    expect(predictedUsage()?.docsByWorkspace.map((e) => [e.workspaceId, e.docs])).toEqual([["w1", 10]]);
    noteRowLanded("a", clock);
    clock += 10;
    reads.push({ ok: true, usage: parsePlanUsage(answer({ docs: 10 })) });
    expect((await refreshPlanUsage({ force: true }))?.docs).toBe(10);
  });

  it("counts a picture once", () => {
    notePictureAdded("h", 5_000_000);
    notePictureAdded("h", 5_000_000);
    expect(predictedUsage()?.pictureBytes).toBe(5_000_000);
  });

  it("backs off after a transient failure, and stops after a permanent one", async () => {
    reads.push({ ok: false, kind: "transient" });
    await refreshPlanUsage({ force: true });
    reads.push({ ok: true, usage: parsePlanUsage(answer({ docs: 1 })) });
    await refreshPlanUsage();
    expect(usePlanUsage.getState().usage?.docs).toBe(9);
    clock += 20_000;
    await refreshPlanUsage();
    expect(usePlanUsage.getState().usage?.docs).toBe(1);
    reads.push({ ok: false, kind: "permanent" }, { ok: true, usage: null });
    await refreshPlanUsage({ force: true });
    await refreshPlanUsage({ force: true });
    expect(reads).toHaveLength(1);
  });

  it("drops a read that ends after sign-out", async () => {
    let release: (value: ReadAnswer) => void = () => {};
    setPlanReader(() => new Promise((resolve) => (release = resolve)));
    const read = refreshPlanUsage({ force: true });
    resetPlanUsage();
    release({ ok: true, usage: parsePlanUsage(answer()) });
    await read;
    expect(usePlanUsage.getState()).toMatchObject({ uid: null, usage: null });
  });

  it("reads the service's answer through the client", async () => {
    world.cloud.answer = () => ({ data: answer({ max_docs: "x" }) });
    expect(await readPlanUsage()).toEqual({ ok: false, kind: "permanent" });
    world.cloud.answer = () => ({ error: { message: "down", status: 503 } });
    expect(await readPlanUsage()).toEqual({ ok: false, kind: "transient" });
  });

  it("tells the doc-limit news once per limit", async () => {
    const meta = new Map<string, string>();
    world.backend.handle("meta_get", (call) => meta.get(String(call.args?.key)) ?? null);
    world.backend.handle("meta_set", (call) => void meta.set(String(call.args?.key), String(call.args?.value)));
    expect(await claimDocLimitNews(10)).toBe(true);
    expect(await claimDocLimitNews(10)).toBe(false);
    reads.push({ ok: true, usage: parsePlanUsage(answer({ docs: 8 })) });
    await refreshPlanUsage({ force: true });
    expect(await claimDocLimitNews(10)).toBe(true);
  });
});
