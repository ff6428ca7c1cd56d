// Byte fixtures shared with the back end's own coder tests (src/update_log/wire_test.cpp).
import { describe, expect, it } from "vitest";
import { Cursor, decodeRead, decodeReply, encodeFold, encodeRows, replyBytes } from "./updateLogWire";
import { foldForIndex } from "../search/fold";

const hex = (bytes: Uint8Array) => [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
const unhex = (text: string) => Uint8Array.from((text.replaceAll(" ", "").match(/../g) ?? []).map((pair) => parseInt(pair, 16)));
const utf8 = (text: string) => hex(new TextEncoder().encode(text));

describe("update-log coders", () => {
  it("encodes rows byte for byte as the back end reads them", () => {
    const body = encodeRows([unhex("aa"), unhex("bbcc"), new Uint8Array(0)], ["local", "remote", "local"]);
    expect(hex(body)).toBe("0001000000aa" + "0102000000bbcc" + "0000000000");
    expect(body.buffer.byteLength).toBe(body.length);
    expect(encodeRows([], []).length).toBe(0);
  });

  it("encodes the fold body with and without search text", () => {
    const snapshot = Uint8Array.of(1, 2, 3);
    expect(hex(encodeFold(snapshot, null))).toBe("03000000010203");
    expect(hex(encodeFold(snapshot, "Héllo", "hello"))).toBe("03000000010203" + "06000000" + utf8("Héllo") + utf8("hello"));
    // An empty text still carries its length and counts as search text.
    expect(hex(encodeFold(new Uint8Array(0), "", ""))).toBe("00000000" + "00000000");
    // A fold left out is the index fold of the text; a null fold is written as empty.
    expect(hex(encodeFold(snapshot, "Café Noir"))).toBe("03000000010203" + "0a000000" + utf8("Café Noir") + utf8(foldForIndex("Café Noir")));
    expect(hex(encodeFold(snapshot, "A", null))).toBe("03000000010203" + "01000000" + utf8("A"));
  });

  it("decodes the append reply, with and without a read record after byte 29", () => {
    const short = decodeReply(unhex("00" + "03000000" + "2c01000000000000" + "0201000000000000" + "feffffffffffffff"));
    expect(short).toEqual({ outcome: "appended", stats: { rows: 3, rowBytes: 300, snapshotBytes: 0x102, updatedAt: -2 }, read: null });
    expect(decodeReply(unhex("01" + "0".repeat(56)))).toEqual({
      outcome: "no-document",
      stats: { rows: 0, rowBytes: 0, snapshotBytes: 0, updatedAt: 0 },
      read: null,
    });
    expect(decodeReply(unhex("02" + "0".repeat(56))).outcome).toBe("no-content");
    expect(decodeReply(unhex("07" + "0".repeat(56))).outcome).toBe("no-document");

    const meta = `{"parentId":null,"title":"T","icon":null,"iconSymbol":null,"order":3.0}`;
    const record = "02" + "0201000000000000" + "0000000000000080" + "47000000" + utf8(meta) + "0500000000000000" + "0700000000000000" + "01000000aa" + "01000000" + "0900000000000000" + "01" + "02000000bbcc";
    const long = decodeReply(unhex("00" + "01000000" + "0200000000000000" + "0100000000000000" + "0201000000000000" + record));
    expect(long.read).toMatchObject({ status: "content", updatedAt: 258, epoch: "5" });
    expect(long.read?.rows.map((row) => [row.seq, row.origin, hex(row.bytes)])).toEqual([[9, "remote", "bbcc"]]);
  });

  it("decodes the read record fixtures of the back end", () => {
    const meta = `{"parentId":null,"title":"T","icon":null,"iconSymbol":null,"order":3.0}`;
    const read = decodeRead(
      unhex("02" + "0201000000000000" + "0000000000000080" + "47000000" + utf8(meta) + "0500000000000000" + "0700000000000000" + "01000000aa" + "01000000" + "0900000000000000" + "01" + "02000000bbcc"),
    );
    expect(read).toMatchObject({
      status: "content",
      updatedAt: 258,
      createdAt: null,
      meta: { parentId: null, title: "T", icon: null, iconSymbol: null, order: 3 },
      epoch: "5",
      foldedSeq: 7,
    });
    expect(hex(read.snapshot!)).toBe("aa");

    const emptyMeta = `{"parentId":null,"title":"","icon":null,"iconSymbol":null,"order":0.0}`;
    const none = decodeRead(unhex("00" + "0".repeat(16) + "0000000000000080" + "46000000" + utf8(emptyMeta) + "0".repeat(32) + "ffffffff" + "00000000"));
    expect(none).toMatchObject({ status: "no-document", snapshot: null, rows: [], epoch: "0", meta: { title: "" } });

    // Length 0 is an empty snapshot, not a missing one; a meta of length 0 reads as {}.
    const empty = decodeRead(unhex("01" + "0100000000000000" + "0100000000000000" + "00000000" + "0".repeat(32) + "00000000" + "00000000"));
    expect(empty).toMatchObject({ status: "no-content", createdAt: 1, meta: {}, rows: [] });
    expect(empty.snapshot).toEqual(new Uint8Array(0));
  });

  it("keeps a microsecond epoch beyond the safe integers exact as text", () => {
    const epoch = 9007199254740993n; // 2^53 + 1
    const bytes = new Uint8Array(8);
    new DataView(bytes.buffer).setBigInt64(0, epoch, true);
    const read = decodeRead(unhex("02" + "0".repeat(32) + "00000000" + hex(bytes) + "0".repeat(16) + "ffffffff" + "00000000"));
    expect(read.epoch).toBe("9007199254740993");
  });

  it("throws a range error for a reply shorter than its fields", () => {
    expect(() => decodeReply(unhex("00010000"))).toThrow(RangeError);
    expect(() => decodeRead(unhex("02" + "0".repeat(32) + "00000000" + "0".repeat(32) + "05000000aa"))).toThrow(RangeError);
  });

  it("reads blobs as views into the buffer, with 0xFFFFFFFF as none", () => {
    const buffer = unhex("02000000abcd ffffffff");
    const cursor = new Cursor(buffer);
    const blob = cursor.blob()!;
    expect(blob.buffer).toBe(buffer.buffer);
    expect(hex(blob)).toBe("abcd");
    expect(cursor.blob()).toBeNull();
    expect(cursor.done()).toBe(true);
  });

  it.each([
    [[1, 2, 255], "0102ff"],
    [new Uint8Array([7]).buffer, "07"],
    [new Uint8Array([0, 9, 8]).subarray(1), "0908"],
  ])("takes a byte reply in any of its forms (%#)", (reply, expected) => {
    expect(hex(replyBytes(reply))).toBe(expected);
  });

  it.each([
    [[1, 256], "a byte reply holding 256 at 1"],
    [[0, 1.5], "a byte reply holding 1.5 at 1"],
    [["a"], 'a byte reply holding "a" at 0'],
    [{ bytes: [] }, "a reply that is not bytes"],
  ])("refuses a reply that is not bytes (%#)", (reply, message) => {
    expect(() => replyBytes(reply)).toThrow(message);
  });
});
