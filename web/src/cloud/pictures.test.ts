import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScopedAttachmentRow } from "../commands/records";
import type { Access } from "./access";
import { useCloudFull, usePlanWaiting, resetPlanForTests } from "./plan";
import * as queue from "./pictures";
import { ulidToUuid } from "../vault/cloudIds";

const USER = "user-1";
const OWNER = "owner-9";
const WS = "01HWS00000000000000000000A";
const DIR = `/data/workspaces/${WS}`;
const PAGE_A = "01HPAGE000000000000000000A";
const PAGE_B = "01HPAGE000000000000000000B";
const SHARED = "01HPAGE000000000000000000S";
const VIEWED = "01HPAGE000000000000000000V";
const hashOf = (n: number) => String(n).repeat(64).slice(0, 64);
const PNG = (size = 16) => {
  const bytes = new Uint8Array(size);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return bytes;
};
const TIFF = new Uint8Array([0x49, 0x49, 0x2a, 0x00, 1, 2, 3, 4]);
const SVG = new TextEncoder().encode("<svg xmlns='http://www.w3.org/2000/svg'></svg>");

interface Upload {
  name: string;
  contentType: string;
  replace: boolean;
}

interface Fake {
  on: boolean;
  rows: (ScopedAttachmentRow & { uploaded?: boolean })[];
  files: Map<string, Uint8Array>;
  uploads: Upload[];
  claims: string[];
  forgotten: string[];
  tooLarge: string[];
  converted: string[];
  access: Record<string, Access>;
  cloudObjects: { name: string; size: number }[];
  refuse: (upload: Upload) => { message: string; statusCode?: string } | null;
}

let fake: Fake;

const row = (page: string, file: string, hash: string): ScopedAttachmentRow => ({ relPath: `attachments/${page}/${file}`, hash, workspaceId: WS, tooLarge: false });
const put = (page: string, file: string, hash: string, bytes: Uint8Array) => {
  const r = row(page, file, hash);
  fake.rows.push(r);
  fake.files.set(`${DIR}/${r.relPath}`, bytes);
  return r;
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  resetPlanForTests();
  fake = { on: true, rows: [], files: new Map(), uploads: [], claims: [], forgotten: [], tooLarge: [], converted: [], access: {}, cloudObjects: [], refuse: () => null };
  queue.setImageQueueSurroundings({
    syncEnabled: () => fake.on,
    paused: () => false,
    userId: () => USER,
    openWorkspaceId: () => WS,
    dataDir: async () => "/data/",
    workspaceGone: () => false,
    heldFromCloud: () => false,
    access: (page) => fake.access[page] ?? null,
    ownerOf: () => OWNER,
    listRows: async () => fake.rows.filter((r) => !r.uploaded && !fake.tooLarge.includes(r.hash)).map((r) => ({ ...r, tooLarge: fake.tooLarge.includes(r.hash) })),
    uploadedHashes: async () => fake.rows.filter((r) => r.uploaded).map((r) => r.hash),
    record: async (relPath, hash) => void (fake.rows.some((r) => r.relPath === relPath) || fake.rows.push({ relPath, hash, workspaceId: WS, tooLarge: false })),
    markUploaded: async (relPath) => void fake.rows.filter((r) => r.relPath === relPath).forEach((r) => (r.uploaded = true)),
    markTooLarge: async (hash) => void fake.tooLarge.push(hash),
    forget: async (relPath) => {
      fake.forgotten.push(relPath);
      fake.rows = fake.rows.filter((r) => r.relPath !== relPath);
    },
    pathExists: async (path) => path === DIR || fake.files.has(path),
    readBytes: async (path) => fake.files.get(path)!,
    isRealImage: async (bytes) => bytes !== undefined && bytes[0] !== 0,
    convertStoredPicture: async (_dir, relPath) => void fake.converted.push(relPath),
    listObjects: async (_folder, offset, limit) => ({ data: fake.cloudObjects.slice(offset, offset + limit), error: null }),
    upload: async (name, _bytes, contentType, replace) => {
      const upload = { name, contentType, replace };
      const refused = fake.refuse(upload);
      if (!refused) fake.uploads.push(upload);
      return { error: refused };
    },
    claimRef: async (page, hash) => {
      fake.claims.push(`${page}:${hash}`);
      return { ok: true };
    },
    random: () => 0,
    now: () => 1_000_000,
  });
});

