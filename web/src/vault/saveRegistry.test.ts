import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { getLiveDoc, isRemoteOrigin, liveDocs, registerLiveDoc, REMOTE, unregisterLiveDoc } from "./liveDocs";
import { flushPending, registerFlush, resetSaveRegistryForTests, RETRY_MAX_MS, RETRY_MS, trackSave } from "./saveRegistry";
import { useSaveTrouble } from "./saveTrouble";

const deferred = () => {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
};

beforeEach(() => {
  resetSaveRegistryForTests();
  useSaveTrouble.setState({ failing: new Map() });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("save registry", () => {
  it("resolves at once with nothing registered", async () => {
    await expect(flushPending()).resolves.toBeUndefined();
  });

  it("keeps only the newest write's failure under a key", async () => {
    const first = deferred();
    trackSave("k", () => first.promise);
    trackSave("k", async () => {});
    first.reject("old failure");
    await expect(flushPending()).resolves.toBeUndefined();
  });

  it("retries a failed write on flush and forgets it once it succeeds", async () => {
    let attempts = 0;
    const write = vi.fn(async () => {
      if (++attempts === 1) throw "full";
    });
    trackSave("k", write);
    await Promise.resolve();
    await expect(flushPending()).resolves.toBeUndefined();
    expect(write).toHaveBeenCalledTimes(2);
    await expect(flushPending()).resolves.toBeUndefined();
    expect(write).toHaveBeenCalledTimes(2);
  });

  it("tries a failed write again on its own, less often each time, until it saves, and shows the trouble meanwhile", async () => {
    vi.useFakeTimers();
    try {
      let full = true;
      const write = vi.fn(async () => {
        if (full) throw new Error("[disk-full] saving a document's details: database or disk is full");
      });
      await trackSave("title:a", write);
      expect([...useSaveTrouble.getState().failing.keys()]).toEqual(["title:a"]);
      await vi.advanceTimersByTimeAsync(RETRY_MS);
      expect(write).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(RETRY_MS);
      expect(write).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(RETRY_MS);
      expect(write).toHaveBeenCalledTimes(3);
      expect(useSaveTrouble.getState().failing.size).toBe(1);
      full = false;
      await vi.advanceTimersByTimeAsync(RETRY_MAX_MS);
      expect(write).toHaveBeenCalledTimes(4);
      expect(useSaveTrouble.getState().failing.size).toBe(0);
      await vi.advanceTimersByTimeAsync(RETRY_MAX_MS * 2);
      expect(write).toHaveBeenCalledTimes(4);
      await expect(flushPending()).resolves.toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it("clears the trouble when a newer write under the key saves, and never shows a best-effort failure", async () => {
    await trackSave("k", async () => Promise.reject("full"));
    await trackSave("quiet", async () => Promise.reject("full"), { bestEffort: true });
    expect([...useSaveTrouble.getState().failing.keys()]).toEqual(["k"]);
    await expect(trackSave("k", async () => {})).resolves.toBe(true);
    expect(useSaveTrouble.getState().failing.size).toBe(0);
  });

  it("rejects with the earliest failure still present, and only logs best-effort ones", async () => {
    trackSave("a", async () => Promise.reject("a failed"));
    trackSave("b", async () => Promise.reject("b failed"));
    trackSave("c", async () => Promise.reject("c failed"), { bestEffort: true });
    await expect(flushPending()).rejects.toBe("a failed");
  });

  it("runs flushers again while their writes start further writes, and survives a throwing one", async () => {
    const order: string[] = [];
    let closes = 1;
    registerFlush(() => {
      throw new Error("broken flusher");
    });
    registerFlush(() => {
      if (closes-- > 0) {
        trackSave("close", async () => {
          order.push("close");
          registerFlush(() => {
            if (!order.includes("repair")) trackSave("repair", async () => void order.push("repair"));
          });
        });
      }
    });
    await flushPending();
    expect(order).toEqual(["close", "repair"]);
  });

  it("fails a flush whose flusher's own promise failed", async () => {
    const off = registerFlush(async () => {
      throw "could not push";
    });
    await expect(flushPending()).rejects.toBe("could not push");
    off();
    await expect(flushPending()).resolves.toBeUndefined();
  });
});

describe("live documents", () => {
  it("keeps a newer document of a page when an older one unregisters", () => {
    const older = new Y.Doc();
    const newer = new Y.Doc();
    registerLiveDoc("p", older);
    registerLiveDoc("p", newer);
    unregisterLiveDoc("p", older);
    expect(getLiveDoc("p")).toBe(newer);
    expect(liveDocs()).toContain(newer);
    unregisterLiveDoc("p", newer);
    expect(getLiveDoc("p")).toBeUndefined();
  });

  it("knows the remote origin only by identity", () => {
    expect(isRemoteOrigin(REMOTE)).toBe(true);
    expect(isRemoteOrigin(Symbol("nuvel-remote-origin"))).toBe(false);
    expect(isRemoteOrigin("nuvel-remote-origin")).toBe(false);
    expect(isRemoteOrigin(null)).toBe(false);
  });
});
