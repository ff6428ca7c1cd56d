import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MIN_SHOW_MS, needsLoader, retryDelay, RETRY_JITTER, setTreeFromCloudCheck, useWorkspaceLoader } from "./loader";

const loader = () => useWorkspaceLoader.getState();

beforeEach(() => {
  vi.useFakeTimers();
  loader().end();
});
afterEach(() => {
  setTreeFromCloudCheck(null);
  loader().end();
  vi.useRealTimers();
});

describe("workspace loader", () => {
  it("is needed only for a signed-in, bound workspace whose tree is not here", () => {
    expect(needsLoader({ pulledBefore: false, localDocs: 0, signedIn: true, bound: true })).toBe(true);
    expect(needsLoader({ pulledBefore: true, localDocs: 0, signedIn: true, bound: true })).toBe(false);
    expect(needsLoader({ pulledBefore: false, localDocs: 3, signedIn: true, bound: true })).toBe(false);
    expect(needsLoader({ pulledBefore: false, localDocs: 0, signedIn: false, bound: true })).toBe(false);
  });

  it("begins on opening a workspace whose tree is not here only when the cloud would send it", () => {
    const cloudBound = new Set(["bound"]);
    loader().workspaceOpened("bound", { needsLoader: false, treeLocal: false });
    expect(loader().loader).toBeNull();
    setTreeFromCloudCheck((id) => cloudBound.has(id));
    loader().workspaceOpened("local", { needsLoader: false, treeLocal: false });
    loader().workspaceOpened("bound", { needsLoader: false, treeLocal: true });
    expect(loader().loader).toBeNull();
    loader().workspaceOpened("bound", { needsLoader: false, treeLocal: false });
    expect(loader().loader).toMatchObject({ reason: "workspace", workspaceId: "bound", treeIn: false });
    loader().treeLoaded("bound");
    vi.advanceTimersByTime(MIN_SHOW_MS);
    expect(loader().loader).toBeNull();
  });

  it("stays at least 1200 ms from the moment it appeared once the tree is in", () => {
    loader().workspaceOpened("w", { needsLoader: true, treeLocal: false });
    vi.advanceTimersByTime(500);
    loader().shown();
    vi.advanceTimersByTime(300);
    loader().treeLoaded("w");
    vi.advanceTimersByTime(MIN_SHOW_MS - 301);
    expect(loader().loader).not.toBeNull();
    vi.advanceTimersByTime(2);
    expect(loader().loader).toBeNull();
  });

  it("turns slow after 10 s and offline after a transient failure, retrying with capped backoff", () => {
    loader().begin("workspace", "w");
    vi.advanceTimersByTime(10_000);
    expect(loader().view).toBe("slow");
    const retry = vi.fn();
    loader().failed("w", "network", retry);
    loader().failed("w", "network", retry);
    loader().failed("w", "network", retry);
    expect(loader().view).toBe("offline");
    vi.advanceTimersByTime(3999);
    expect(retry).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1001);
    expect(retry).toHaveBeenCalledTimes(1);
    expect(retryDelay(3)).toBe(4000);
    expect(retryDelay(30) * (1 + RETRY_JITTER)).toBe(75_000);
  });

  it("ends at once on a permanent failure and ignores another workspace's", () => {
    loader().begin("workspace", "w");
    loader().failed("other", "permanent", () => {});
    expect(loader().loader).not.toBeNull();
    loader().failed("w", "permanent", () => {});
    expect(loader().loader).toBeNull();
  });
});
