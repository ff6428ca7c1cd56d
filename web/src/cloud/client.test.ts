import { afterEach, describe, expect, it, vi } from "vitest";
import {
  hydrateLastSynced,
  pausableFetch,
  registerWake,
  replyLimitMs,
  resetClientStateForTests,
  setSyncPaused,
  stampLastSynced,
  timedFetch,
  useLastSynced,
  wakeWaitingTracks,
} from "./client";
import { makeCloudConfig } from "./config";
import { createFakeBackend } from "../shell/fakeBackend";

const BASE = "https://project.example";
const ok = vi.fn(async () => new Response("{}"));

afterEach(() => {
  resetClientStateForTests();
  ok.mockClear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("cloud configuration", () => {
  const settings = { url: BASE, key: "sb_publishable_x", mode: "production" as const };
  it.each([
    ["no identity global", null, { configured: true, mismatch: false, url: BASE }],
    ["the matching identity", "release", { configured: true, mismatch: false, url: BASE }],
    ["the other app's identity", "test", { configured: false, mismatch: true, url: "https://cloud-off.invalid" }],
  ] as const)("%s", (_name, found, expected) => {
    expect(makeCloudConfig(settings, found)).toMatchObject(expected);
  });

  it("stays off without a key or an address", () => {
    expect(makeCloudConfig({ ...settings, key: "" }, null).configured).toBe(false);
    expect(makeCloudConfig({ ...settings, url: "" }, null).configured).toBe(false);
  });
});

describe("the sync pause", () => {
  it.each([
    [`${BASE}/rest/v1/documents?select=id`, "GET", true],
    [`${BASE}/storage/v1/object/attachments/u/a.png`, "POST", true],
    [`${BASE}/rest/v1/rpc/my_plan_usage`, "POST", true],
    [`${BASE}/auth/v1/token?grant_type=refresh_token`, "POST", false],
    [`${BASE}/rest/v1/rpc/report_install`, "POST", false],
    [`${BASE}/rest/v1/rpc/my_flags`, "POST", false],
    [`${BASE}/realtime/v1/websocket`, "GET", false],
    [`${BASE}/functions/v1/share-invite`, "POST", false],
    ["not an address", "GET", false],
  ])("%s is blocked: %s", async (address, method, blocked) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    setSyncPaused(true);
    const request = pausableFetch(ok)(address, { method });
    if (blocked) await expect(request).rejects.toThrow(new TypeError("Sync is paused until Nuvel updates"));
    else await expect(request).resolves.toBeInstanceOf(Response);
    expect(ok).toHaveBeenCalledTimes(blocked ? 0 : 1);
  });

  it("logs only a change", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    setSyncPaused(false);
    setSyncPaused(true);
    setSyncPaused(true);
    setSyncPaused(false);
    expect(info.mock.calls.map((call) => call[0])).toEqual([
      "[sync] paused — a required update is pending",
      "[sync] resumed",
    ]);
  });
});

describe("the reply time limit", () => {
  it("gives table calls 30 s and uploads 5 min, plus the body at 25 kB/s", () => {
    expect(replyLimitMs(`${BASE}/rest/v1/x`, { method: "POST", body: "a".repeat(10_000) })).toBe(30_400);
    expect(replyLimitMs(`${BASE}/storage/v1/object/attachments/x`, { method: "post", body: new Uint8Array(1_000_000) })).toBe(340_000);
    expect(replyLimitMs(`${BASE}/storage/v1/object/attachments/x`)).toBe(30_000);
  });

  it("aborts a request whose head does not come in time", async () => {
    vi.useFakeTimers();
    const hang: typeof fetch = (_input, init) =>
      new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal!.reason)));
    const request = timedFetch(hang)(`${BASE}/rest/v1/x`);
    const seen = expect(request).rejects.toMatchObject({ name: "AbortError", message: "the server did not answer within 30 s" });
    await vi.advanceTimersByTimeAsync(30_000);
    await seen;
  });

  it("passes on a caller's abort that happened before the call", async () => {
    const caller = new AbortController();
    caller.abort("caller gave up");
    let seen: AbortSignal | undefined;
    await timedFetch(async (_input, init) => {
      seen = init?.signal ?? undefined;
      return new Response("{}");
    })(`${BASE}/rest/v1/x`, { signal: caller.signal });
    expect(seen?.aborted).toBe(true);
    expect(seen?.reason).toBe("caller gave up");
  });
});

describe("shared sync state", () => {
  it("wakes every track even when one throws", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const woken: string[] = [];
    registerWake("docs", () => woken.push("docs"));
    registerWake("log", () => {
      throw new Error("boom");
    });
    registerWake("versions", () => woken.push("versions"));
    registerWake("docs", () => woken.push("docs again"));
    wakeWaitingTracks();
    expect(woken).toEqual(["docs again", "versions"]);
    expect(warn.mock.calls[0]?.[0]).toBe("[cloud wake] waking log failed:");
  });

  it("keeps a stamp over the stored time, and ignores a stored time that is not a number", async () => {
    const backend = createFakeBackend().install();
    let stored: string | null = "12345";
    backend.handle("meta_get", () => stored).handle("meta_set", (call) => {
      stored = call.args?.value as string;
      return null;
    });
    stampLastSynced(99);
    await hydrateLastSynced();
    expect(useLastSynced.getState().at).toBe(99);

    resetClientStateForTests();
    stored = "soon";
    await hydrateLastSynced();
    expect(useLastSynced.getState().at).toBeNull();

    resetClientStateForTests();
    stored = "777";
    await hydrateLastSynced();
    expect(useLastSynced.getState().at).toBe(777);
    backend.uninstall();
  });
});
