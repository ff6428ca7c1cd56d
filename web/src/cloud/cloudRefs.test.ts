import { afterEach, describe, expect, it } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { setSupabaseForTests } from "./client";
import { claimImageRefs, docIdFromAttachmentPath, imageHashes, setDocumentImageRefs, setVersionImageRefs } from "./cloudRefs";

function fakeService(answer: () => unknown) {
  const sent: unknown[][] = [];
  const client = {
    rpc: async (...args: unknown[]) => (sent.push(["rpc", ...args]), answer()),
    from: (table: string) => ({ upsert: async (...args: unknown[]) => (sent.push(["upsert", table, ...args]), answer()) }),
  };
  setSupabaseForTests(client as unknown as SupabaseClient);
  return sent;
}

afterEach(() => setSupabaseForTests(null));

describe("cloud picture references", () => {
  it("sends page and version lists and claims with the conflict target", async () => {
    const sent = fakeService(() => ({ error: null, status: 200 }));
    expect(await setDocumentImageRefs("d", ["h1"])).toEqual({ ok: true });
    await setDocumentImageRefs("d", [], "2026-01-01T00:00:00Z");
    await setVersionImageRefs("v", ["h2"]);
    await claimImageRefs("d", ["h1", "h2"]);
    expect(sent).toEqual([
      ["rpc", "set_document_image_refs", { doc: "d", hashes: ["h1"] }],
      ["rpc", "set_document_image_refs", { doc: "d", hashes: [], indexed_at: "2026-01-01T00:00:00Z" }],
      ["rpc", "set_document_version_image_refs", { ver: "v", hashes: ["h2"] }],
      ["upsert", "document_image_refs", [{ document_id: "d", hash: "h1" }, { document_id: "d", hash: "h2" }], { onConflict: "document_id,hash", ignoreDuplicates: true }],
    ]);
  });

  it("sends nothing for an empty claim and turns refusals and throws into results", async () => {
    const sent = fakeService(() => ({ error: { message: "denied" }, status: 403 }));
    expect(await claimImageRefs("d", [])).toEqual({ ok: true });
    expect(sent).toEqual([]);
    expect(await setVersionImageRefs("v", [])).toEqual({ ok: false, status: 403, message: "denied" });
    fakeService(() => {
      throw new Error("offline");
    });
    expect(await claimImageRefs("d", ["h"])).toEqual({ ok: false, message: "offline" });
  });

  it("reads hashes and page ids", () => {
    expect(imageHashes([{ hash: "a" }, { hash: null }, { hash: "" }])).toEqual({ hashes: ["a"], complete: false });
    expect(imageHashes([{ hash: "a" }])).toEqual({ hashes: ["a"], complete: true });
    expect(docIdFromAttachmentPath("attachments/P1/x.png")).toBe("P1");
    expect(docIdFromAttachmentPath("files/P1/x.png")).toBeNull();
    expect(docIdFromAttachmentPath("attachments//x.png")).toBeNull();
  });
});
