// The search-text pull over the scripted cloud and the in-memory back end.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudAnswer, CloudCall } from "./fakeCloud";
import { setCloudConfigForTests } from "./config";
import { useSyncPaused } from "./client";
import { ulidToUuid } from "../vault/cloudIds";
import { endWorld, makeWorld, signIn, WS, WS_CLOUD, type World } from "./testSetup";
import type { ServerText, Share } from "../commands";
import { resetSharesForTests, useShares } from "./access";
import { foldForIndex, SEARCH_FOLD_VERSION } from "../search/fold";
import {
  CURSOR_PREFIX,
  INITIAL,
  refreshSearchTextMissing,
  resetSearchText,
  resetSearchTextForTests,
  retrySearchTextNow,
  runSearchTextPass,
  scheduleSearchTextPull,
  searchTextOnCatchUp,
  useSearchText,
} from "./searchTextPull";

const PAGE = (n: number) => `01HPAGE${String(n).padStart(19, "0")}`;
const textRow = (rev: number, page = PAGE(rev)) => ({ kind: "row", rev, document_id: ulidToUuid(page), text: `Text ${rev}`, text_v: 2, built_seq: rev + 10 });
const head = (rev: number) => ({ kind: "head", rev });

let world: World;
let meta: Map<string, string>;
let applied: ServerText[][];
let missing: { count: number; ids: string[] }[];
let pulls: (call: CloudCall) => CloudAnswer | Promise<CloudAnswer>;
let fors: (call: CloudCall) => CloudAnswer;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  meta = new Map();
  applied = [];
  missing = [];
  world = makeWorld({
    meta_get: (call) => meta.get(call.args!.key as string) ?? null,
    meta_set: (call) => void meta.set(call.args!.key as string, call.args!.value as string),
    search_text_apply: (call) => {
      const rows = call.args!.rows as ServerText[];
      applied.push(rows);
      return rows.length;
    },
    search_text_missing: (call) => {
      const next = call.args!.limit === 0 ? (missing.at(-1) ?? { count: 0, ids: [] }) : (missing.shift() ?? { count: 0, ids: [] });
      return call.args!.limit === 0 ? { count: next.count, ids: [] } : next;
    },
  });
  pulls = () => ({ data: [head(0)] });
  fors = () => ({ data: [] });
  world.cloud.answer = (call) => (call.rpc === "search_text_pull" ? pulls(call) : call.rpc === "search_text_for" ? fors(call) : { data: null });
  resetSearchTextForTests();
  resetSharesForTests();
});

afterEach(() => {
  resetSearchTextForTests();
  resetSharesForTests();
  useSyncPaused.setState({ paused: false });
  endWorld(world);
  vi.restoreAllMocks();
});

const pullAfters = () => world.cloud.of("search_text_pull").map((call) => call.args!.p_after);

describe("one pass", () => {
  it("pulls by revision until a short page, stores folded texts and the cursor, then asks the gaps by id", async () => {
    const first = Array.from({ length: 200 }, (_, index) => textRow(index + 1));
    pulls = (call) => ({ data: call.args!.p_after === 0 ? [head(250), ...first] : [head(250), textRow(201), { kind: "row", rev: 202, document_id: ulidToUuid(PAGE(202)), text: "No format" }] });
    missing = [{ count: 3, ids: [PAGE(900), PAGE(901)] }, { count: 1, ids: [] }];
    fors = () => ({ data: [{ document_id: ulidToUuid(PAGE(900)), text: "Gap", text_v: 2, built_seq: 4 }] });

    await runSearchTextPass();

    expect(world.cloud.of("search_text_pull")[0]!.args).toEqual({ p_workspace: WS_CLOUD, p_after: 0, p_limit: 200 });
    expect(pullAfters()).toEqual([0, 200]);
    expect(applied[0]![0]).toEqual({ id: PAGE(1), text: "Text 1", version: 2, seq: 11, fold: foldForIndex("Text 1"), foldVersion: SEARCH_FOLD_VERSION });
    // A row without a format version goes as version 0, which the store skips.
    expect(applied[1]![1]).toMatchObject({ id: PAGE(202), version: 0, seq: 0 });
    expect(meta.get(CURSOR_PREFIX + WS)).toBe("202");
    expect(world.cloud.of("search_text_for").map((call) => call.args)).toEqual([{ p_ids: [ulidToUuid(PAGE(900)), ulidToUuid(PAGE(901))] }]);
    expect(applied[2]).toEqual([expect.objectContaining({ id: PAGE(900), text: "Gap" })]);
    // Fewer rows than ids asked: the gap phase ends, and the count is read once more.
    expect(useSearchText.getState()).toMatchObject({ supported: true, workspace: WS, missing: 1, hasCursor: true, arrived: 3 });
  });

  it("starts over once from 0 when the stored cursor is above the cloud's head", async () => {
    meta.set(CURSOR_PREFIX + WS, "500");
    const written: string[] = [];
    world.backend.handle("meta_set", (call) => {
      written.push(call.args!.value as string);
      meta.set(call.args!.key as string, call.args!.value as string);
    });
    pulls = () => ({ data: [head(-1)] });
    await runSearchTextPass();
    // The second time the head is still below, but a pass restarts only once.
    expect(pullAfters()).toEqual([500, 0]);
    expect(written).toEqual(["0", "0"]);
  });

  it.each([
    ["a shared space without a cloud id", "", []],
    ["a shared space with one", "cloud-space", ["cloud-space"]],
  ])("targets the open shared space: %s", async (_name, spaceCloud, workspaces) => {
    const space = "01HSPACE000000000000000000";
    world.open = space;
    useShares.setState({ shares: [{ rootId: PAGE(1), space, spaceCloud, ownerId: "o", ownerName: null, ownerEmail: null, role: "view", title: null, sharedAt: null, ending: null, endingUnsent: false } satisfies Share] });
    await runSearchTextPass();
    expect(world.cloud.of("search_text_pull").map((call) => call.args!.p_workspace)).toEqual(workspaces);
  });
});

