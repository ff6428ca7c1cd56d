import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { imageCache } from "./cache";
import { CLEANUP_KEY, cleanUpEvictedImages, dropEvictionCleanup, noteEvictionCleanup, removePurgedDocImages, setCleanupSurroundings } from "./cleanup";
import type { PictureRef } from "./refs";

const DATA = "/data";
const WS = "/data/workspaces/W1";
let backend: FakeBackend;
let disk: Map<string, string[]>;
let deleted: string[];
let meta: Map<string, string>;
let withContent: { id: string; workspaceId: string }[];
let stored: Record<string, PictureRef[] | "unreadable">;
let live: PictureRef[];

const ref = (relPath: string): PictureRef => ({ relPath, hash: null, localOnly: false });

beforeEach(() => {
  disk = new Map([[`${WS}/attachments/P1`, ["a.png", "b.png", ".tmp"]]]);
  deleted = [];
  meta = new Map();
  withContent = [{ id: "P2", workspaceId: "W1" }];
  stored = { P1: [ref("attachments/P1/a.png"), ref("attachments/OTHER/o.png")], P2: [ref("attachments/P1/b.png")] };
  live = [];
  backend = createFakeBackend().install();
  backend.handle("meta_get", (call) => meta.get(call.args!.key as string) ?? null);
  backend.handle("meta_set", (call) => void meta.set(call.args!.key as string, call.args!.value as string));
  backend.handle("docs_with_content", () => withContent);
  backend.handle("list_dir", (call) => {
    const names = disk.get(call.args!.path as string);
    return names ? names.filter((name) => !deleted.includes(`${call.args!.path}/${name}`)) : new FakeRefusal("no such folder");
  });
  backend.handle("path_exists", (call) => disk.has(call.args!.path as string));
  backend.handle("delete_file", (call) => void deleted.push(call.args!.path as string));
  backend.handle("remove_dir_all", () => null);
  setCleanupSurroundings({
    openWorkspaceDir: () => WS,
    pageRefs: async (id) => {
      const refs = stored[id];
      if (refs === "unreadable") throw new Error("unreadable");
      return refs ?? null;
    },
    liveRefs: () => live,
  });
});

afterEach(() => {
  backend.uninstall();
  setCleanupSurroundings(null);
});

const entries = () => (meta.get(CLEANUP_KEY) ? JSON.parse(meta.get(CLEANUP_KEY)!) : []);

describe("eviction clean-up", () => {
  it("notes the paths outside the page's folder, and removes only files no page uses", async () => {
    await noteEvictionCleanup("P1", "W1");
    expect(entries()).toEqual([{ docId: "P1", workspaceId: "W1", outside: ["attachments/OTHER/o.png"] }]);
    await cleanUpEvictedImages(DATA);
    // b.png is still used by P2; the dot file is no picture path.
    expect(deleted).toEqual([`${WS}/attachments/P1/a.png`, `${WS}/attachments/OTHER/o.png`]);
    expect(imageCache.getState().gone.has("attachments/P1/a.png")).toBe(true);
    expect(meta.get(CLEANUP_KEY)).toBe("");
  });

  it("keeps a picture an open page uses though it is not stored yet", async () => {
    live = [ref("attachments/P1/a.png")];
    await noteEvictionCleanup("P1", "W1");
    await cleanUpEvictedImages(DATA);
    expect(deleted).not.toContain(`${WS}/attachments/P1/a.png`);
  });

  it("drops the entry without deleting when the page's content came back", async () => {
    await noteEvictionCleanup("P1", "W1");
    withContent.push({ id: "P1", workspaceId: "W1" });
    await cleanUpEvictedImages(DATA);
    expect(deleted).toEqual([]);
    expect(entries()).toEqual([]);
  });

  it.each([
    ["the folder exists but cannot be listed", () => backend.handle("list_dir", () => new FakeRefusal("denied"))],
    ["a page of the workspace cannot be read", () => void (stored.P2 = "unreadable")],
  ])("keeps the entry for later when %s", async (_name, arrange) => {
    await noteEvictionCleanup("P1", "W1");
    arrange();
    await cleanUpEvictedImages(DATA);
    expect(deleted).toEqual([]);
    expect(entries()).toHaveLength(1);
  });

  it("forgets an eviction that did not happen and ignores malformed entries", async () => {
    meta.set(CLEANUP_KEY, JSON.stringify([{ docId: 1 }, { docId: "P1", workspaceId: "W1", outside: [] }]));
    await dropEvictionCleanup("P1");
    expect(meta.get(CLEANUP_KEY)).toBe("");
  });
});

describe("purge clean-up", () => {
  it("removes a purged page's unused pictures", async () => {
    await removePurgedDocImages(WS, "W1", "P1");
    expect(deleted).toEqual([`${WS}/attachments/P1/a.png`]);
  });

  it("reads no other page when the purged page holds no picture", async () => {
    let scans = 0;
    backend.handle("docs_with_content", () => (scans++, withContent));
    for (const [page, files] of [["P3", null], ["P4", []], ["P5", [".tmp"]]] as const) {
      if (files) disk.set(`${WS}/attachments/${page}`, [...files]);
      await removePurgedDocImages(WS, "W1", page);
    }
    expect(scans).toBe(0);
    expect(deleted).toEqual([]);
    await removePurgedDocImages(WS, "W1", "P1");
    expect(scans).toBe(1);
  });

  it("keeps every picture when another page's content cannot be read", async () => {
    stored.P2 = "unreadable";
    await removePurgedDocImages(WS, "W1", "P1");
    expect(deleted).toEqual([]);
  });
});
