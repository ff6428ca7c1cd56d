import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMPLETED_MARK_MS, resetVaultForTests, useVault, type DocNode } from "../vault/vault";
import { docNode } from "../tree/testNodes";

const fetched: string[] = [];
vi.mock("./client", async (original) => ({ ...(await original<object>()), syncEnabled: () => true }));
vi.mock("./pull", async (original) => ({
  ...(await original<object>()),
  fetchDocContent: vi.fn(async (id: string) => {
    fetched.push(id);
    // The marks while this page downloads, before its own result is known.
    seen.push(new Map(useVault.getState().offlineDownloads));
    return id === "bad" ? { ok: false, localId: id, stage: "read", reason: "offline", transient: true } : { ok: true, localId: id };
  }),
}));
const seen: Map<string, string>[] = [];
const { reconcileOfflineAvailable } = await import("./offline");

// Pages of the cloud, without content here until fetched.
const node = (id: string, parent: string | null, extra: Partial<DocNode> = {}): DocNode => docNode(id, parent, { onlineOnly: true, ...extra });

beforeEach(() => {
  vi.useFakeTimers();
  resetVaultForTests();
  fetched.length = 0;
  seen.length = 0;
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useVault.setState({ activeWorkspaceId: "ws", documents: [node("kept", null, { offlineAvailable: true }), node("good", "kept"), node("bad", "kept"), node("away", null)] });
  useVault.setState({ reloadDocuments: async () => {} });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("making pages available offline", () => {
  it("marks the pages downloading, a fetched one completed for a moment, and clears a failed one", async () => {
    await reconcileOfflineAvailable();
    expect(fetched).toEqual(["kept", "good", "bad"]);
    expect(Object.fromEntries(seen[0]!)).toEqual({ kept: "downloading", good: "downloading", bad: "downloading" });
    expect(Object.fromEntries(useVault.getState().offlineDownloads)).toEqual({ kept: "completed", good: "completed" });
    vi.advanceTimersByTime(COMPLETED_MARK_MS);
    expect(useVault.getState().offlineDownloads.size).toBe(0);
  });

  it("leaves a completed mark set again meanwhile to its own moment", () => {
    const vault = useVault.getState();
    vault.setOfflineDownloadStatus("good", "completed");
    vi.advanceTimersByTime(COMPLETED_MARK_MS - 1000);
    vault.setOfflineDownloadStatus("good", "downloading");
    vault.setOfflineDownloadStatus("good", "completed");
    vi.advanceTimersByTime(1000);
    expect(useVault.getState().offlineDownloads.get("good")).toBe("completed");
    vi.advanceTimersByTime(COMPLETED_MARK_MS);
    expect(useVault.getState().offlineDownloads.has("good")).toBe(false);
  });
});
