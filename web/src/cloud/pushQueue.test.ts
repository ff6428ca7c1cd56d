import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const stored = vi.hoisted(() => new Map<string, { state: Uint8Array; updatedAt: number; createdAt: number | null; meta: Record<string, unknown> }>());
vi.mock("../vault/updateLog", () => ({
  loadYDocVersioned: async (id: string) => stored.get(id) ?? null,
  onLocalLanded: () => () => {},
}));

const { makeWorld, endWorld, page, ids, WS, WS_CLOUD } = await import("./testSetup");
const queue = await import("./pushQueue");
const { ulidToUuid } = await import("../vault/cloudIds");
const { usePlanWaiting, resetPlanForTests } = await import("./plan");
type World = ReturnType<typeof makeWorld>;

let world: World;
const A = ids(1);
const B = ids(2);
const C = ids(3);
const withContent = (id: string, meta: Record<string, unknown>) =>
  stored.set(id, { state: new Uint8Array([0, 0]), updatedAt: 5, createdAt: 1_700_000_000_000, meta });
const docWrites = () => world.cloud.of("documents").filter((call) => call.op !== "select");
const idOf = (call: { row?: unknown; filters: unknown[][] }) =>
  ((call.row as { id?: string }).id ?? call.filters.find(([name]) => name === "eq")?.[2]) as string;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  world = makeWorld();
  queue.resetPushQueueForTests({ random: () => 0 });
  resetPlanForTests();
  stored.clear();
});
afterEach(() => {
  queue.resetPushQueueForTests();
  endWorld(world);
  vi.restoreAllMocks();
});

describe("queuing and ordering", () => {
  it("coalesces renames within the debounce into one row with the last title", async () => {
    for (const title of ["One", "Two", "Three"]) {
      world.pages = [page(A, { title })];
      withContent(A, { parentId: null, title, icon: null, iconSymbol: null, order: 1 });
      await queue.queueDoc(A, WS);
      await vi.advanceTimersByTimeAsync(200);
    }
    await vi.advanceTimersByTimeAsync(900);
    const writes = docWrites();
    expect(writes).toHaveLength(1);
    expect(writes[0]!.row).toMatchObject({ id: ulidToUuid(A), title: "Three", workspace_id: WS_CLOUD, deleted_at: null });
    expect(queue.useSync.getState()).toMatchObject({ phase: "synced", pending: 0 });
  });

  it("writes a parent before its child even when the child was queued first", async () => {
    world.pages = [page(B, { parentId: A }), page(A)];
    await queue.queueDoc(B, WS);
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(docWrites().map(idOf)).toEqual([ulidToUuid(A), ulidToUuid(B)]);
  });

  it("never inserts a page without local content: it only updates the cloud's row", async () => {
    world.pages = [page(A)];
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(docWrites()[0]).toMatchObject({ op: "update", filters: expect.arrayContaining([["eq", "id", ulidToUuid(A)]]) });
  });

  it("topoOrder puts a cycle's members after the ordered ones in queue order", () => {
    const entry = (parentId: string | null) => ({ op: "upsert" as const, wsId: WS, wsName: "", parentId, title: "", icon: null, iconSymbol: null, order: 0 });
    const order = queue.topoOrder([[A, entry(B)], [B, entry(A)], [C, entry(null)]]).map(([id]) => id);
    expect(order).toEqual([C, A, B]);
  });
});

