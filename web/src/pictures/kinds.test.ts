import { describe, expect, it } from "vitest";
import table from "./kindCases.json";
import { sniffConvertibleKind, sniffImageKind } from "./pipeline";

type Part = { hex?: string; text?: string; fill?: string; count?: number };

function bytesOf(parts: Part[]): Uint8Array {
  const chunks = parts.map((part) => {
    if (part.hex !== undefined) return Uint8Array.from(part.hex.match(/../g) ?? [], (pair) => parseInt(pair, 16));
    if (part.text !== undefined) return new TextEncoder().encode(part.text);
    return new TextEncoder().encode(part.fill!.repeat(part.count!));
  });
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

// The same table runs through the back end's recognisers.
describe("picture kinds by leading bytes", () => {
  it.each(table.cases)("$what", ({ parts, stored, convertible }) => {
    const bytes = bytesOf(parts as Part[]);
    expect(sniffImageKind(bytes)).toBe(stored);
    expect(sniffConvertibleKind(bytes)).toBe(convertible);
  });
});
