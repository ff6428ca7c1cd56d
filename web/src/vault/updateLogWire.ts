// The page's coders of the update log's byte formats. The layouts are described once, at the top
// of the back end's src/update_log/wire.hpp; both sides agree byte for byte. Little-endian
// throughout. A reply shorter than its fields makes the data view throw a RangeError, which the
// client records as the failure of its operation.
import { foldForIndex } from "../search/fold";
export { replyBytes } from "../commands/call";

export type Origin = "local" | "remote";
export type Outcome = "appended" | "no-document" | "no-content";
export type ReadStatus = "no-document" | "no-content" | "content";

export const OUTCOMES: readonly Outcome[] = ["appended", "no-document", "no-content"];
export const STATUSES: readonly ReadStatus[] = ["no-document", "no-content", "content"];

export const REPLY_SIZE = 29;
const MISSING_TIME = -(2n ** 63n);

export interface AppendStats {
  rows: number;
  rowBytes: number;
  snapshotBytes: number;
  updatedAt: number;
}

export interface LoggedRow {
  seq: number;
  origin: Origin;
  bytes: Uint8Array;
}

export interface ReadRecord {
  status: ReadStatus;
  updatedAt: number;
  createdAt: number | null;
  meta: Record<string, unknown>;
  /** Microseconds as decimal text, so that it goes back into "x-nuvel-epoch" without loss. */
  epoch: string;
  foldedSeq: number;
  snapshot: Uint8Array | null;
  rows: LoggedRow[];
}

export interface AppendReply {
  outcome: Outcome;
  stats: AppendStats;
  read: ReadRecord | null;
}

export function encodeRows(updates: readonly Uint8Array[], origins: readonly Origin[]): Uint8Array {
  let size = 0;
  for (const update of updates) size += 5 + update.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  updates.forEach((update, index) => {
    out[at] = origins[index] === "remote" ? 1 : 0;
    view.setUint32(at + 1, update.length, true);
    out.set(update, at + 5);
    at += 5 + update.length;
  });
  return out;
}

/**
 * The fold body: the snapshot, and with search text its length, the text and its fold. A fold
 * left out is computed from the text; a null fold next to a text is written as empty.
 */
export function encodeFold(state: Uint8Array, text: string | null, fold?: string | null): Uint8Array {
  const encoder = new TextEncoder();
  const textBytes = text === null ? null : encoder.encode(text);
  const foldText = text === null ? "" : fold === undefined ? foldForIndex(text) : (fold ?? "");
  const foldBytes = encoder.encode(foldText);
  const size = 4 + state.length + (textBytes ? 4 + textBytes.length + foldBytes.length : 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  view.setUint32(0, state.length, true);
  out.set(state, 4);
  if (textBytes) {
    const at = 4 + state.length;
    view.setUint32(at, textBytes.length, true);
    out.set(textBytes, at + 4);
    out.set(foldBytes, at + 4 + textBytes.length);
  }
  return out;
}

/** Reads forward through a buffer; views it hands out share the buffer (no copy). */
export class Cursor {
  private readonly view: DataView;

  constructor(
    readonly bytes: Uint8Array,
    public position = 0,
  ) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  u8(): number {
    const value = this.view.getUint8(this.position);
    this.position += 1;
    return value;
  }

  u32(): number {
    const value = this.view.getUint32(this.position, true);
    this.position += 4;
    return value;
  }

  u64(): number {
    const value = this.view.getBigUint64(this.position, true);
    this.position += 8;
    return Number(value);
  }

  i64(): bigint {
    const value = this.view.getBigInt64(this.position, true);
    this.position += 8;
    return value;
  }

  /** A 4-byte length read as signed: negative (0xFFFFFFFF) is null, else that many bytes. */
  blob(): Uint8Array | null {
    const length = this.view.getInt32(this.position, true);
    this.position += 4;
    return length < 0 ? null : this.take(length);
  }

  take(length: number): Uint8Array {
    if (this.position + length > this.bytes.length) {
      throw new RangeError(`a field of ${length} bytes runs past the end of a ${this.bytes.length}-byte reply`);
    }
    const slice = this.bytes.subarray(this.position, this.position + length);
    this.position += length;
    return slice;
  }

  done(): boolean {
    return this.position >= this.bytes.length;
  }
}

export function readFrom(cursor: Cursor): ReadRecord {
  const status = STATUSES[cursor.u8()] ?? "no-document";
  const updatedAt = Number(cursor.i64());
  const created = cursor.i64();
  const metaLength = cursor.u32();
  const meta = metaLength === 0 ? {} : (JSON.parse(new TextDecoder().decode(cursor.take(metaLength))) as Record<string, unknown>);
  const epoch = cursor.i64().toString();
  const foldedSeq = Number(cursor.i64());
  const snapshot = cursor.blob();
  const count = cursor.u32();
  const rows: LoggedRow[] = [];
  for (let index = 0; index < count; index++) {
    const seq = Number(cursor.i64());
    const origin: Origin = cursor.u8() === 1 ? "remote" : "local";
    const bytes = cursor.take(cursor.u32());
    rows.push({ seq, origin, bytes });
  }
  return {
    status,
    updatedAt,
    createdAt: created === MISSING_TIME ? null : Number(created),
    meta,
    epoch,
    foldedSeq,
    snapshot,
    rows,
  };
}

export function decodeRead(bytes: Uint8Array): ReadRecord {
  return readFrom(new Cursor(bytes));
}

export function decodeReply(bytes: Uint8Array): AppendReply {
  const cursor = new Cursor(bytes);
  const outcome = OUTCOMES[cursor.u8()] ?? "no-document";
  const stats: AppendStats = {
    rows: cursor.u32(),
    rowBytes: cursor.u64(),
    snapshotBytes: cursor.u64(),
    updatedAt: Number(cursor.i64()),
  };
  return { outcome, stats, read: cursor.done() ? null : readFrom(cursor) };
}