describe("failures", () => {
  it("a permanent failure of a parent blocks its children until the parent is queued again", async () => {
    world.pages = [page(A), page(B, { parentId: A })];
    world.cloud.answer = (call) => (call.op === "update" && idOf(call) === ulidToUuid(A) ? { error: { message: "bad row" }, status: 400 } : { data: null });
    await queue.queueDoc(A, WS);
    await queue.queueDoc(B, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(docWrites().map(idOf)).toEqual([ulidToUuid(A)]);
    expect(queue.useSync.getState()).toMatchObject({ phase: "error", lastError: "bad row", pending: 2 });
    world.cloud.answer = () => ({ data: null });
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(docWrites().map(idOf).slice(1)).toEqual([ulidToUuid(A), ulidToUuid(B)]);
  });

  it("a network failure backs off 1 s, 2 s, 4 s and new edits do not bring the pass forward", async () => {
    world.pages = [page(A)];
    world.cloud.answer = (call) => (call.table === "documents" ? { error: { message: "fetch failed" }, status: 0 } : {});
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(800);
    expect(queue.useSync.getState().phase).toBe("offline");
    expect(docWrites()).toHaveLength(1);
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(999);
    expect(docWrites()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(docWrites()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(docWrites()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(docWrites()).toHaveLength(3);
    queue.wakeDocs();
    await vi.advanceTimersByTimeAsync(0);
    expect(docWrites()).toHaveLength(4);
  });

  it("a write-limit refusal keeps the phase syncing and waits 15 s, then 30 s", async () => {
    world.pages = [page(A)];
    world.cloud.answer = (call) => (call.table === "documents" ? { error: { message: "nuvel_write_limit: slow down" }, status: 429 } : {});
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(800);
    expect(queue.useSync.getState().phase).toBe("syncing");
    expect(queue.pushQueueState()).toMatchObject({ backoffMs: 15_000, limitWaiting: true });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(docWrites()).toHaveLength(2);
    expect(queue.pushQueueState().backoffMs).toBe(30_000);
  });

  it("a page deleted for good is dropped locally while its sibling is still written", async () => {
    world.pages = [page(A), page(B)];
    world.cloud.answer = (call) => (idOf(call) === ulidToUuid(A) ? { error: { message: "document_purged: gone" }, status: 409 } : { data: null });
    await queue.queueDoc(A, WS);
    await queue.queueDoc(B, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(world.dropped).toEqual([A]);
    expect(docWrites().map(idOf)).toEqual([ulidToUuid(A), ulidToUuid(B)]);
    expect(queue.hasPendingPush(A)).toBe(false);
  });

  it("a foreign-key failure is retried with back-off and held as failed at the fifth in a row", async () => {
    world.pages = [page(A)];
    world.cloud.answer = (call) => (call.table === "documents" ? { error: { message: "fk", code: "23503" }, status: 409 } : {});
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(800 + 1000 + 2000 + 4000 + 8000);
    expect(docWrites()).toHaveLength(5);
    expect(queue.pushQueueState().failed).toEqual([A]);
  });

  it("pages held by the plan count as waiting, and the phase is synced rather than queued", async () => {
    world.pages = [page(A)];
    world.cloud.answer = (call) => (call.table === "documents" ? { error: { message: "nuvel_doc_limit: full" }, status: 403 } : {});
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(queue.useSync.getState().phase).toBe("synced");
    expect(usePlanWaiting.getState().waiting.docs).toBe(1);
  });
});

describe("deletes and seeding", () => {
  it("a trashed page is written with its deletion time only; restoring writes deleted_at null", async () => {
    withContent(A, { parentId: null, title: "T", icon: null, iconSymbol: null, order: 1 });
    world.pages = [page(A)];
    queue.queueDeleted([A], WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(Object.keys(docWrites()[0]!.row as object)).toEqual(["deleted_at"]);
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(docWrites()[1]!.row).toMatchObject({ deleted_at: null, title: "T" });
  });

  it("does nothing at all when signed out", async () => {
    const { signIn } = await import("./testSetup");
    signIn(false);
    world.pages = [page(A)];
    await queue.queueDoc(A, WS);
    await queue.syncActiveWorkspace();
    await vi.advanceTimersByTimeAsync(2000);
    expect(world.cloud.calls).toEqual([]);
    expect(world.backend.calls).toEqual([]);
  });

  it("seeding never writes this computer's details over the cloud's row unless they changed here", async () => {
    // A: content not yet sent, details untouched here. B: renamed here, not yet confirmed.
    withContent(A, { parentId: null, title: "Stale", icon: null, iconSymbol: null, order: 1 });
    withContent(B, { parentId: null, title: "Renamed", icon: null, iconSymbol: null, order: 2 });
    world.pages = [page(A, { title: "Stale" }), page(B, { title: "Renamed" }), page(C)];
    world.backend.handle("ydoc_list_unsynced", () => [A, B, C]);
    world.backend.handle("docs_trash_owed", () => [{ id: B, owed: "meta", parentId: null, title: "Renamed", icon: null, iconSymbol: null, order: 2 }]);
    await queue.syncActiveWorkspace();
    await vi.advanceTimersByTimeAsync(900);
    const writes = docWrites();
    // A's row is made only when the cloud lacks it; C has no content here, so nothing is written for it.
    expect(writes.map((call) => [idOf(call), call.op, call.options])).toEqual([
      [ulidToUuid(A), "upsert", { ignoreDuplicates: true }],
      [ulidToUuid(B), "upsert", undefined],
    ]);
    const confirmed = world.backend.calls.filter((call) => call.command === "docs_trash_pushed").map((call) => call.args?.id);
    expect(confirmed).toEqual([B]);
    expect(queue.useSync.getState()).toMatchObject({ phase: "synced", pending: 0 });
  });

  it("a row asked for by the content sender only makes the row; a rename queued meanwhile writes its details", async () => {
    withContent(A, { parentId: null, title: "Mine", icon: null, iconSymbol: null, order: 1 });
    world.pages = [page(A, { title: "Mine" })];
    await queue.queueDocById(A);
    await vi.advanceTimersByTimeAsync(900);
    await queue.queueDocById(A);
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect(docWrites().map((call) => call.options)).toEqual([{ ignoreDuplicates: true }, undefined]);
  });

  it("sends details with when they were made here, and takes the cloud's when it kept later ones", async () => {
    const applied: Record<string, unknown>[] = [];
    world.backend.handle("docs_upsert_cloud_meta", (call) => {
      applied.push(call.args!);
      return true;
    });
    world.backend.handle("purge_outbox_pending", () => []);
    withContent(A, { parentId: null, title: "Older here", icon: null, iconSymbol: null, order: 1 });
    world.pages = [page(A, { title: "Older here" })];
    const madeAt = Date.now();
    await queue.queueDoc(A, WS);
    const later = madeAt + 1_500;
    world.cloud.answer = (call) =>
      call.table === "documents" && call.op !== "select"
        ? { data: [{ id: ulidToUuid(A), workspace_id: ulidToUuid(WS), parent_id: null, title: "Later elsewhere", icon: null, icon_symbol: null, order: 1, deleted_at: null, created_at: null, updated_at: new Date(later).toISOString(), content_updated_at: null, purged_at: null, details_at: later }] }
        : { data: [] };
    await vi.advanceTimersByTimeAsync(900);
    expect((docWrites()[0]!.row as { details_at?: number }).details_at).toBe(madeAt);
    // The live-row module loads on first use, which a busy machine may take a while over.
    await vi.waitFor(() => expect(applied).toHaveLength(1), { timeout: 15000, interval: 20 });
    expect(applied[0]).toMatchObject({ id: A, title: "Later elsewhere" });

    // The clock has seen the cloud's time: the next change here is stamped after it, whatever this clock says.
    world.cloud.answer = () => ({ data: [] });
    await queue.queueDoc(A, WS);
    await vi.advanceTimersByTimeAsync(900);
    expect((docWrites()[1]!.row as { details_at?: number }).details_at).toBeGreaterThan(later);
  });

  it("seeds unsynced pages and the trash debt of the open workspace", async () => {
    world.pages = [page(A), page(B)];
    world.backend.handle("ydoc_list_unsynced", () => [A]);
    world.backend.handle("docs_trash_owed", () => [{ id: C, owed: "trash", parentId: null, title: "", icon: null, iconSymbol: null, order: 0 }]);
    await queue.syncActiveWorkspace();
    expect(queue.peekQueued(A)?.op).toBe("upsert");
    expect(queue.peekQueued(B)).toBeUndefined();
    expect(queue.peekQueued(C)?.op).toBe("delete");
    expect(queue.queuedByWorkspace()).toEqual([{ wsId: WS, wsName: "Home", count: 2 }]);
  });
});
