import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { createClient } from "@supabase/supabase-js";
import { decodeTaken, type Taken } from "./outbox";
import { createSender, insertUpdate, SIGN_IN_NEEDED, type LogStatus, type SenderDeps, type UploadResult } from "./sender";

function envelope(rows: number[][], flags = { content: 1, ok: 1, row: 1 }, epoch = 3n, upTo = 42n, version = 1700n): ArrayBuffer {
  const size = 32 + rows.reduce((sum, row) => sum + 4 + row.length, 0);
  const view = new DataView(new ArrayBuffer(size));
  view.setUint8(0, 1);
  view.setUint8(1, flags.content);
  view.setUint8(2, flags.ok);
  view.setUint8(3, flags.row);
  view.setBigInt64(4, epoch, true);
  view.setBigInt64(12, upTo, true);
  view.setBigInt64(20, version, true);
  view.setUint32(28, rows.length, true);
  let position = 32;
  for (const row of rows) {
    view.setUint32(position, row.length, true);
    row.forEach((byte, index) => view.setUint8(position + 4 + index, byte));
    position += 4 + row.length;
  }
  return view.buffer;
}

describe("decodeTaken", () => {
  it("reads two queued updates of 3 and 5 bytes from 48 bytes", () => {
    const buffer = envelope([[1, 2, 3], [4, 5, 6, 7, 8]], { content: 1, ok: 0, row: 1 }, -2n);
    expect(buffer.byteLength).toBe(48);
    expect(decodeTaken(buffer)).toEqual({
      content: true,
      ok: false,
      row: true,
      epoch: -2,
      upTo: 42,
      version: 1700,
      rows: [new Uint8Array([1, 2, 3]), new Uint8Array([4, 5, 6, 7, 8])],
    });
  });

  it("answers null for an absent page or an empty reply, and refuses a cut envelope", () => {
    expect(decodeTaken(new Uint8Array([0]).buffer)).toBeNull();
    expect(decodeTaken(new ArrayBuffer(0))).toBeNull();
    expect(() => decodeTaken(envelope([[1, 2, 3]]).slice(0, 37))).toThrow(RangeError);
  });
});

function update(text: string): Uint8Array {
  const doc = new Y.Doc();
  doc.getText("t").insert(0, text);
  return Y.encodeStateAsUpdate(doc);
}

function batch(rows: Uint8Array[], extra: Partial<Taken> = {}): Taken {
  return { content: true, ok: true, row: true, epoch: 5, upTo: rows.length ? 10 + rows.length : 0, version: 99, rows, ...extra };
}

