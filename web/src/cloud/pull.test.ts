import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";

const log = vi.hoisted(() => ({ writes: [] as { page: string; base: Uint8Array | null; source: string }[] }));
vi.mock("../vault/updateLog", () => ({
  readDoc: async () => ({ status: "content", state: null, updatedAt: 1, createdAt: null, meta: {}, rows: 0 }),
  writeUpdate: async (page: string, base: Uint8Array | null, _update: Uint8Array, source: string) => {
    log.writes.push({ page, base, source });
    return { outcome: "appended", version: 2 };
  },
  commitUpdates: async () => ({}),
  loadYDocState: async () => null,
  onLocalLanded: () => () => {},
}));

const { makeWorld, endWorld, ids } = await import("./testSetup");
const pull = await import("./pull");
type World = ReturnType<typeof makeWorld>;

const A = ids(1);
const hex = (bytes: Uint8Array) => `\\x${[...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("")}`;
function update(text: string): Uint8Array {
  const doc = new Y.Doc();
  doc.getText("t").insert(0, text);
  return Y.encodeStateAsUpdate(doc);
}

let world: World;
let cursor: { content: boolean; seq: number | null };
let cursorSets: unknown[];
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  log.writes.length = 0;
  cursor = { content: true, seq: 3 };
  cursorSets = [];
  world = makeWorld({
    cloud_cursor_get: () => cursor,
    cloud_cursor_set: (call) => {
      cursorSets.push(call.args);
      return true;
    },
    cloud_mark_synced_if_clean: () => true,
    cloud_mark_unsure: () => true,
  });
  pull.resetPullForTests();
});
afterEach(() => {
  endWorld(world);
  vi.restoreAllMocks();
});

describe("reading a page's cloud log", () => {
  it("asks again after the last entry until it reaches the head, and applies one merged update", async () => {
    const answers = [
      [{ kind: "head", seq: 6, body: null }, { kind: "update", seq: 4, body: hex(update("a")) }],
      [{ kind: "head", seq: 6, body: null }, { kind: "update", seq: 5, body: hex(update("b")) }, { kind: "update", seq: "6", body: hex(update("c")) }],
    ];
    world.cloud.answer = () => ({ data: answers.shift() ?? [] });
    expect(await pull.pullDoc(A)).toBe("applied");
    expect(world.cloud.of("cloud_log_pull").map((call) => call.args!.p_after)).toEqual([3, 4]);
    expect(log.writes).toEqual([{ page: A, base: null, source: "cloud-log" }]);
    expect(cursorSets).toEqual([{ doc: A, seq: 6, reset: false, from: null }]);
  });

  it.each([
    ["a cursor at the head", { content: true, seq: 6 }, [{ kind: "head", seq: 6, body: null }], "current"],
    ["a page without content here", { content: false, seq: null }, [{ kind: "head", seq: 6, body: null }], "no-content"],
    ["no log in the cloud", { content: true, seq: null }, [], "not-in-cloud"],
  ])("%s answers %s and writes nothing", async (_name, here, rows, outcome) => {
    cursor = here;
    world.cloud.answer = () => ({ data: rows });
    expect(await pull.pullDoc(A)).toBe(outcome);
    expect(log.writes).toEqual([]);
  });

  it("wholePageParts needs a snapshot and rows without gaps up to the head", () => {
    const body = new Uint8Array([1]);
    expect(pull.wholePageParts({ head: 5, snapshot: { seq: 3, state: body }, rows: [{ seq: 4, body }, { seq: 5, body }] })).toHaveLength(3);
    expect(pull.wholePageParts({ head: 5, snapshot: { seq: 3, state: body }, rows: [{ seq: 5, body }] })).toBe("incomplete");
    expect(pull.wholePageParts({ head: 5, rows: [] })).toBe("incomplete");
  });
});

describe("coalesced pulls", () => {
  it("rings within 100 ms make one pull, none when the cursor already reached the highest", async () => {
    vi.useFakeTimers();
    world.cloud.answer = () => ({ data: [{ kind: "head", seq: 9, body: null }] });
    cursor = { content: true, seq: 9 };
    pull.schedulePull(A, 7);
    await vi.advanceTimersByTimeAsync(30);
    pull.schedulePull(A, 9);
    await vi.advanceTimersByTimeAsync(30);
    pull.schedulePull(A, 8);
    await vi.advanceTimersByTimeAsync(100);
    expect(world.cloud.of("cloud_log_pull")).toHaveLength(0);
    cursor = { content: true, seq: 5 };
    pull.schedulePull(A, 7);
    pull.schedulePull(A);
    await vi.advanceTimersByTimeAsync(150);
    expect(world.cloud.of("cloud_log_pull")).toHaveLength(1);
  });
});

describe("a page that may be new", () => {
  it("reads an empty log again every second for up to 8 s", async () => {
    let clock = 0;
    const reader = vi.fn(async () => ({ head: 0, rows: [] }));
    const result = await pull.readCloudPage(A, reader, async (ms) => void (clock += ms), () => clock);
    expect(result.kind).toBe("empty");
    expect(reader).toHaveBeenCalledTimes(8);
  });
});
