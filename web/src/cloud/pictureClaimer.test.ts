import { afterEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import type { RefsResult } from "./cloudRefs";
import { createPictureClaimer, hashesInUpdate } from "./pictureClaimer";

const hashOf = (digit: string) => digit.repeat(64);
const PAGE = "01HPAGE000000000000000000A";

/** An update that sets picture hashes as "hash" attributes of image nodes. */
function withPictures(...hashes: string[]): Uint8Array {
  const doc = new Y.Doc();
  const fragment = doc.getXmlFragment("default");
  for (const hash of hashes) {
    const image = new Y.XmlElement("image");
    image.setAttribute("hash", hash);
    image.setAttribute("src", "attachments/x/img.png");
    fragment.push([image]);
  }
  return Y.encodeStateAsUpdate(doc);
}

afterEach(() => vi.useRealTimers());

describe("hashesInUpdate", () => {
  it("finds each picture hash once and nothing else", () => {
    const doc = new Y.Doc();
    doc.getText("t").insert(0, "no pictures here");
    expect(hashesInUpdate(Y.encodeStateAsUpdate(doc))).toEqual([]);
    expect(hashesInUpdate(new Uint8Array())).toEqual([]);
    // The marker bytes without a decodable update.
    expect(hashesInUpdate(new TextEncoder().encode("hash hash"))).toEqual([]);
    expect(hashesInUpdate(withPictures(hashOf("a"), "not-a-hash", hashOf("a"), hashOf("b")))).toEqual([hashOf("a"), hashOf("b")]);
  });
});

describe("the picture claimer", () => {
  const make = (answers: RefsResult[], user: { id: string | null } = { id: "u1" }) => {
    const claims: string[][] = [];
    const warnings: string[] = [];
    const claimer = createPictureClaimer({
      claim: async (_doc, hashes) => {
        claims.push([...hashes]);
        return answers.shift() ?? { ok: true };
      },
      user: () => user.id,
      warn: (text) => warnings.push(text),
      random: () => 0,
    });
    return { claimer, claims, warnings, user };
  };

  it("claims each hash once per user and page, and again for another user", async () => {
    const { claimer, claims, user } = make([]);
    claimer.sent(PAGE, withPictures(hashOf("a")));
    await vi.waitFor(() => expect(claims).toEqual([[hashOf("a")]]));
    claimer.sent(PAGE, withPictures(hashOf("a"), hashOf("b")));
    await vi.waitFor(() => expect(claims).toEqual([[hashOf("a")], [hashOf("b")]]));
    user.id = "u2";
    claimer.sent(PAGE, withPictures(hashOf("a")));
    await vi.waitFor(() => expect(claims).toHaveLength(3));
    user.id = null;
    claimer.sent(PAGE, withPictures(hashOf("c")));
    await Promise.resolve();
    expect(claims).toHaveLength(3);
  });

  it("retries passing failures with a growing wait, drops at the eighth, and drops refusals at once", async () => {
    vi.useFakeTimers();
    const failing = Array.from({ length: 8 }, () => ({ ok: false as const, status: 503, message: "busy" }));
    const { claimer, claims, warnings } = make(failing);
    claimer.sent(PAGE, withPictures(hashOf("a")));
    await vi.advanceTimersByTimeAsync(0);
    expect(claims).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(claims).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(claims).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000 + 16_000 + 32_000 + 60_000);
    expect(claims).toHaveLength(8);
    expect(warnings).toEqual([`[cloud-log] picture refs for ${PAGE} left to the index: busy`]);

    const refused = make([{ ok: false, status: 400, message: "bad hash" }]);
    refused.claimer.sent(PAGE, withPictures(hashOf("b")));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(refused.claims).toHaveLength(1);
    expect(refused.warnings).toEqual([`[cloud-log] picture refs for ${PAGE} skipped: bad hash`]);
    // Dropped, not claimed: a later upload of the same hash tries again.
    refused.claimer.sent(PAGE, withPictures(hashOf("b")));
    await vi.advanceTimersByTimeAsync(0);
    expect(refused.claims).toHaveLength(2);
  });

  it("forgets everything on reset, waiting retries included", async () => {
    vi.useFakeTimers();
    const { claimer, claims } = make([{ ok: false, status: 503, message: "busy" }]);
    claimer.sent(PAGE, withPictures(hashOf("a")));
    await vi.advanceTimersByTimeAsync(0);
    claimer.reset();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(claims).toHaveLength(1);
    claimer.sent(PAGE, withPictures(hashOf("a")));
    await vi.advanceTimersByTimeAsync(0);
    expect(claims).toHaveLength(2);
  });
});
