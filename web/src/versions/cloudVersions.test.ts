import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudAnswer, CloudClient, CloudError } from "./cloud";
import type { UnsyncedVersion } from "./versionStore";

// Sync on, with a scripted client: every cloud call is answered from `script`.
const cloud = vi.hoisted(() => ({
  calls: [] as { table?: string; rpc?: string; filters: unknown[][]; row?: Record<string, unknown> }[],
  answer: (_call: { table?: string; rpc?: string; filters: unknown[][]; row?: Record<string, unknown> }): unknown => ({ data: [], error: null }),
  held: [] as number[],
}));
vi.mock("./cloud", async (importOriginal) => {
  const real = await importOriginal<typeof import("./cloud")>();
  const client: CloudClient = {
    from(table) {
      const call = { table, filters: [] as unknown[][] } as (typeof cloud.calls)[number];
      cloud.calls.push(call);
      const query: Record<string, unknown> = {};
      for (const name of ["select", "eq", "in", "is", "not", "maybeSingle", "single"]) {
        query[name] = (...args: unknown[]) => {
          call.filters.push([name, ...args]);
          return query;
        };
      }
      query.then = (resolve: (value: unknown) => void, reject: (error: unknown) => void) => Promise.resolve().then(() => cloud.answer(call)).then(resolve, reject);
      return {
        select: (columns: string) => (query.select as (c: string) => never)(columns),
        upsert: (row: Record<string, unknown>) => {
          call.row = row;
          return query as never;
        },
      };
    },
    rpc(name) {
      const call = { rpc: name, filters: [] };
      cloud.calls.push(call);
      return Promise.resolve(cloud.answer(call) as CloudAnswer<unknown>);
    },
  };
  return { ...real, syncEnabled: () => true, cloudClient: () => client, setHeld: (_kind: string, count: number) => cloud.held.push(count) };
});

const store = vi.hoisted(() => ({ unsynced: [] as UnsyncedVersion[], pushed: [] as [string, number][], online: [] as string[], converged: [] as [string, number][], local: [] as { id: string; cloudCreatedAt: number | null }[], filled: [] as string[] }));
vi.mock("./versionStore", async (importOriginal) => {
  const real = await importOriginal<typeof import("./versionStore")>();
  return {
    ...real,
    listUnsyncedVersions: async () => store.unsynced,
    markVersionPushed: async (id: string, at: number) => void store.pushed.push([id, at]),
    upsertOnlineVersion: async (row: { id: string }) => void store.online.push(row.id),
    convergeVersionDeletion: async (id: string, at: number) => void store.converged.push([id, at]),
    listVersions: async () => store.local,
    getVersionPayload: async () => null,
    fillVersionPayload: async (id: string) => void store.filled.push(id),
  };
});

const { useVault } = await import("../vault/vault");
const { pushVersions, pullVersionList, ensureVersionPayload, pushQueueState, resetVersionPushForTests, decodeBytea, byteaParam } = await import("./cloudVersions");
const { ulidToUuid } = await import("./cloud");

const DOC = "01HZZZZZZZZZZZZZZZZZZZZZZ0";
const version = (n: number): UnsyncedVersion => ({
  id: `01J0000000000000000000000${n}`,
  documentId: DOC,
  isBaseline: true,
  baseVersionId: null,
  payload: new Uint8Array([0, 0]),
  kind: "auto",
  label: null,
  sizeBytes: 2,
  createdAt: 1000 + n,
  createdBy: null,
});
const failure = (error: CloudError) => ({ data: null, error });

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  cloud.calls.length = 0;
  cloud.held.length = 0;
  store.pushed.length = 0;
  store.online.length = 0;
  store.converged.length = 0;
  store.filled.length = 0;
  store.unsynced = [version(1), version(2), version(3)];
  useVault.setState({ activeWorkspaceId: "w", documents: [{ id: DOC, title: "P", icon: null, iconSymbol: null, parent_id: null, order: 1, onlineOnly: false, offlineAvailable: false }] });
  resetVersionPushForTests();
});
afterEach(() => {
  resetVersionPushForTests();
  vi.restoreAllMocks();
});

const upserts = () => cloud.calls.filter((call) => call.row);

