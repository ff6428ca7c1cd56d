import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { getLiveDoc, isRemoteOrigin, liveDocs, registerLiveDoc, REMOTE, unregisterLiveDoc } from "./liveDocs";
import { flushPending, registerFlush, resetSaveRegistryForTests, trackSave } from "./saveRegistry";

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
