/// <reference types="node" />
// The update-log calls of the shared table (src/update_log/contract.json, also run against the
// native commands) against the page's stand-in.
import { describe, expect, it } from "vitest";
import { createFakeLog } from "./updateLogFake";
import { Cursor, decodeRead, replyBytes } from "./updateLogWire";
import tableText from "../../../src/update_log/contract.json?raw";

interface Step {
  append?: { doc: string; rows: [number, string][]; first?: boolean };
  read?: string;
  fold?: { doc: string; snapshot: string; upTo: "last" | "behind" };
  expect: Record<string, unknown>;
}
interface Case {
  name: string;
  pages: Record<string, { snapshot: string | null }>;
  steps: Step[];
}

const table = JSON.parse(tableText) as { cases: Case[] };
const hex = (text: string) => Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
const toHex = (bytes: Uint8Array | null) => (bytes ? [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("") : null);

function rowsBody(rows: [number, string][]): Uint8Array {
  const parts: number[] = [];
  for (const [origin, text] of rows) {
    const bytes = hex(text);
    parts.push(origin, ...new Uint8Array(new Uint32Array([bytes.length]).buffer), ...bytes);
  }
  return Uint8Array.from(parts);
}

function foldBody(snapshot: Uint8Array): Uint8Array {
  return Uint8Array.from([...new Uint8Array(new Uint32Array([snapshot.length]).buffer), ...snapshot]);
}

describe("the update-log stand-in answers as the back end does", () => {
  it.each(table.cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const log = createFakeLog();
    for (const [id, page] of Object.entries(c.pages)) log.addPage(id, { content: page.snapshot !== null, snapshot: page.snapshot === null ? null : hex(page.snapshot), updatedAt: 1 });
    let last: ReturnType<typeof decodeRead> | null = null;
    for (const step of c.steps) {
      if (step.append) {
        const reply = new Cursor(replyBytes(await log.api.append(step.append.doc, rowsBody(step.append.rows), { source: "editor", first: step.append.first ?? false, snapshot: false })));
        const outcome = reply.u8();
        const rows = reply.u32();
        reply.i64();
        const snapshotBytes = Number(reply.i64());
        expect({ outcome, rows, snapshotBytes }).toEqual(step.expect);
      } else if (step.read) {
        last = decodeRead(replyBytes(await log.api.read(step.read, { hold: false })));
        const seen: Record<string, unknown> = { status: last.status === "content" ? 2 : last.status === "no-content" ? 1 : 0, rows: last.rows.map((row) => [row.origin === "remote" ? 1 : 0, toHex(row.bytes)]) };
        if ("snapshot" in step.expect) seen.snapshot = toHex(last.snapshot);
        expect(seen).toEqual(step.expect);
      } else if (step.fold) {
        const upTo = step.fold.upTo === "last" ? last!.rows.at(-1)!.seq : last!.foldedSeq - 1;
        const answer = await log.api
          .fold(step.fold.doc, foldBody(hex(step.fold.snapshot)), { epoch: String(last!.epoch), base: last!.foldedSeq, upTo, textVersion: 1 })
          .then((value) => ({ answer: value }), (error: unknown) => ({ error: String(error instanceof Error ? error.message : error) }));
        expect(answer).toEqual(step.expect);
      }
    }
  });
});