function harness(takes: (Taken | null)[], inserts: UploadResult[] = []) {
  const log: string[] = [];
  const statuses: LogStatus[] = [];
  const deps: SenderDeps = {
    enabled: () => true,
    take: async (page) => {
      log.push(`take ${page}`);
      return takes.length ? takes.shift()! : batch([]);
    },
    settle: async (page, upTo, epoch) => {
      log.push(`settle ${page} ${upTo} ${epoch}`);
      return true;
    },
    pending: async () => ["P1"],
    reconcile: async (page) => {
      log.push(`reconcile ${page}`);
      return new Uint8Array([9, 9]);
    },
    insert: async (page, body) => {
      log.push(`insert ${page} ${body.length}`);
      return inserts.length ? inserts.shift()! : { ok: true, seq: 8 };
    },
    sent: (page, info) => log.push(`sent ${page} seq ${info.seq} reconciled ${info.reconciled}`),
    missing: (page) => log.push(`missing ${page}`),
    status: (status) => statuses.push(status),
    warn: (text) => log.push(`warn ${text}`),
    random: () => 0,
  };
  return { log, statuses, deps };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the cloud-log sender", () => {
  it("sends an edited page 5 s after the first edit when edits keep coming", async () => {
    const { log, deps } = harness([batch([update("a")])]);
    const sender = createSender(deps);
    for (let at = 0; at < 5000; at += 500) {
      sender.schedule("P1");
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(log[0]).toBe("take P1");
    expect(log.filter((line) => line.startsWith("insert"))).toHaveLength(1);
  });

  it("merges an ok log's rows into one upload, then settles without the epoch", async () => {
    const rows = [update("a"), update("b")];
    const { log, deps } = harness([batch(rows)]);
    const sender = createSender(deps);
    await sender.send("P1");
    expect(log).toEqual([
      "take P1",
      `insert P1 ${Y.mergeUpdates(rows).length}`,
      "sent P1 seq 8 reconciled false",
      "settle P1 12 null",
      "take P1",
    ]);
    expect(sender.stats()).toMatchObject({ uploads: 1, rows: 2, reconciles: 0 });
  });

  it("compares an unsure page with its cloud log and settles with the epoch it read", async () => {
    const { log, deps } = harness([batch([], { ok: false, epoch: 7 })]);
    const sender = createSender(deps);
    await sender.send("P1");
    expect(log).toEqual(["take P1", "reconcile P1", "insert P1 2", "sent P1 seq 8 reconciled true", "settle P1 0 7"]);
  });

  it("settles an unsure page whose comparison finds no local content, uploading nothing", async () => {
    const { log, deps } = harness([batch([], { ok: false, epoch: 7 })]);
    deps.reconcile = async () => null;
    await createSender(deps).send("P1");
    expect(log).toEqual(["take P1", "settle P1 0 7"]);
  });

  it("marks a page whose cloud log holds everything as synced without uploading, unless its row never landed", async () => {
    const { log, deps } = harness([batch([]), batch([], { row: false })]);
    const sender = createSender(deps);
    await sender.send("P1");
    await sender.send("P2");
    expect(log).toEqual(["take P1", "settle P1 0 null", "take P2"]);
    expect(sender.stats()).toMatchObject({ uploads: 0, held: 0 });
  });

  it("holds a page without a cloud row until its row lands", async () => {
    const { log, deps } = harness([batch([update("a")], { row: false }), batch([update("a")], { row: false })]);
    const sender = createSender(deps);
    await sender.send("P1");
    expect(log).toEqual(["take P1", "missing P1"]);
    sender.rowLanded("P1");
    await vi.advanceTimersByTimeAsync(0);
    expect(log.slice(2, 4)).toEqual(["take P1", expect.stringMatching(/^insert P1/)]);
  });

  it("parks a page after six missing-row refusals in a row, and a pass revives it", async () => {
    const missing: UploadResult = { ok: false, kind: "missing", message: "fk (status 409, 23503)" };
    const { log, deps } = harness(
      Array.from({ length: 7 }, () => batch([update("a")])),
      Array.from({ length: 6 }, () => missing),
    );
    const sender = createSender(deps);
    await sender.send("P1");
    await vi.advanceTimersByTimeAsync(200_000);
    expect(log.filter((line) => line === "missing P1")).toHaveLength(6);
    expect(vi.getTimerCount()).toBe(0);
    await sender.pass();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.at(-2)).toBe("settle P1 11 null");
  });

  it("stops everything after a sign-in refusal until the next pass", async () => {
    const { log, deps, statuses } = harness([batch([update("a")])], [{ ok: false, kind: "auth", message: "jwt expired (status 401)" }]);
    const sender = createSender(deps);
    await sender.send("P1");
    expect(statuses.at(-1)).toMatchObject({ phase: "error", lastError: SIGN_IN_NEEDED });
    await sender.send("P1");
    expect(log.filter((line) => line.startsWith("take"))).toHaveLength(1);
    await sender.pass();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.filter((line) => line.startsWith("take")).length).toBeGreaterThan(1);
  });

  it("settles a page deleted for good as if sent", async () => {
    const { log, deps } = harness([batch([update("a")], { ok: false, epoch: 4 })], [{ ok: false, kind: "gone", message: "document_purged" }]);
    await createSender(deps).send("P1");
    expect(log.at(-1)).toBe("settle P1 11 4");
  });

  it("does not lengthen a running write-limit wait", async () => {
    const limit: UploadResult = { ok: false, kind: "limit", message: "nuvel_write_limit" };
    const { log, deps } = harness([batch([update("a")]), batch([update("b")])], [limit, limit]);
    const waits: number[] = [];
    const sender = createSender(deps, { limitWaitMs: (attempt) => (waits.push(attempt), 15_000) });
    await sender.send("P1");
    await sender.send("P2");
    expect(waits).toEqual([0]);
    expect(log.filter((line) => line.startsWith("warn"))).toEqual(["warn [cloud-log] write limit (nuvel_write_limit); trying again in 15 s"]);
  });
});

describe("insertUpdate", () => {
  const client = (status: number, body: unknown) =>
    createClient("https://cloud.test", "key", {
      auth: { persistSession: false, autoRefreshToken: false },
      // Node 20 has no WebSocket; these tests never open the live connection.
      realtime: { transport: class {} as never },
      global: { fetch: async () => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } }) },
    });
  const refusal = (message: string, code = "P0001") => ({ message, code, details: null, hint: null });

  it("answers the new row's seq", async () => {
    expect(await insertUpdate(client(201, [{ seq: "8" }]), "01ARZ3NDEKTSV4RRFFQ69G5FAV", new Uint8Array([1]))).toEqual({ ok: true, seq: 8 });
  });

  it.each([
    [400, refusal("document_purged: x"), "gone"],
    [409, refusal("fk", "23503"), "missing"],
    [403, refusal("rls", "42501"), "missing"],
    [401, refusal("jwt expired", "PGRST301"), "auth"],
    [400, refusal("nuvel_account_full"), "full"],
    [400, refusal("nuvel_write_limit"), "limit"],
    [400, refusal("nuvel_too_large"), "refused"],
    [502, refusal("bad gateway", ""), "transient"],
    [429, refusal("slow down", ""), "transient"],
  ])("maps status %i %j to %s", async (status, body, kind) => {
    const answer = await insertUpdate(client(status, body), "01ARZ3NDEKTSV4RRFFQ69G5FAV", new Uint8Array([1]));
    expect(answer).toMatchObject({ ok: false, kind });
  });

  it("words the message with the status and code", async () => {
    const answer = await insertUpdate(client(409, refusal("fk", "23503")), "01ARZ3NDEKTSV4RRFFQ69G5FAV", new Uint8Array([1]));
    expect(answer).toEqual({ ok: false, kind: "missing", message: "fk (status 409, 23503)" });
  });
});
