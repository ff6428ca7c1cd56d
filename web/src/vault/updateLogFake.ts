// An in-memory stand-in of the back end's page log for tests: the same byte formats and the same
// guards (a fold lands only on the read it was made from), without a store.
import type { FakeBackend } from "../shell/fakeBackend";
import type { UpdateLogApi } from "./updateLogClient";
import { Cursor, REPLY_SIZE, type Origin } from "./updateLogWire";

export interface FakeRow {
  seq: number;
  origin: Origin;
  bytes: Uint8Array;
  source: string;
}

export interface FakePage {
  content: boolean;
  snapshot: Uint8Array | null;
  rows: FakeRow[];
  epoch: bigint;
  foldedSeq: number;
  updatedAt: number;
  title: string;
}

export interface FakeLog {
  api: UpdateLogApi;
  pages: Map<string, FakePage>;
  calls: { command: string; docId: string; detail?: unknown }[];
  checks: [string, string, string, string][];
  failures: [string, string, string][];
  repairs: [string, string, number][];
  /** Makes the next append of a page fail with this error. */
  failAppends: (docId: string, count: number, error?: string) => void;
  /** Answers appended but keeps nothing (a log that loses a batch). */
  loseNextAppend: (docId: string) => void;
  /** Overrides the figures of the next append replies. */
  statsOverride: { rows: number; rowBytes: number; snapshotBytes: number } | null;
  addPage(docId: string, page?: Partial<FakePage>): FakePage;
}

class Writer {
  bytes: number[] = [];
  u8(value: number) {
    this.bytes.push(value & 0xff);
  }
  u32(value: number) {
    const view = new DataView(new ArrayBuffer(4));
    view.setUint32(0, value, true);
    this.bytes.push(...new Uint8Array(view.buffer));
  }
  i64(value: bigint | number) {
    const view = new DataView(new ArrayBuffer(8));
    view.setBigInt64(0, BigInt(value), true);
    this.bytes.push(...new Uint8Array(view.buffer));
  }
  blob(value: Uint8Array | null) {
    if (value === null) return this.u32(0xffffffff);
    this.u32(value.length);
    this.bytes.push(...value);
  }
  done() {
    return Uint8Array.from(this.bytes);
  }
}

function writeRead(out: Writer, page: FakePage | undefined): void {
  const status = !page ? 0 : page.content ? 2 : 1;
  out.u8(status);
  out.i64(page?.updatedAt ?? 0);
  out.i64(-(2n ** 63n));
  const meta = new TextEncoder().encode(JSON.stringify({ parentId: null, title: page?.title ?? "", icon: null, iconSymbol: null, order: 0 }));
  out.blob(meta);
  out.i64(page?.epoch ?? 0n);
  out.i64(page?.foldedSeq ?? 0);
  out.blob(page?.content ? page.snapshot : null);
  const rows = page?.content ? page.rows : [];
  out.u32(rows.length);
  for (const row of rows) {
    out.i64(row.seq);
    out.u8(row.origin === "remote" ? 1 : 0);
    out.blob(row.bytes);
  }
}

function decodeRows(body: Uint8Array): { origin: Origin; bytes: Uint8Array }[] {
  const cursor = new Cursor(body);
  const rows: { origin: Origin; bytes: Uint8Array }[] = [];
  while (!cursor.done()) {
    const origin = cursor.u8() === 1 ? "remote" : "local";
    rows.push({ origin, bytes: cursor.take(cursor.u32()).slice() });
  }
  return rows;
}

