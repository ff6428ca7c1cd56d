import { describe, expect, it } from "vitest";
import { ulid } from "ulid";
import { ulidToUuid, uuidToUlid } from "./cloudIds";

describe("ids between store and cloud", () => {
  it("round-trips generated ids and reads lower case as upper case", () => {
    for (let index = 0; index < 20; index++) {
      const id = ulid();
      expect(uuidToUlid(ulidToUuid(id))).toBe(id);
      expect(ulidToUuid(id.toLowerCase())).toBe(ulidToUuid(id));
    }
  });

  it("maps all zeros to all zeros", () => {
    expect(ulidToUuid("0".repeat(26))).toBe("00000000-0000-0000-0000-000000000000");
    expect(uuidToUlid("00000000-0000-0000-0000-000000000000")).toBe("0".repeat(26));
  });

  it("knows one fixed pair", () => {
    expect(ulidToUuid("7ZZZZZZZZZZZZZZZZZZZZZZZZZ")).toBe("ffffffff-ffff-ffff-ffff-ffffffffffff");
    expect(uuidToUlid("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")).toBe("7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  });

  it.each(["I", "l", "O", "u"])("refuses %s as a bad character", (char) => {
    expect(() => ulidToUuid(`${char}${"0".repeat(25)}`)).toThrow(`bad ULID char: ${char.toUpperCase()}`);
  });

  it("drops the top bits of a first character above 7", () => {
    const id = `8${"0".repeat(25)}`;
    expect(ulidToUuid(id)).toBe("00000000-0000-0000-0000-000000000000");
    expect(uuidToUlid(ulidToUuid(id))).not.toBe(id);
  });

  it("names the input of a wrong length", () => {
    expect(() => ulidToUuid("0".repeat(25))).toThrow(`not a ULID: ${"0".repeat(25)}`);
    expect(() => ulidToUuid("0".repeat(27))).toThrow("not a ULID");
    expect(() => uuidToUlid("f".repeat(31))).toThrow(`not a UUID: ${"f".repeat(31)}`);
  });
});
