// The outbox envelope of `cloud_outbox_take` and the row-landed event.
//
// Envelope (little-endian): present u8 (0 = no page row, and then the reply is this one byte),
// content u8, ok u8, row u8, epoch i64 @4, upTo i64 @12, version i64 @20, count u32 @28, then
// count times a u32 length and that many bytes of one queued Yjs update, in outbox order.
import { cloudOutboxTake } from "../commands/cloud";

export interface Taken {
  content: boolean;
  ok: boolean;
  row: boolean;
  epoch: number;
  upTo: number;
  version: number;
  rows: Uint8Array[];
}

export function decodeTaken(buffer: ArrayBuffer): Taken | null {
  const bytes = new Uint8Array(buffer);
  if (bytes.length === 0 || bytes[0] === 0) return null;
  if (bytes.length < 32) throw new RangeError(`an outbox envelope of ${bytes.length} bytes is shorter than its 32-byte head`);
  const view = new DataView(buffer);
  const count = view.getUint32(28, true);
  const rows: Uint8Array[] = [];
  let position = 32;
  for (let index = 0; index < count; index++) {
    if (position + 4 > bytes.length) throw new RangeError("an outbox envelope cut inside a row length");
    const length = view.getUint32(position, true);
    position += 4;
    if (position + length > bytes.length) throw new RangeError("an outbox envelope cut inside a row");
    rows.push(bytes.slice(position, position + length));
    position += length;
  }
  return {
    content: bytes[1] === 1,
    ok: bytes[2] === 1,
    row: bytes[3] === 1,
    epoch: Number(view.getBigInt64(4, true)),
    upTo: Number(view.getBigInt64(12, true)),
    version: Number(view.getBigInt64(20, true)),
    rows,
  };
}

export async function takeOutbox(page: string): Promise<Taken | null> {
  const bytes = await cloudOutboxTake(page, null);
  return decodeTaken(bytes.slice().buffer);
}

const rowLandedListeners = new Set<(page: string) => void>();

export function onRowLanded(listener: (page: string) => void): () => void {
  rowLandedListeners.add(listener);
  return () => rowLandedListeners.delete(listener);
}

export function rowLanded(page: string): void {
  for (const listener of [...rowLandedListeners]) listener(page);
}
