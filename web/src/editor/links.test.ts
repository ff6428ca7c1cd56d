import { describe, expect, it } from "vitest";
import { docIdFromPath, normalizeHref, pageLink, parseDocLink, sharedHref, WEB_APP_ORIGIN } from "./links";

const ID = "01HZX3K8V6Q9W2M4N5P7R8S9TA";

describe("normalizeHref", () => {
  it.each([
    ["  ", ""],
    ["example.com/a", "https://example.com/a"],
    ["HTTP://x.org", "HTTP://x.org"],
    ["https://x.org", "https://x.org"],
    [`nuvel://doc/${ID}`, `nuvel://doc/${ID}`],
    ["MailTo:a@b.c", "MailTo:a@b.c"],
    ["tel:+123", "tel:+123"],
    ["/local/path", "/local/path"],
    ["#anchor", "#anchor"],
    ["  javascript:alert(1) ", "https://javascript:alert(1)"],
  ])("%j → %j", (input, expected) => expect(normalizeHref(input)).toBe(expected));
});

describe("parseDocLink", () => {
  it.each([
    [`nuvel://doc/${ID}`, { docId: ID, blockId: null }],
    [`nuvel://doc/${ID}#`, { docId: ID, blockId: null }],
    [`nuvel://doc/${ID}#blk1`, { docId: ID, blockId: "blk1" }],
    ["nuvel://doc/not-an-id", null],
    ["nuvel://doc/", null],
    [`${WEB_APP_ORIGIN}/doc/${ID}`, { docId: ID, blockId: null }],
    [`${WEB_APP_ORIGIN}/doc/${ID.toLowerCase()}`, { docId: ID, blockId: null }],
    [`${WEB_APP_ORIGIN}/doc/My%20title-${ID}#a%20b`, { docId: ID, blockId: "a b" }],
    [`${WEB_APP_ORIGIN}/doc/titlex${ID}`, null],
    [`${WEB_APP_ORIGIN}/doc/${ID.slice(1)}`, null],
    [`${WEB_APP_ORIGIN}/doc/${ID.slice(0, 25)}I`, null],
    [`https://elsewhere.example/doc/${ID}`, null],
    [`${WEB_APP_ORIGIN}/other/${ID}`, null],
    ["not a url", null],
  ])("%s", (address, expected) => expect(parseDocLink(address)).toEqual(expected));

  it("accepts the caller's second origin", () => {
    expect(parseDocLink(`http://localhost:5173/doc/${ID}`, "http://localhost:5173")).toEqual({ docId: ID, blockId: null });
    expect(parseDocLink(`http://localhost:5173/doc/${ID}`)).toBeNull();
  });
});

describe("page addresses", () => {
  it("writes and shares page addresses", () => {
    expect(pageLink(ID)).toBe(`${WEB_APP_ORIGIN}/doc/${ID}`);
    expect(pageLink(ID, "a b")).toBe(`${WEB_APP_ORIGIN}/doc/${ID}#a%20b`);
    expect(sharedHref(`nuvel://doc/${ID}#b1`)).toBe(`${WEB_APP_ORIGIN}/doc/${ID}#b1`);
    expect(sharedHref("nuvel://doc/abc")).toBe("nuvel://doc/abc");
    expect(sharedHref("https://x.org")).toBe("https://x.org");
    // Round trip: a shared address parses back to the same page and block.
    expect(parseDocLink(pageLink(ID, "b#2"))).toEqual({ docId: ID, blockId: "b#2" });
  });

  it.each([
    [`/doc/${ID}`, ID],
    [`/doc/a-${ID}/`, ID],
    ["/doc/", null],
    [`/docs/${ID}`, null],
    ["/doc/%E0%A4%A", null],
  ])("docIdFromPath %s", (path, expected) => expect(docIdFromPath(path)).toBe(expected));
});
