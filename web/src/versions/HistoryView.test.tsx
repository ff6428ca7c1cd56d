// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { prosemirrorToYXmlFragment } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import type { NewVersion, VersionRow } from "./versionStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const state = vi.hoisted(() => ({
  versions: [] as VersionRow[],
  payloads: new Map<string, Uint8Array>(),
  inserted: [] as NewVersion[],
  previews: 0,
  cloudOk: true,
  // When set, reads of the list or of a payload wait for it.
  gate: null as Promise<void> | null,
}));
vi.mock("./versionStore", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./versionStore")>()),
  listVersions: async () => {
    await state.gate;
    return state.versions;
  },
  getVersionPayload: async (id: string) => state.payloads.get(id) ?? null,
  insertVersion: async (version: NewVersion) => void state.inserted.push(version),
}));
vi.mock("./retention", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./retention")>()),
  previewCountCap: async () => {
    state.previews++;
    return { available: true, victims: [{ id: "old", kind: "auto", label: null, createdAt: Date.UTC(2026, 0, 2) }] };
  },
  commitCountCap: async () => ({ status: "committed" }),
  pruneLocalVersionsWhileOffline: async () => {},
}));
vi.mock("./cloudVersions", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./cloudVersions")>()),
  pullVersionList: async () => ({ ok: state.cloudOk }),
  ensureVersionPayload: async (id: string) => {
    await state.gate;
    return state.payloads.get(id) ?? null;
  },
  triggerVersionPush: () => {},
}));

const { HistoryView, EMPTY_LIST } = await import("./HistoryView");
const { versionSchema } = await import("./VersionContentView");

function pageDoc(text: string): Y.Doc {
  const doc = new Y.Doc();
  prosemirrorToYXmlFragment(versionSchema().nodeFromJSON({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] }), doc.getXmlFragment("default"));
  return doc;
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  state.versions = [];
  state.payloads.clear();
  state.inserted = [];
  state.previews = 0;
  state.cloudOk = true;
  state.gate = null;
});

async function open(live: Y.Doc, replaceContent = vi.fn()) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  const onClose = vi.fn();
  await act(async () => {
    root!.render(<HistoryView docId="page" docTitle="" liveYdoc={live} editorRef={{ current: { replaceContent, focus: vi.fn() } }} onClose={onClose} />);
  });
  await act(async () => {});
  return { onClose, replaceContent };
}
const version = (id: string, hour: number): VersionRow => ({ id, isBaseline: true, baseVersionId: null, kind: "auto", label: null, sizeBytes: 10, createdAt: Date.UTC(2026, 0, 5, hour), cloudCreatedAt: null, createdBy: null, onlineOnly: false });
const preview = () => {
  const body = document.querySelector(".nuvel-pi-paper-body");
  return { title: body?.querySelector("h1")?.textContent ?? null, text: body?.querySelector(".ProseMirror")?.textContent ?? null, busy: !!body?.querySelector(".nuvel-pi-content-skeleton") };
};
// 0 is the current version, then the versions newest first.
const row = (index: number) => document.querySelectorAll<HTMLElement>('[role="option"]')[index]!;
const button = (text: string) => [...document.querySelectorAll("button")].find((element) => element.textContent === text)!;

