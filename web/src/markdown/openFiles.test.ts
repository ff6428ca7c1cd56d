// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useVault } from "../vault/vault";
import { fakeFiles, type FakeFiles } from "./fakeFiles";
import { formatSize, importDialogCopy, quotaDialogCopy, useOpenFiles } from "./openFiles";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { ImportFilesDialog } from "./ImportDialogs";

let fake: FakeFiles;
/** Waits until no file is being measured. */
const settle = () =>
  vi.waitFor(() => {
    if (useOpenFiles.getState().phase === "measuring") throw new Error("still measuring");
  }, { timeout: 5000 });

function openWith(tree: Record<string, string>, batches: string[][]) {
  fake = fakeFiles(tree);
  let pending = batches;
  fake.backend.handle("take_pending_open_files", () => {
    const taken = pending;
    pending = [];
    return taken;
  });
}

beforeEach(() => {
  useVault.setState({ activeWorkspaceId: "W1", workspaceDir: "/data/workspaces/W1", documents: [], reloadDocuments: async () => {}, selectDoc: async () => {}, showToast: vi.fn() });
  useOpenFiles.setState({ phase: "idle", candidate: null, tooManyCount: 0, queued: [], ready: false });
});
afterEach(() => fake?.uninstall());

describe("files opened with the app", () => {
  it("waits until ready, then asks before importing one file", async () => {
    openWith({ "/in/Notes.md": "hello" }, [["/in/Notes.md"]]);
    await useOpenFiles.getState().drainPending();
    expect(useOpenFiles.getState().phase).toBe("idle");
    useOpenFiles.getState().setReady(true);
    await settle();
    const { phase, candidate } = useOpenFiles.getState();
    expect(phase).toBe("confirming");
    expect(importDialogCopy(phase, candidate, 0, null).headline).toBe("Import “Notes”?");
    await useOpenFiles.getState().confirm();
    expect(fake.created).toHaveLength(1);
    expect(useVault.getState().showToast).toHaveBeenCalledWith({ title: "Imported “Notes”.", status: "success" });
    expect(useOpenFiles.getState().phase).toBe("idle");
  });

  it("refuses several files at once, counting a repeated path once, then handles the next batch", async () => {
    openWith({ "/a.md": "a", "/b.md": "b", "/c.md": "c" }, [["/a.md", "/b.md", "/c.md", "/a.md"], ["/a.md", "/a.md"]]);
    useOpenFiles.getState().setReady(true);
    await useOpenFiles.getState().drainPending();
    expect(useOpenFiles.getState()).toMatchObject({ phase: "tooMany", tooManyCount: 3 });
    expect(importDialogCopy("tooMany", null, 3, null).body).toMatch(/^You opened 3 files/);
    useOpenFiles.getState().cancel();
    await settle();
    expect(useOpenFiles.getState()).toMatchObject({ phase: "confirming", candidate: { path: "/a.md", state: "ready" } });
  });

  it("explains an empty file with only Close", async () => {
    openWith({ "/in/empty.md": "" }, [["/in/empty.md"]]);
    useOpenFiles.getState().setReady(true);
    await useOpenFiles.getState().drainPending();
    await settle();
    const { phase, candidate } = useOpenFiles.getState();
    expect(importDialogCopy(phase, candidate, 0, "Home")).toEqual({
      headline: "Nothing to import",
      body: "“empty.md” is empty, so there’s no document to make from it.",
      status: null,
      buttons: "close",
    });
  });

  it("drops a measure that was cancelled", async () => {
    openWith({ "/in/big.md": "x" }, [["/in/big.md"]]);
    useOpenFiles.getState().setReady(true);
    await useOpenFiles.getState().drainPending();
    useOpenFiles.getState().cancel();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(useOpenFiles.getState()).toMatchObject({ phase: "idle", candidate: null });
  });

  it("explains a file as unreadable when the importer cannot load, instead of reading forever", async () => {
    fake = fakeFiles({ "/in/a.md": "a" });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.resetModules();
    vi.doMock("./importDoc", () => {
      throw new Error("the importer's chunk is missing");
    });
    try {
      const { measureCandidate } = await import("./openFiles");
      const candidate = { path: "/in/a.md", name: "a.md", state: "pending", bytes: 0, reason: null, prepared: null } as const;
      await expect(measureCandidate(candidate)).resolves.toMatchObject({ state: "skipped", reason: "unreadable" });
    } finally {
      vi.doUnmock("./importDoc");
      vi.resetModules();
      logged.mockRestore();
    }
  });

  it("keeps files queued while no workspace is open", async () => {
    openWith({ "/a.md": "a" }, [["/a.md"]]);
    useVault.setState({ activeWorkspaceId: null });
    useOpenFiles.getState().setReady(true);
    await useOpenFiles.getState().drainPending();
    expect(useOpenFiles.getState().queued).toEqual([["/a.md"]]);
  });
});

describe("the dialog for opened files", () => {
  it.each([
    ["measuring", "pending", true],
    ["confirming", "ready", false],
    ["importing", "ready", true],
  ] as const)("while %s a spinner shows with the status: %s", async (phase, state, spinning) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    fake = fakeFiles({});
    const candidate = { path: "/in/Notes.md", name: "Notes.md", state, bytes: 1_500, reason: null, prepared: null };
    useOpenFiles.setState({ phase, candidate });
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    await act(async () => root.render(createElement(ImportFilesDialog)));
    const status = [...document.querySelectorAll(".nuvel-dialog-text")].find((line) => /Reading…|stored|Importing…/.test(line.textContent ?? ""))!;
    expect(status.querySelector(".nuvel-spin") !== null).toBe(spinning);
    act(() => root.unmount());
    host.remove();
  });
});

describe("dialog texts", () => {
  it.each([
    [999, "999 bytes"],
    [1_000, "1 KB"],
    [1_250_000, "1.3 MB"],
    [2_000_000_000, "2 GB"],
  ])("size %d", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("words a storage refusal", () => {
    const usage = { documentBytes: 1_000_000_000, versionBytes: 0, objectBytes: 500_000_000, totalBytes: 1_500_000_000, quotaBytes: 2_000_000_000, unlimited: false };
    const copy = quotaDialogCopy({ kind: "refused", usage, quotaBytes: 2_000_000_000, incomingBytes: 600_000_000, freeBytes: 500_000_000, fileNames: ["a.md"] });
    expect(copy).toMatchObject({
      body: "Importing “a.md” needs 600 MB. You have 500 MB free.",
      usageLabel: "Using 1.5 GB of 2 GB",
      parts: "Documents 1 GB · Images 500 MB",
      reassurance: "Nothing was imported and your file hasn’t been touched.",
    });
  });
});