export function createFakeLog(): FakeLog {
  const pages = new Map<string, FakePage>();
  const failing = new Map<string, { count: number; error: string }>();
  const losing = new Set<string>();
  let nextSeq = 1;
  const log: FakeLog = {
    pages,
    calls: [],
    checks: [],
    failures: [],
    repairs: [],
    statsOverride: null,
    failAppends(docId, count, error = "disk I/O error") {
      failing.set(docId, { count, error });
    },
    loseNextAppend(docId) {
      losing.add(docId);
    },
    addPage(docId, page = {}) {
      const created: FakePage = { content: true, snapshot: null, rows: [], epoch: 1_700_000_000_000_000n, foldedSeq: 0, updatedAt: 1, title: "T", ...page };
      pages.set(docId, created);
      return created;
    },
    api: {
      async append(docId, body, { source, first, snapshot }) {
        log.calls.push({ command: "append", docId, detail: { rows: decodeRows(body), source, first, snapshot } });
        const failure = failing.get(docId);
        if (failure && failure.count > 0) {
          failure.count--;
          throw failure.error;
        }
        const rows = decodeRows(body);
        const page = pages.get(docId);
        const out = new Writer();
        // As the back end: no page is ever made here, and a page without content takes only a
        // first single row, which becomes its snapshot.
        const seed = !!page && !page.content && first && rows.length === 1;
        const outcome = !page ? 1 : !page.content && !seed ? 2 : 0;
        if (page && outcome === 0) {
          if (losing.has(docId)) losing.delete(docId);
          else if (seed) {
            page.content = true;
            page.snapshot = rows[0]!.bytes;
          } else for (const row of rows) page.rows.push({ seq: nextSeq++, origin: row.origin, bytes: row.bytes, source });
          if (rows.length > 0) page.updatedAt++;
        }
        const figures = log.statsOverride ?? {
          rows: page?.rows.length ?? 0,
          rowBytes: page?.rows.reduce((sum, row) => sum + row.bytes.length, 0) ?? 0,
          snapshotBytes: page?.snapshot?.length ?? 0,
        };
        out.u8(outcome);
        out.u32(figures.rows);
        out.i64(figures.rowBytes);
        out.i64(figures.snapshotBytes);
        out.i64(page ? page.updatedAt : 0);
        if (outcome === 0 && snapshot) writeRead(out, page);
        const reply = out.done();
        if (reply.length < REPLY_SIZE) throw new Error("a short fake reply");
        return reply;
      },
      async read(docId, { hold }) {
        log.calls.push({ command: "read", docId, detail: { hold } });
        const out = new Writer();
        writeRead(out, pages.get(docId));
        return out.done();
      },
      async fold(docId, body, { epoch, base, upTo, textVersion }) {
        const cursor = new Cursor(body);
        const state = cursor.blob()!.slice();
        const text = cursor.done() ? null : new TextDecoder().decode(cursor.blob()!);
        log.calls.push({ command: "fold", docId, detail: { epoch, base, upTo, textVersion, text } });
        const page = pages.get(docId);
        if (!page || !page.content || page.epoch.toString() !== epoch || page.foldedSeq !== base) return false;
        if (upTo < page.foldedSeq) throw new Error("update_log: a fold must not go backwards");
        page.snapshot = state;
        page.rows = page.rows.filter((row) => row.seq > upTo);
        page.foldedSeq = upTo;
        return true;
      },
      async docsWithRows() {
        return [...pages.entries()].filter(([, page]) => page.rows.length > 0).map(([id]) => id).sort();
      },
      async release(docId) {
        log.calls.push({ command: "release", docId });
        return null;
      },
      async recordCheck(docId, moment, verdict, detail) {
        log.checks.push([docId, moment, verdict, detail]);
        return null;
      },
      async recordFailure(docId, what, reason) {
        log.failures.push([docId, what, reason]);
        return null;
      },
      async recordRepair(docId, moment, bytes) {
        log.repairs.push([docId, moment, bytes]);
        return null;
      },
    },
  };
  return log;
}

/** Answers the page log's commands of a fake back end from the stand-in, headers as the binding sends them. */
export function serveFakeLog(backend: FakeBackend, fake: FakeLog): FakeBackend {
  const header = (headers: Record<string, string>, name: string) => headers[name]!;
  return backend
    .handle("update_log_append", (call) =>
      fake.api.append(header(call.headers, "x-nuvel-doc"), call.body!, {
        source: header(call.headers, "x-nuvel-source"),
        first: call.headers["x-nuvel-first"] === "1",
        snapshot: call.headers["x-nuvel-snapshot"] === "1",
      }),
    )
    .handle("ydoc_read", (call) => fake.api.read(header(call.headers, "x-nuvel-doc"), { hold: call.headers["x-nuvel-hold"] === "1" }))
    .handle("update_log_fold", (call) =>
      fake.api.fold(header(call.headers, "x-nuvel-doc"), call.body!, {
        epoch: header(call.headers, "x-nuvel-epoch"),
        base: Number(header(call.headers, "x-nuvel-base")),
        upTo: Number(header(call.headers, "x-nuvel-up-to")),
        textVersion: Number(header(call.headers, "x-nuvel-text-v")),
      }),
    )
    .handle("update_log_docs_with_rows", () => fake.api.docsWithRows());
}
