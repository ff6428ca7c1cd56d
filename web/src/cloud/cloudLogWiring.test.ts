import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useShares } from "./access";
import { endWorld, makeWorld, type World } from "./testSetup";
import { installSharingPort } from "./sharingPort";
import { initCloudLog, takeShared } from "./cloudLog";
import { retryHeld, setHeld, useCloudFull } from "./plan";
import { myStorageUsage } from "./storageUsage";
import { syncEnabled } from "./client";
import { setMarkdownNeighbours } from "../markdown/neighbours";

// Sharing, above the engine, as a fake behind its port.
const actions = { sharedRefused: vi.fn(async () => {}), dropViewChange: vi.fn(async () => {}), settleView: vi.fn(async () => {}), ownerSharesSignedIn: vi.fn(async () => {}) };

const PAGE = "01HPAGE000000000000000000A";

/** The `cloud_outbox_take` envelope: head flags, then the rows. */
function envelope(fields: { content: boolean; ok: boolean; rows: number }): Uint8Array {
  const rows = Array.from({ length: fields.rows }, () => new Uint8Array([0, 0]));
  const bytes = new Uint8Array(32 + rows.reduce((sum, row) => sum + 4 + row.length, 0));
  const view = new DataView(bytes.buffer);
  bytes.set([1, fields.content ? 1 : 0, fields.ok ? 1 : 0, 1]);
  view.setUint32(28, rows.length, true);
  let at = 32;
  for (const row of rows) {
    view.setUint32(at, row.length, true);
    bytes.set(row, at + 4);
    at += 4 + row.length;
  }
  return bytes;
}

let world: World;
let batch: Uint8Array;

beforeEach(() => {
  batch = envelope({ content: true, ok: true, rows: 1 });
  world = makeWorld({ cloud_outbox_take: () => batch, cloud_outbox_pending: () => [], cloud_outbox_stats: () => ({}) });
  actions.dropViewChange.mockClear();
  actions.settleView.mockClear();
  installSharingPort(actions);
});

afterEach(() => {
  useShares.setState({ spaceOfDoc: new Map(), roleOfDoc: new Map() });
  endWorld(world);
});

/** "none": the page's space is known but no role in it is. */
const share = (role: "view" | "edit" | "none") =>
  useShares.setState({ spaceOfDoc: new Map([[PAGE, "space"]]), roleOfDoc: role === "none" ? new Map() : new Map([[PAGE, role]]) });
const takes = () => world.backend.calls.filter((call) => call.command === "cloud_outbox_take").length;

describe("takeShared", () => {
  it("hands own and editable pages over, and never a view-only or lost page", async () => {
    expect((await takeShared(PAGE))?.rows).toHaveLength(1);
    share("edit");
    expect((await takeShared(PAGE))?.rows).toHaveLength(1);
    share("none");
    expect(await takeShared(PAGE)).toBeNull();
    expect(takes()).toBe(2);
    expect(actions.dropViewChange).not.toHaveBeenCalled();
  });

  it.each([
    ["rows waiting", { content: true, ok: true, rows: 2 }, "drop"],
    ["an unsure log with content", { content: true, ok: false, rows: 0 }, "drop"],
    ["nothing owed", { content: true, ok: true, rows: 0 }, "settle"],
    ["no content", { content: false, ok: false, rows: 0 }, "settle"],
  ] as const)("drops or settles a view-only page with %s", async (_name, fields, expected) => {
    share("view");
    batch = envelope(fields);
    expect(await takeShared(PAGE)).toBeNull();
    expect(actions.dropViewChange).toHaveBeenCalledTimes(expected === "drop" ? 1 : 0);
    expect(actions.settleView).toHaveBeenCalledTimes(expected === "settle" ? 1 : 0);
  });
});

describe("initCloudLog", () => {
  it("retries the log when the account is no longer full, and reads the storage record when it fills", async () => {
    world.cloud.answer = (call) =>
      call.rpc === "my_storage_usage"
        ? { data: [{ document_bytes: 1, version_bytes: 2, object_bytes: 3, total_bytes: 6, quota_bytes: 6, unlimited: false }] }
        : { data: [] };
    setMarkdownNeighbours({ syncEnabled, myStorageUsage });
    // The reader loads the import module on demand; loading it here keeps the waits short.
    await import("../markdown/importDoc");
    initCloudLog();
    await vi.waitFor(() => expect(world.backend.calls.some((call) => call.command === "cloud_outbox_pending")).toBe(true));
    const pendingCalls = () => world.backend.calls.filter((call) => call.command === "cloud_outbox_pending").length;
    const before = pendingCalls();

    setHeld("log", 1);
    await vi.waitFor(() => expect(useCloudFull.getState().usage?.totalBytes).toBe(6));
    retryHeld();
    await vi.waitFor(() => expect(pendingCalls()).toBe(before + 1));
    setHeld("log", 0);
    setMarkdownNeighbours(null);
  });
});
