import { describe, expect, it } from "vitest";
import { MIB, isOverSyncLimit, markedPages, tooLargeImportSentence, tooLargeInsertToast, tooLargePictures, tooLargePopoverLine, unseenPictures } from "./syncLimit";

describe("sync limit", () => {
  it.each([
    [25 * MIB, "png", false],
    [25 * MIB + 1, "png", true],
    [25 * MIB + 1, "JPG", true],
    [100 * MIB, "svg", false],
    [100 * MIB, "SVG", false],
  ])("%d bytes of %s over: %s", (bytes, ext, over) => {
    expect(isOverSyncLimit(bytes, ext)).toBe(over);
  });

  it.each([
    [[], null],
    [[25.5 * MIB], "This picture is 26 MB, so it stays on this computer. Pictures sync up to 25 MB."],
    [[30 * MIB, 40 * MIB], "2 pictures are over 25 MB, so they stay on this computer."],
  ])("insert toast for %j", (sizes, text) => {
    expect(tooLargeInsertToast(sizes)).toBe(text);
  });

  it("words import sentences and popover lines by count", () => {
    expect(tooLargeImportSentence(0)).toBeNull();
    expect(tooLargeImportSentence(1)).toBe("1 picture is over 25 MB, so it stays on this computer.");
    expect(tooLargeImportSentence(3)).toBe("3 pictures are over 25 MB, so they stay on this computer.");
    expect(tooLargePopoverLine(1)).toMatch(/^1 picture is only on this computer — it’s over/);
    expect(tooLargePopoverLine(0)).toMatch(/^0 pictures are only on this computer — they’re over/);
  });
});

describe("too-large listing", () => {
  const refs = new Map([
    ["bb", [{ docId: "d2", workspaceId: "w2" }, { docId: "d1", workspaceId: "w2" }, { docId: "d9", workspaceId: "w1" }, { docId: "d1", workspaceId: "w2" }]],
    ["aa", [{ docId: "d3", workspaceId: "w1" }, { docId: "d4", workspaceId: "hidden" }]],
  ]);
  const entries = tooLargePictures(new Set(["bb", "aa", "cc"]), refs, (id) => id !== "hidden");

  it("groups by hash then workspace, sorted, skipping filtered workspaces and unreferenced hashes", () => {
    expect(entries).toEqual([
      { hash: "aa", workspaceId: "w1", docIds: ["d3"] },
      { hash: "bb", workspaceId: "w1", docIds: ["d9"] },
      { hash: "bb", workspaceId: "w2", docIds: ["d1", "d2"] },
    ]);
  });

  it("splits entries into unseen ones and the pages of seen ones", () => {
    const seen = new Set(["w2:bb"]);
    expect(unseenPictures(entries, seen).map((e) => e.hash + e.workspaceId)).toEqual(["aaw1", "bbw1"]);
    expect([...markedPages(entries, seen)]).toEqual(["d1", "d2"]);
  });
});