afterEach(() => {
  queue.resetImageSync();
  queue.setImageQueueSurroundings(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const run = async () => {
  await queue.flushImages();
  await vi.advanceTimersByTimeAsync(0);
};

describe("names and answers", () => {
  it.each([
    ["attachments/p/img-1.PNG", "png", "image/png"],
    ["attachments/p/a.jpeg", "jpeg", "image/jpeg"],
    ["attachments/p/a.jpg", "jpg", "image/jpeg"],
    ["attachments/p/a.svg", "svg", "image/svg+xml"],
    ["attachments/p/a.tiff", "tiff", "application/octet-stream"],
  ])("%s", (path, ext, mime) => {
    expect(queue.extOfPath(path)).toBe(ext);
    expect(queue.mimeFromExt(ext)).toBe(mime);
    expect(queue.objectName("u", "abc", path)).toBe(`u/abc.${ext}`);
  });

  it.each([
    ["The resource already exists", undefined, true],
    ["Duplicate key", 400, true],
    ["whatever", 409, true],
    ["Bad request", 400, false],
  ])("already there: %s / %s", (message, status, expected) => expect(queue.alreadyThere(message, status)).toBe(expected));
});

describe("with the cloud off", () => {
  it("records nothing, uploads nothing and reports off", async () => {
    fake.on = false;
    const recorded = vi.fn(async () => {});
    queue.setImageQueueSurroundings({ syncEnabled: () => false, record: recorded, listRows: async () => [row(PAGE_A, "a.png", hashOf(1))] });
    queue.queueImageUpload("attachments/x/a.png", hashOf(1));
    await queue.recordTooLargePicture("attachments/x/b.png", hashOf(2));
    await queue.syncActiveVaultImages();
    await vi.advanceTimersByTimeAsync(5000);
    expect(recorded).not.toHaveBeenCalled();
    expect(queue.useImageSync.getState().phase).toBe("off");
  });
});

describe("a pass", () => {
  it("uploads a picture used on two own pages once, and records both references", async () => {
    const a = put(PAGE_A, "a.png", hashOf(1), PNG());
    const b = put(PAGE_B, "b.png", hashOf(1), PNG());
    await run();
    expect(fake.uploads).toEqual([{ name: `${USER}/${hashOf(1)}.png`, contentType: "image/png", replace: true }]);
    expect(fake.claims).toEqual([`${ulidToUuid(PAGE_A)}:${hashOf(1)}`, `${ulidToUuid(PAGE_B)}:${hashOf(1)}`]);
    expect(fake.rows.every((r) => r.uploaded)).toBe(true);
    expect([a.relPath, b.relPath]).toHaveLength(2);
    expect(queue.useImageSync.getState()).toMatchObject({ phase: "synced", pending: 0 });
  });

  it("does not upload what the cloud folder already holds", async () => {
    put(PAGE_A, "a.png", hashOf(1), PNG());
    fake.cloudObjects = [{ name: `${hashOf(1)}.png`, size: 10 }];
    await run();
    expect(fake.uploads).toEqual([]);
    expect(fake.rows[0]!.uploaded).toBe(true);
  });

  it.each([
    ["one byte over the limit", "a.png", 26_214_401, false],
    ["exactly the limit", "a.png", 26_214_400, true],
    ["an svg of any size", "a.svg", 26_214_401, true],
  ])("%s", async (_name, file, size, uploads) => {
    const bytes = file.endsWith(".svg") ? new Uint8Array(size).fill(32) : PNG(size);
    if (file.endsWith(".svg")) bytes.set(SVG);
    put(PAGE_A, file, hashOf(3), bytes);
    await run();
    expect(fake.uploads.length).toBe(uploads ? 1 : 0);
    expect(fake.tooLarge).toEqual(uploads ? [] : [hashOf(3)]);
  });

  it("puts an edited shared page's picture into the owner's folder without replacing, and takes 'already exists' as success", async () => {
    fake.access[SHARED] = "edit";
    put(SHARED, "s.jpg", hashOf(4), new Uint8Array([0xff, 0xd8, 0xff, 0]));
    fake.refuse = () => ({ message: "The resource already exists", statusCode: "409" });
    await run();
    expect(fake.rows[0]!.uploaded).toBe(true);
    expect(fake.claims).toEqual([`${ulidToUuid(SHARED)}:${hashOf(4)}`]);
  });

  it("never uploads the pictures of a page shared for viewing", async () => {
    fake.access[VIEWED] = "view";
    put(VIEWED, "v.png", hashOf(5), PNG());
    await run();
    expect(fake.uploads).toEqual([]);
    expect(fake.rows[0]!.uploaded).toBeUndefined();
  });

  it.each([
    ["bytes that are no picture", () => put(PAGE_A, "a.png", hashOf(6), new Uint8Array([0, 1, 2]))],
    ["a file that is gone", () => fake.rows.push(row(PAGE_A, "gone.png", hashOf(6)))],
    ["a path that is no picture", () => put(PAGE_A, "notes.pdf", hashOf(6), PNG())],
  ])("drops the row of %s", async (_name, add) => {
    add();
    await run();
    expect(fake.forgotten).toHaveLength(1);
    expect(fake.uploads).toEqual([]);
  });

  it("converts a TIFF instead of uploading it", async () => {
    const r = put(PAGE_A, "scan.png", hashOf(7), TIFF);
    await run();
    expect(fake.converted).toEqual([r.relPath]);
    expect(fake.uploads).toEqual([]);
  });

  it("defers rows whose workspace folder is not on this computer", async () => {
    fake.rows.push({ ...row(PAGE_A, "a.png", hashOf(1)), workspaceId: "01HWS00000000000000000000Z" });
    await run();
    expect(queue.useImageSync.getState()).toMatchObject({ phase: "deferred", pending: 0 });
  });
});

describe("failures", () => {
  it("waits out the write limit: about 15 s, then 30 s, and a wake leaves that wait alone", async () => {
    put(PAGE_A, "a.png", hashOf(1), PNG());
    fake.refuse = () => ({ message: "nuvel_write_limit: slow down", statusCode: "400" });
    await run();
    expect(queue.imageQueueState()).toMatchObject({ backoffMs: 15_000, limitTries: 1, limitWaiting: true });
    expect(queue.useImageSync.getState().phase).toBe("syncing");
    queue.wakeImages();
    await vi.advanceTimersByTimeAsync(14_000);
    expect(fake.uploads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(queue.imageQueueState()).toMatchObject({ backoffMs: 30_000, limitTries: 2 });
    fake.refuse = () => null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fake.uploads).toHaveLength(1);
    expect(queue.imageQueueState()).toMatchObject({ backoffMs: 0, limitTries: 0 });
  });

  it("backs off on network failures and comes back at once on a wake", async () => {
    put(PAGE_A, "a.png", hashOf(1), PNG());
    fake.refuse = () => ({ message: "bad gateway", statusCode: "502" });
    await run();
    expect(queue.useImageSync.getState()).toMatchObject({ phase: "offline", lastError: "bad gateway" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(queue.imageQueueState().backoffMs).toBe(2000);
    fake.refuse = () => null;
    queue.wakeImages();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.uploads).toHaveLength(1);
    expect(queue.useImageSync.getState().phase).toBe("synced");
  });

  it("stops on an authorisation failure and schedules nothing", async () => {
    put(PAGE_A, "a.png", hashOf(1), PNG());
    fake.refuse = () => ({ message: "Unauthorized", statusCode: "401" });
    await run();
    expect(queue.useImageSync.getState()).toMatchObject({ phase: "error", lastError: "Unauthorized" });
    expect(queue.imageQueueState().scheduled).toBe(false);
  });

  it("with the account full, holds the user's own pictures for the rest of the pass but lets shared ones go", async () => {
    fake.access[SHARED] = "edit";
    put(PAGE_A, "a.png", hashOf(1), PNG());
    put(PAGE_B, "b.png", hashOf(2), PNG());
    put(SHARED, "s.png", hashOf(3), PNG());
    // Named refusals count as refusals even without a status.
    fake.refuse = (upload) => (upload.name.startsWith(USER) ? { message: "nuvel_account_full" } : null);
    await run();
    expect(fake.uploads.map((u) => u.name)).toEqual([`${OWNER}/${hashOf(3)}.png`]);
    expect(queue.imageQueueState().fullPaths).toHaveLength(2);
    expect(useCloudFull.getState().held.pictures).toBe(2);
    fake.refuse = () => null;
    queue.retryHeldPictures();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.uploads).toHaveLength(3);
    expect(useCloudFull.getState().held.pictures).toBe(0);
  });

  it("keeps plan-refused pictures until the figures show room, smallest first", async () => {
    put(PAGE_A, "big.png", hashOf(1), PNG(3000));
    put(PAGE_B, "small.png", hashOf(2), PNG(1000));
    fake.refuse = () => ({ message: "nuvel_picture_limit", statusCode: "400" });
    await run();
    expect(usePlanWaiting.getState().waiting.pictures).toBe(2);
    fake.refuse = () => null;
    const usage = { workspaces: 1, docs: 1, docsInTrash: 0, pictureBytes: 0, maxWorkspaces: 1, maxDocs: 10, maxPictureBytes: 2000, docsByWorkspace: [] };
    queue.retryPlanHeldPictures(usage, 1_000_000);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.uploads).toEqual([]);
    queue.retryPlanHeldPictures(usage, 1_000_000 + 16_000);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.uploads.map((u) => u.name)).toEqual([`${USER}/${hashOf(2)}.png`]);
    expect(usePlanWaiting.getState().waiting.pictures).toBe(1);
  });
});

describe("enumerating a data folder", () => {
  it("gives rows to pictures that have none, once per folder and run", async () => {
    const pageRefs = vi.fn(async (page: string) =>
      page === PAGE_A
        ? [
            { relPath: `attachments/${PAGE_A}/known.png`, hash: hashOf(1), localOnly: false },
            { relPath: `attachments/${PAGE_A}/nohash.png`, hash: null, localOnly: false },
          ]
        : [{ relPath: `attachments/${PAGE_B}/other.png`, hash: hashOf(2), localOnly: false }],
    );
    const sweep = vi.fn(async () => 0);
    queue.setImageQueueSurroundings({
      ...fakeKeep(),
      openPages: () => [PAGE_A],
      workspaceIds: () => [WS, "01HWS00000000000000000000B"],
      listPageIds: async () => [PAGE_B],
      pageRefs,
      trackedPaths: async () => [`attachments/${PAGE_A}/known.png`],
      tooLargeHashes: async () => [],
      hashFile: async () => hashOf(9),
      sweepStoredPictures: sweep,
    });
    await queue.syncActiveVaultImages();
    await queue.syncActiveVaultImages();
    expect(pageRefs).toHaveBeenCalledTimes(2);
    expect(fake.rows.map((r) => [r.relPath.split("/")[2], r.hash])).toEqual([
      ["nohash.png", hashOf(9)],
      ["other.png", hashOf(2)],
    ]);
    expect(sweep).toHaveBeenCalledTimes(1);
    expect((sweep.mock.calls[0] as unknown as [{ hash: string }[]])[0].map((item) => item.hash)).toEqual([hashOf(1), hashOf(2)]);
  });
});

/** The surroundings set in `beforeEach`, kept when a test adds its own. */
function fakeKeep(): Partial<queue.ImageQueueSurroundings> {
  return {
    syncEnabled: () => fake.on,
    userId: () => USER,
    openWorkspaceId: () => WS,
    dataDir: async () => "/data/",
    workspaceGone: () => false,
    heldFromCloud: () => false,
    access: () => null,
    record: async (relPath, hash) => void fake.rows.push({ relPath, hash, workspaceId: WS, tooLarge: false }),
    listRows: async () => [],
    pathExists: async () => true,
  };
}
