import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import {
  afterCapture,
  autoCaptureDue,
  CAP_MS,
  createCaptureEngine,
  decideCapture,
  IDLE_MS,
  initSchedulerState,
  MIN_GAP_MS,
  onLocalEdit,
  reconstructDoc,
  type CaptureDeps,
  type CaptureState,
} from "./capture";
import { BUILTIN_RETENTION, type Victim } from "./retention";
import type { NewVersion, VersionRow } from "./versionStore";

const policy = BUILTIN_RETENTION;

function page(text = "hello"): Y.Doc {
  const doc = new Y.Doc();
  doc.getText("t").insert(0, text);
  return doc;
}
const type = (doc: Y.Doc, text: string) => doc.getText("t").insert(doc.getText("t").length, text);
const textOf = (doc: Y.Doc) => doc.getText("t").toString();

describe("decideCapture", () => {
  it("makes a baseline (automatic) or a standalone (manual) for a page without versions", () => {
    expect(decideCapture(page(), null, "v1", policy, "auto")).toMatchObject({ action: "baseline", baseVersionId: null, nextState: { baselineId: "v1" } });
    expect(decideCapture(page(), null, "v1", policy, "manual")).toMatchObject({ action: "standalone", nextState: { baselineId: null } });
  });

  it("stores nothing when nothing changed since the last capture, manual or automatic", () => {
    const doc = page();
    const first = decideCapture(doc, null, "v1", policy);
    if (first.action === "noop") throw new Error("expected a baseline");
    expect(decideCapture(doc, first.nextState, "v2", policy, "manual").action).toBe("noop");
    expect(decideCapture(doc, first.nextState, "v2", policy, "auto").action).toBe("noop");
  });

  it("continues the chain after a manual standalone, and a delta holds everything since its baseline", () => {
    const doc = page("a");
    const baseline = decideCapture(doc, null, "b", policy);
    if (baseline.action === "noop") throw new Error("expected a baseline");
    type(doc, "b");
    const manual = decideCapture(doc, baseline.nextState, "m", policy, "manual");
    if (manual.action === "noop") throw new Error("expected a standalone");
    expect(manual.nextState.baselineId).toBe("b");
    type(doc, "c");
    const delta = decideCapture(doc, manual.nextState, "d", policy);
    if (delta.action !== "delta") throw new Error("expected a delta");
    expect(delta.baseVersionId).toBe("b");
    expect(textOf(reconstructDoc(baseline.payload, delta.payload))).toBe("abc");
    // A standalone restores alone.
    expect(textOf(reconstructDoc(manual.payload))).toBe("ab");
  });

  it.each([
    ["50 deltas on one baseline", { deltaCount: 50, cumulativeDeltaBytes: 0, baselineSize: 1000 }, "baseline"],
    ["49 deltas", { deltaCount: 49, cumulativeDeltaBytes: 0, baselineSize: 1000 }, "delta"],
    ["delta bytes reaching the baseline's size", { deltaCount: 1, cumulativeDeltaBytes: 1000, baselineSize: 1000 }, "baseline"],
    ["no anchor", { baselineId: null }, "baseline"],
  ])("starts a new chain after %s", (_name, fields, action) => {
    const doc = page();
    const start = decideCapture(doc, null, "b", policy);
    if (start.action === "noop") throw new Error("expected a baseline");
    type(doc, "!");
    const state: CaptureState = { ...start.nextState, ...fields };
    expect(decideCapture(doc, state, "n", policy).action).toBe(action);
  });
});

describe("scheduler", () => {
  const edited = (at: number) => onLocalEdit(initSchedulerState(), at);
  it.each([
    ["no edit", initSchedulerState(), 10 * CAP_MS, false],
    ["a minute's pause before any capture", edited(0), IDLE_MS, true],
    ["a shorter pause", edited(0), IDLE_MS - 1, false],
    ["a pause within three minutes of the last capture", { lastCaptureAt: 0, lastEditAt: 60000, pendingSince: 60000 }, 60000 + IDLE_MS, false],
    ["a pause under a minute after three minutes", { lastCaptureAt: 0, lastEditAt: 150000, pendingSince: 150000 }, MIN_GAP_MS + 20000, false],
    ["a pause of a minute ending after three minutes", { lastCaptureAt: 0, lastEditAt: 120000, pendingSince: 120000 }, MIN_GAP_MS, true],
    ["editing on for five minutes since the last capture", { lastCaptureAt: 0, lastEditAt: CAP_MS, pendingSince: 10 }, CAP_MS, true],
    ["editing on for five minutes since the first edit", { lastCaptureAt: null, lastEditAt: CAP_MS + 5, pendingSince: 5 }, CAP_MS + 5, true],
  ])("%s", (_name, state, now, due) => {
    expect(autoCaptureDue(state, now)).toBe(due);
  });

  it("keeps an edit that came in during the capture pending", () => {
    expect(afterCapture({ lastCaptureAt: null, lastEditAt: 500, pendingSince: 100 }, 400)).toEqual({ lastCaptureAt: 400, lastEditAt: 500, pendingSince: 500 });
    expect(afterCapture({ lastCaptureAt: null, lastEditAt: 300, pendingSince: 100 }, 400)).toEqual({ lastCaptureAt: 400, lastEditAt: null, pendingSince: null });
  });
});

