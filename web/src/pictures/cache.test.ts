import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { isPicturePath } from "./attrs";
import { bringImageBytes, dropImageRequests, dropWaitingOutside, imageCache, requestImageBytes, retryAllImageRequests, setPictureCloud, setRequestSurroundings } from "./cache";

const HASH = "c".repeat(64);
const DIR = "/data/workspaces/W1";
let backend: FakeBackend;
let files: Set<string>;
let gates: (() => void)[];
let held: boolean;

beforeEach(() => {
  files = new Set();
  gates = [];
  held = false;
  backend = createFakeBackend().install();
  backend.handle("path_exists", async (call) => {
    if (held) await new Promise<void>((resolve) => gates.push(resolve));
    return files.has(call.args!.path as string);
  });
  backend.handle("attachment_paths_for_hash", () => ["attachments/OTHER/a.png"]);
  backend.handle("copy_file", (call) => void files.add(call.args!.to as string));
  backend.handle("attachment_record", () => null);
  backend.handle("attachment_mark_uploaded", () => null);
  backend.handle("write_attachment_bytes", () => HASH);
});

afterEach(() => {
  dropImageRequests(null);
  backend.uninstall();
  setPictureCloud(null);
  setRequestSurroundings(null);
});

const job = (relPath: string, extra = {}) => ({ workspaceDir: DIR, relPath, hash: HASH, uid: "u1", ...extra });
const commands = () => backend.calls.map((call) => call.command);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("picture paths", () => {
  it.each([
    ["attachments/doc/img.png", true],
    ["attachments/doc/../x", false],
    ["attachments/doc/.hidden", false],
    ["files/doc/a.png", false],
    ["attachments/doc/sub/a.png", false],
  ])("%s: %s", (path, ok) => {
    expect(isPicturePath(path)).toBe(ok);
  });
});

describe("bringImageBytes", () => {
  it("answers present without the cloud, copies from a file of the same hash, and refuses non-picture paths", async () => {
    files.add(`${DIR}/attachments/P1/a.png`);
    expect(await bringImageBytes(job("attachments/P1/a.png"))).toEqual({ kind: "present" });
    files.add(`${DIR}/attachments/OTHER/a.png`);
    expect(await bringImageBytes(job("attachments/P2/a.png"))).toEqual({ kind: "copied", from: `${DIR}/attachments/OTHER/a.png` });
    expect(commands()).toContain("attachment_record");
    expect(await bringImageBytes(job("../../etc/passwd"))).toMatchObject({ kind: "failed", reason: "permanent", message: "not a picture path" });
  });

  it.each([
    ["no hash", { hash: null }, { reason: "no-hash" }],
    ["signed out", { uid: null }, { reason: "signed-out" }],
    ["local only", { localOnly: true }, { reason: "transient" }],
  ])("fails with %s", async (_name, extra, expected) => {
    backend.handle("attachment_paths_for_hash", () => []);
    expect(await bringImageBytes(job("attachments/P1/a.png", extra))).toMatchObject({ kind: "failed", ...expected });
  });

  it("downloads by hash and extension, seals and records it; a 404 is a permanent miss", async () => {
    backend.handle("attachment_paths_for_hash", () => []);
    const asked: string[] = [];
    setPictureCloud({ enabled: () => true, download: async (_bucket, name) => (asked.push(name), { data: new Uint8Array([1]), error: null }) });
    expect(await bringImageBytes(job("attachments/P1/a.PNG"))).toEqual({ kind: "fetched" });
    expect(asked).toEqual([`u1/${HASH}.png`]);
    expect(commands()).toEqual(expect.arrayContaining(["write_attachment_bytes", "attachment_record", "attachment_mark_uploaded"]));
    setPictureCloud({ enabled: () => true, download: async () => ({ data: null, error: { message: "Object not found", status: 400 } }) });
    expect(await bringImageBytes(job("attachments/P1/b.png"))).toMatchObject({ kind: "failed", reason: "permanent", missing: true });
  });

  it("runs four near brings at once and no background bring until the near lane is empty", async () => {
    held = true;
    const near = [1, 2, 3, 4, 5].map((n) => bringImageBytes(job(`attachments/P1/n${n}.png`, { hash: null }), "near"));
    const background = [1, 2, 3].map((n) => bringImageBytes(job(`attachments/P1/b${n}.png`, { hash: null }), "background"));
    await settle();
    expect(gates.length).toBe(4);
    held = false;
    gates.splice(0).forEach((open) => open());
    await Promise.all(near);
    await Promise.all(background);
    const started = backend.calls.filter((c) => c.command === "path_exists").map((c) => (c.args!.path as string).split("/").pop());
    expect(started.slice(0, 5).sort()).toEqual(["n1.png", "n2.png", "n3.png", "n4.png", "n5.png"]);
  });

  it("resolves the waiting tasks of other folders when another workspace opens", async () => {
    held = true;
    [1, 2, 3, 4].forEach((n) => void bringImageBytes(job(`attachments/P1/n${n}.png`), "near"));
    const waitingOne = bringImageBytes(job("attachments/P1/w.png"), "near");
    await settle();
    dropWaitingOutside("/data/workspaces/W2");
    expect(await waitingOne).toMatchObject({ kind: "failed", message: "its workspace is no longer open" });
    held = false;
    gates.splice(0).forEach((open) => open());
  });
});

describe("requestImageBytes", () => {
  it("marks a present picture ready the first time and unavailable the second", async () => {
    setRequestSurroundings({ workspaceDir: () => DIR });
    files.add(`${DIR}/attachments/P1/a.png`);
    const handle = requestImageBytes("attachments/P1/a.png", HASH);
    await settle();
    await settle();
    expect(imageCache.getState().ready.get("attachments/P1/a.png")).toBeGreaterThan(0);
    expect(imageCache.getState().unavailable.has("attachments/P1/a.png")).toBe(false);
    // A second view asking again finds it on disk once more: the file is there but does not show.
    const again = requestImageBytes("attachments/P1/a.png", HASH);
    await settle();
    await settle();
    expect(imageCache.getState().unavailable.has("attachments/P1/a.png")).toBe(true);
    // Retrying everything starts the count afresh.
    retryAllImageRequests();
    await settle();
    await settle();
    expect(imageCache.getState().unavailable.has("attachments/P1/a.png")).toBe(false);
    again.release();
    handle.release();
  });

  it("marks a signed-out miss unavailable and schedules no retry", async () => {
    setRequestSurroundings({ workspaceDir: () => DIR, uid: () => null });
    backend.handle("attachment_paths_for_hash", () => []);
    const handle = requestImageBytes("attachments/P1/gone.png", HASH);
    await settle();
    await settle();
    expect(imageCache.getState().unavailable.has("attachments/P1/gone.png")).toBe(true);
    const before = backend.calls.length;
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(backend.calls.length).toBe(before);
    handle.release();
  });
});