describe("push pass", () => {
  it("sends each version once and marks it pushed with the cloud's time, reading it back when the row existed", async () => {
    cloud.answer = (call) => {
      if (call.rpc) return { data: null, error: null };
      if (call.row) return { data: call.row.id === ulidToUuid(version(2).id) ? [] : [{ created_at: "2026-01-01T00:00:00.000Z" }], error: null };
      return { data: { created_at: "2026-01-02T00:00:00.000Z" }, error: null };
    };
    await pushVersions();
    expect(upserts()).toHaveLength(3);
    expect(upserts()[0]!.row).toMatchObject({ document_id: ulidToUuid(DOC), payload: "\\x0000", kind: "auto", created_at: "1970-01-01T00:00:01.001Z" });
    expect(store.pushed.map(([, at]) => at)).toEqual([Date.parse("2026-01-01T00:00:00.000Z"), Date.parse("2026-01-02T00:00:00.000Z"), Date.parse("2026-01-01T00:00:00.000Z")]);
    expect(pushQueueState()).toMatchObject({ pushBackoff: 0, timer: false });
  });

  it("counts the rest as held after the account-full refusal, without a request each", async () => {
    cloud.answer = (call) => (call.row ? failure({ message: "nuvel_account_full: no room", status: 400 }) : { data: null, error: null });
    await pushVersions();
    expect(upserts()).toHaveLength(1);
    expect(cloud.held).toEqual([3]);
  });

  it.each([
    ["a transient failure ends the pass and backs off", { message: "gateway", status: 502 }, 1, true],
    ["an authorisation failure ends the pass without a retry", { message: "denied", status: 403 }, 1, false],
    ["a permanent fault skips that version only", { message: "bad row", status: 400 }, 3, false],
  ])("%s", async (_name, error, tried, backingOff) => {
    cloud.answer = (call) => (call.row ? failure(error) : { data: null, error: null });
    await pushVersions();
    expect(upserts()).toHaveLength(tried);
    expect(store.pushed).toEqual([]);
    expect(pushQueueState().pushBackoff > 0).toBe(backingOff);
  });

  it("backs off from 1 s, doubling on each transient failure up to 60 s", async () => {
    vi.useFakeTimers();
    try {
      cloud.answer = (call) => (call.row ? failure({ message: "gateway", status: 502 }) : { data: null, error: null });
      await pushVersions();
      const waits = [pushQueueState().pushBackoff];
      for (let pass = 0; pass < 8; pass++) {
        await vi.advanceTimersByTimeAsync(waits[waits.length - 1]! * 1.25);
        waits.push(pushQueueState().pushBackoff);
      }
      expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000]);
    } finally {
      resetVersionPushForTests();
      vi.useRealTimers();
    }
  });

  it("leaves versions of pages outside the open workspace waiting", async () => {
    store.unsynced = [{ ...version(1), documentId: "01HYYYYYYYYYYYYYYYYYYYYYY0" }];
    await pushVersions();
    expect(upserts()).toHaveLength(0);
  });
});

describe("listing and content", () => {
  it("lists cloud rows without content and converges deletions the cloud reports", async () => {
    const live = "01J00000000000000000000001";
    const deleted = "01J00000000000000000000002";
    const vanished = "01J00000000000000000000003";
    store.local = [{ id: live, cloudCreatedAt: 5 }, { id: deleted, cloudCreatedAt: 5 }, { id: vanished, cloudCreatedAt: 5 }];
    cloud.answer = (call) => {
      if (call.filters.some((filter) => filter[0] === "not")) return { data: [{ id: ulidToUuid(deleted), deleted_at: "2026-02-02T00:00:00.000Z" }], error: null };
      return { data: [{ id: ulidToUuid(live), is_baseline: true, created_at: "2026-01-01T00:00:00Z", contributors: [] }, { id: ulidToUuid("01J00000000000000000000009"), created_at: "not a time" }], error: null };
    };
    expect(await pullVersionList(DOC)).toEqual({ ok: true });
    expect(store.online).toEqual([live]);
    expect(store.converged).toEqual([[deleted, Date.parse("2026-02-02T00:00:00.000Z")]]);
  });

  it("answers a failed listing with its transience", async () => {
    cloud.answer = () => failure({ message: "unavailable", status: 503 });
    expect(await pullVersionList(DOC)).toEqual({ ok: false, transient: true, reason: "unavailable" });
    cloud.answer = () => failure({ message: "denied", status: 401 });
    expect(await pullVersionList(DOC)).toEqual({ ok: false, transient: false, reason: "denied" });
  });

  it("downloads content on demand and stores it; no row gives nothing", async () => {
    cloud.answer = () => ({ data: { payload: "\\x0102ff" }, error: null });
    expect(await ensureVersionPayload("01J00000000000000000000001")).toEqual(new Uint8Array([1, 2, 255]));
    expect(store.filled).toEqual(["01J00000000000000000000001"]);
    cloud.answer = () => ({ data: null, error: null });
    expect(await ensureVersionPayload("01J00000000000000000000002")).toBeNull();
  });

  it("reads bytea hex and Base64 payloads", () => {
    expect(decodeBytea(byteaParam(new Uint8Array([0, 171, 255])))).toEqual(new Uint8Array([0, 171, 255]));
    expect(decodeBytea("AQI=")).toEqual(new Uint8Array([1, 2]));
  });
});