describe("HistoryView", () => {
  it("shows the current entry and, without versions, the empty text", async () => {
    await open(pageDoc("now"));
    expect(document.body.textContent).toContain("Current version");
    expect(document.body.textContent).toContain("Editing now");
    expect(document.body.textContent).toContain(EMPTY_LIST);
  });

  it("words the notes and the restore question as written", async () => {
    state.cloudOk = false;
    state.versions = [version("v1", 9)];
    await open(pageDoc("the text now"));
    expect(document.body.textContent).toContain("Couldn't refresh history from the cloud \u2014 showing what's on this device.");

    // A version whose content is on neither this device nor the cloud.
    await act(async () => row(1).click());
    await act(async () => {});
    expect(document.querySelector('.nuvel-pi-paper-body [role="alert"]')?.textContent).toBe(
      "This version couldn't be loaded. It may not be available offline \u2014 check your connection and try again.",
    );
    await act(async () => button("Restore").click());
    expect(document.querySelector('[role="alertdialog"] p')?.textContent).toMatch(
      /^Your current content is replaced with the version from .+\. It's saved as a new version and you can undo with Ctrl\+Z \u2014 nothing is lost\.$/,
    );
  });

  it("restores a version asking once about the versions it drops, then closes", async () => {
    const old = pageDoc("an older text");
    state.payloads.set("v1", Y.encodeStateAsUpdate(old));
    state.versions = [{ id: "v1", isBaseline: true, baseVersionId: null, kind: "auto", label: null, sizeBytes: 10, createdAt: Date.UTC(2026, 0, 5, 9), cloudCreatedAt: null, createdBy: null, onlineOnly: false }];
    const { onClose, replaceContent } = await open(pageDoc("the text now"));

    await act(async () => button("Restore").click());
    await act(async () => {});
    expect(document.body.textContent).toContain("Restore this version?");
    const confirm = [...document.querySelectorAll('[role="alertdialog"] button')].find((element) => element.textContent === "Restore") as HTMLButtonElement;
    expect(confirm.disabled).toBe(false);
    await act(async () => confirm.click());
    expect(document.body.textContent).toContain("Saving will remove the oldest automatic snapshot");
    await act(async () => button("Save anyway").click());
    await act(async () => {});

    expect(replaceContent).toHaveBeenCalledWith(expect.objectContaining({ type: "doc" }));
    expect(JSON.stringify(replaceContent.mock.calls[0]![0])).toContain("an older text");
    // The restore's own capture asked the preview again but not the user.
    expect(state.previews).toBe(2);
    expect(document.body.textContent).not.toContain("Saving will remove");
    expect(state.inserted).toHaveLength(1);
    expect(state.inserted[0]).toMatchObject({ kind: "manual", isBaseline: true, label: expect.stringMatching(/^Restored to /) });
    expect(onClose).toHaveBeenCalled();
  });

  it("draws the page's title and text whatever order the list and the payloads arrive in", async () => {
    let release!: () => void;
    state.gate = new Promise((resolve) => (release = resolve));
    state.versions = [version("v2", 10), version("v1", 9)];
    state.payloads.set("v1", Y.encodeStateAsUpdate(pageDoc("an older text")));
    state.payloads.set("v2", Y.encodeStateAsUpdate(pageDoc("a middle text")));
    await open(pageDoc("the text now"));
    expect(preview()).toMatchObject({ title: "Untitled", text: "the text now" });
    await act(async () => release());
    await act(async () => {});
    expect(preview()).toMatchObject({ title: "Untitled", text: "the text now" });

    // A version chosen while its payload is on the way, then another before the first arrives.
    state.gate = new Promise((resolve) => (release = resolve));
    await act(async () => row(2).click());
    await act(async () => row(1).click());
    await act(async () => release());
    await act(async () => {});
    expect(preview()).toMatchObject({ title: "Untitled", text: expect.stringContaining("middle") });
    expect(preview().text).not.toContain("older");
  });

  it("goes back to the page as it is when the chosen version leaves the list", async () => {
    state.versions = [version("v2", 10), version("v1", 9)];
    state.payloads.set("v1", Y.encodeStateAsUpdate(pageDoc("an older text")));
    state.payloads.set("v2", Y.encodeStateAsUpdate(pageDoc("a middle text")));
    await open(pageDoc("the text now"));
    await act(async () => row(2).click());
    await act(async () => {});
    expect(preview().text).toContain("older");

    // Dropped by the count cap of a save made meanwhile.
    state.versions = [version("v3", 11), version("v2", 10)];
    await act(async () => button("Save").click());
    await act(async () => button("Save anyway").click());
    await act(async () => {});
    expect(document.querySelector('[aria-selected="true"]')?.textContent).toContain("Current version");
    expect(preview()).toMatchObject({ title: "Untitled", text: "the text now", busy: false });
  });
});