/** The versions table in memory, listed as the command lists it. */
function fakeStore() {
  const rows: (VersionRow & { payload: Uint8Array | null })[] = [];
  let clock = 1000;
  let nextId = 0;
  const deps: CaptureDeps = {
    async listVersions(docId) {
      void docId;
      return [...rows].sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? 1 : -1)).map(({ payload, ...row }) => ({ ...row, onlineOnly: !payload || payload.length === 0 }));
    },
    async getVersionPayload(id) {
      return rows.find((row) => row.id === id)?.payload ?? null;
    },
    async insertVersion(version: NewVersion) {
      rows.push({ id: version.id, isBaseline: version.isBaseline, baseVersionId: version.baseVersionId, kind: version.kind, label: version.label, sizeBytes: version.payload.length, createdAt: clock++, cloudCreatedAt: null, createdBy: version.createdBy, onlineOnly: false, payload: version.payload });
    },
    getRetention: async () => policy,
    previewCountCap: async () => ({ available: true, victims: [] }),
    commitCountCap: async () => ({ status: "committed" }),
    liveDoc: () => undefined,
    newId: () => `v${String(++nextId).padStart(3, "0")}`,
    now: () => clock,
    author: () => null,
    afterStored: () => {},
    warn: () => {},
  };
  return { rows, deps };
}

describe("capture engine", () => {
  it("continues the chain after a restart from the newest automatic baseline", async () => {
    const store = fakeStore();
    // Large enough that two small deltas stay under the baseline's size.
    const doc = page("a".repeat(500));
    const before = createCaptureEngine(store.deps);
    await before.attemptCapture("p", "auto", doc);
    type(doc, "b");
    await before.attemptCapture("p", "auto", doc);
    type(doc, "c");
    const after = createCaptureEngine(store.deps);
    await after.attemptCapture("p", "auto", doc);
    expect(store.rows.map((row) => [row.isBaseline, row.baseVersionId])).toEqual([[true, null], [false, "v001"], [false, "v001"]]);
    expect(after.captureState("p")).toMatchObject({ deltaCount: 2 });
  });

  it.each([
    ["an automatic baseline", "auto"],
    ["a manual standalone", "manual"],
  ] as const)("stores nothing on a save after a restart when the page is as %s left it, deletions included", async (_name, mode) => {
    const store = fakeStore();
    const doc = page("hello world");
    doc.getText("t").delete(0, 6);
    await createCaptureEngine(store.deps).attemptCapture("p", mode, doc);
    const after = createCaptureEngine(store.deps);
    expect(await after.saveVersionNow("p", doc, null)).toEqual({ captured: false });
    expect(await after.attemptCapture("p", "auto", doc)).toEqual({ captured: false });
    expect(store.rows).toHaveLength(1);
  });

  it("starts a new baseline after a restart when the baseline's content is only in the cloud", async () => {
    const store = fakeStore();
    const doc = page("a");
    await createCaptureEngine(store.deps).attemptCapture("p", "auto", doc);
    store.rows[0]!.payload = null;
    type(doc, "b");
    await createCaptureEngine(store.deps).attemptCapture("p", "auto", doc);
    expect(store.rows[1]).toMatchObject({ isBaseline: true, kind: "auto", baseVersionId: null });
  });

  it("asks before a manual save would drop versions, and a refusal stores nothing", async () => {
    const store = fakeStore();
    const victims: Victim[] = [{ id: "old", kind: "auto", label: null, createdAt: 1 }];
    store.deps.previewCountCap = async () => ({ available: true, victims });
    const asked: Victim[][] = [];
    const engine = createCaptureEngine(store.deps);
    const result = await engine.saveVersionNow("p", page(), null, async (named) => {
      asked.push(named);
      return false;
    });
    expect(result).toEqual({ captured: false, cancelled: true });
    expect(asked).toEqual([victims]);
    expect(store.rows).toEqual([]);
  });

  it("asks once more when the drop no longer matches, and never a third time", async () => {
    const store = fakeStore();
    const first: Victim[] = [{ id: "a", kind: "auto", label: null, createdAt: 1 }];
    const second: Victim[] = [{ id: "b", kind: "manual", label: null, createdAt: 2 }];
    store.deps.previewCountCap = async () => ({ available: true, victims: first });
    const commits: string[][] = [];
    store.deps.commitCountCap = async (_doc, ids) => {
      commits.push(ids);
      return { status: "mismatch", victims: second };
    };
    let questions = 0;
    const result = await createCaptureEngine(store.deps).saveVersionNow("p", page(), "Restored to x", async () => {
      questions++;
      return true;
    });
    expect(result.captured).toBe(true);
    expect(questions).toBe(2);
    expect(commits).toEqual([["a"], ["b"]]);
    expect(store.rows[0]).toMatchObject({ kind: "manual", label: "Restored to x", isBaseline: true });
  });

  it("absorbs a failing store, leaves the scheduler pending and runs one capture per page at a time", async () => {
    const store = fakeStore();
    const engine = createCaptureEngine(store.deps);
    const warnings: string[] = [];
    store.deps.warn = (message) => warnings.push(message);
    store.deps.insertVersion = async () => {
      throw new Error("disk full");
    };
    engine.noteLocalUpdate("p");
    const doc = page();
    const [first, second] = await Promise.all([engine.attemptCapture("p", "auto", doc), engine.attemptCapture("p", "auto", doc)]);
    expect(first).toEqual({ captured: false });
    expect(second).toEqual({ captured: false });
    expect(warnings).toEqual(["version capture failed (continuing):"]);
    expect(engine.schedulerState("p")?.pendingSince).not.toBeNull();
    expect(engine.captureState("p")).toBeNull();
  });

  it("flushes a pending edit even when no capture is due yet", async () => {
    const store = fakeStore();
    const engine = createCaptureEngine(store.deps);
    const doc = page();
    expect(engine.flushAutoCapture("p", doc)).toBeNull();
    engine.noteLocalUpdate("p");
    expect(engine.tickAutoCapture("p", doc)).toBeNull();
    expect(await engine.flushAutoCapture("p", doc)).toMatchObject({ captured: true, isBaseline: true });
    expect(engine.schedulerState("p")?.pendingSince).toBeNull();
  });
});