describe("running passes", () => {
  it("switches itself off when the procedures are missing, until the next catch-up", async () => {
    pulls = () => ({ error: { message: "Could not find the function", code: "PGRST202", status: 404 } });
    await runSearchTextPass();
    expect(useSearchText.getState()).toMatchObject({ supported: false, failingSince: null, stalled: false });
    await runSearchTextPass();
    expect(pullAfters()).toHaveLength(1);
    pulls = () => ({ data: [head(0)] });
    searchTextOnCatchUp();
    await vi.waitFor(() => expect(useSearchText.getState().supported).toBe(true));
    expect(pullAfters()).toHaveLength(2);
  });

  it("retries transient failures from 2 s doubling, stalls after 20 s, and recovers on Try again", async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0);
    pulls = () => ({ error: { message: "gateway", status: 502 } });
    await runSearchTextPass();
    expect(useSearchText.getState().failingSince).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1999);
    expect(pullAfters()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pullAfters()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(4000);
    expect(pullAfters()).toHaveLength(3);
    expect(useSearchText.getState().stalled).toBe(false);
    await vi.advanceTimersByTimeAsync(8000);
    expect(pullAfters()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(5999);
    expect(useSearchText.getState().stalled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(useSearchText.getState().stalled).toBe(true);

    pulls = () => ({ data: [head(0)] });
    await retrySearchTextNow();
    expect(useSearchText.getState()).toMatchObject({ stalled: false, failingSince: null, manual: false });
    // The pending retry went with the success.
    await vi.advanceTimersByTimeAsync(120000);
    expect(pullAfters()).toHaveLength(5);
  });

  it("folds requests during a pass into one more, and rings within a second into one pass", async () => {
    vi.useFakeTimers();
    let release: () => void = () => {};
    pulls = () => new Promise<CloudAnswer>((resolve) => (release = () => resolve({ data: [head(0)] })));
    const running = runSearchTextPass();
    await vi.advanceTimersByTimeAsync(0);
    void runSearchTextPass();
    void runSearchTextPass();
    pulls = () => ({ data: [head(0)] });
    release();
    await running;
    await vi.advanceTimersByTimeAsync(0);
    expect(pullAfters()).toHaveLength(2);

    scheduleSearchTextPull();
    scheduleSearchTextPull();
    await vi.advanceTimersByTimeAsync(999);
    expect(pullAfters()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(pullAfters()).toHaveLength(3);
  });

  it("stops at its next checkpoint when the session ends during a pull", async () => {
    let release: () => void = () => {};
    pulls = () => new Promise<CloudAnswer>((resolve) => (release = () => resolve({ data: [head(5), textRow(5)] })));
    const running = runSearchTextPass();
    await vi.waitFor(() => expect(pullAfters()).toHaveLength(1));
    signIn(false);
    resetSearchText();
    release();
    await running;
    expect(applied).toEqual([]);
    expect(meta.has(CURSOR_PREFIX + WS)).toBe(false);
    expect(useSearchText.getState()).toEqual({ ...INITIAL, supported: true });
  });
});

it("counts the pages still missing for the open workspace", async () => {
  missing = [{ count: 7, ids: [] }];
  await refreshSearchTextMissing();
  expect(useSearchText.getState()).toMatchObject({ workspace: WS, missing: 7, hasCursor: false });
});

it.each([
  ["the cloud off", () => setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false })],
  ["signed out", () => signIn(false)],
  ["sync paused", () => useSyncPaused.setState({ paused: true })],
])("makes no request with %s", async (_name, setUp) => {
  const fetchSpy = vi.spyOn(globalThis, "fetch");
  setUp();
  vi.useFakeTimers();
  searchTextOnCatchUp();
  scheduleSearchTextPull();
  await runSearchTextPass();
  await retrySearchTextNow();
  await refreshSearchTextMissing();
  await vi.runAllTimersAsync();
  expect(world.cloud.calls).toEqual([]);
  expect(fetchSpy).not.toHaveBeenCalled();
  expect(world.backend.calls.map((call) => call.command)).toEqual([]);
  expect(useSearchText.getState()).toEqual(INITIAL);
});
