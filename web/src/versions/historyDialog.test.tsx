// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { prosemirrorToYXmlFragment } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { useVault, type LoadedDoc } from "../vault/vault";
import { registerLiveDoc } from "../vault/liveDocs";
import type { VersionRow } from "./versionStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const gate = vi.hoisted(() => {
  let release!: () => void;
  const opened = new Promise<void>((resolve) => (release = resolve));
  return { opened, release };
});
// The dialog's code arrives only when the test lets it.
vi.mock("./HistoryView", async (importOriginal) => {
  await gate.opened;
  return importOriginal();
});
const saved: VersionRow = { id: "v1", isBaseline: true, baseVersionId: null, kind: "auto", label: null, sizeBytes: 10, createdAt: Date.UTC(2026, 0, 5, 9), cloudCreatedAt: null, createdBy: null, onlineOnly: false };
vi.mock("./versionStore", async (importOriginal) => ({ ...(await importOriginal<typeof import("./versionStore")>()), listVersions: async () => [saved] }));
vi.mock("./cloudVersions", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./cloudVersions")>()),
  pullVersionList: async () => ({ ok: true }),
  ensureVersionPayload: async () => null,
}));

const { HistoryDialogHost } = await import("./historyDialog");
const { versionSchema } = await import("./VersionContentView");

describe("HistoryDialogHost", () => {
  it("draws the preview's title and text once the dialog's code arrives, with what changed meanwhile", async () => {
    const live = new Y.Doc();
    prosemirrorToYXmlFragment(versionSchema().nodeFromJSON({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "the text now" }] }] }), live.getXmlFragment("default"));
    registerLiveDoc("page", live);
    const loaded = { meta: { id: "page", title: "Field notes" }, ydocState: new Uint8Array(), held: false } as unknown as LoadedDoc;
    useVault.setState({ loadedDoc: loaded, documents: [], historyOpen: true });
    const root = createRoot(document.body.appendChild(document.createElement("div")));
    await act(async () => root.render(<HistoryDialogHost editorRef={{ current: null }} />));
    expect(document.querySelector('[role="dialog"]')).toBeNull();

    // The page is renamed while the code loads.
    await act(async () => useVault.setState({ loadedDoc: { ...loaded, meta: { ...loaded.meta, title: "Field notes, kept" } } }));
    await act(async () => {
      gate.release();
      await import("./HistoryView");
    });
    await act(async () => {});
    const body = document.querySelector(".nuvel-pi-paper-body");
    expect(body?.querySelector("h1")?.textContent).toBe("Field notes, kept");
    expect(body?.querySelector(".ProseMirror")?.textContent).toBe("the text now");
    expect(document.querySelectorAll('[role="option"]')).toHaveLength(2);
    act(() => root.unmount());
  });
});
