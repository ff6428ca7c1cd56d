import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakePages, type FakePage, type FakePages } from "../commands/fakePages";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import type { FetchResult } from "./pull";
import { setSyncPaused } from "./client";
import { isDocInGoneWorkspace } from "../vault/status";
import { setPageContent, type PageContent, type ReadAnswer } from "../vault/content";
import { resetGoneForTests } from "../vault/gone";
import { resetVaultForTests, setVaultCloudHooks, useVault } from "../vault/vault";
import { installCloudAnswers } from "./corePort";

const fetchDocContent = vi.hoisted(() => vi.fn<(id: string) => Promise<FetchResult>>());
vi.mock("./pull", () => ({ fetchDocContent }));
const landed = vi.hoisted(() => [] as ((id: string) => void)[]);
vi.mock("../vault/updateLog", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../vault/updateLog")>()),
  onLanded: (listener: (id: string) => void) => {
    landed.push(listener);
    return () => {};
  },
}));

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const P = (name: string) => `01J${name.toUpperCase().padStart(23, "0")}`;
const row = (id: string, title = id, onlineOnly = false): FakePage => ({
  id,
  workspaceId: WS,
  parentId: null,
  title,
  icon: null,
  iconSymbol: null,
  order: 1,
  onlineOnly,
  offlineAvailable: false,
});

let backend: FakeBackend;
let pages: FakePages;
let dropAnswers: Map<string, { dropped: boolean; unpushed: boolean } | FakeRefusal>;
let read: (id: string) => ReadAnswer;
const content: PageContent = {
  readDoc: vi.fn(async (id: string) => read(id)),
  holdDoc: vi.fn(async () => true),
  releaseDoc: vi.fn(async () => {}),
  observeUpdates: () => {},
  commitUpdates: async () => ({ outcome: "none", hadLocal: false, version: null }),
  closeUpdates: async () => {},
};
const vault = () => useVault.getState();
const calls = (command: string) => backend.calls.filter((call) => call.command === command).map((call) => call.args!);

installCloudAnswers();

beforeEach(async () => {
  resetGoneForTests();
  resetVaultForTests();
  setPageContent(content);
  setSyncPaused(false);
  fetchDocContent.mockReset();
  pages = fakePages([row(P("a"), "A"), row(P("b"), "B"), row(P("c"), "C", true), row(P("t"))]);
  pages.trashed.add(P("t"));
  dropAnswers = new Map();
  read = () => ({ status: "content", state: new Uint8Array([0, 0]) });
  backend = pages.serve(createFakeBackend())
    .install()
    .handle("app_data_dir", () => "/data")
    .handle("docs_touch_opened", () => null)
    .handle("meta_get", () => null)
    .handle("meta_set", () => null)
    .handle("image_meta_pending", () => [])
    .handle("docs_with_content", () => [])
    .handle("list_dir", () => new FakeRefusal("no such folder"))
    .handle("path_exists", () => false)
    .handle("remove_dir_all", () => null)
    .handle("doc_drop_gone", ({ args }) => {
      const id = args!.id as string;
      const answer = dropAnswers.get(id) ?? { dropped: true, unpushed: false };
      if (!(answer instanceof FakeRefusal) && answer.dropped) pages.rows = pages.rows.filter((r) => r.id !== id);
      return answer;
    });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await vault().loadWorkspace(WS);
});
afterEach(() => {
  backend.uninstall();
  setPageContent(null);
  setSyncPaused(false);
  vi.restoreAllMocks();
});

describe("opening a page whose content is only in the cloud", () => {
  it("fetches it, reloads the list and opens it held", async () => {
    let finish!: (result: FetchResult) => void;
    fetchDocContent.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    await vault().selectDoc(P("c"));
    expect(vault()).toMatchObject({ selectedId: P("c"), loadedDoc: null, pendingDownload: { id: P("c") }, fetchStatus: { docId: P("c"), phase: "fetching" } });
    expect(vault().mruIds[0]).toBe(P("c"));
    pages.rows = pages.rows.map((r) => (r.id === P("c") ? { ...r, onlineOnly: false } : r));
    await vi.waitFor(() => expect(fetchDocContent).toHaveBeenCalledWith(P("c")));
    finish({ ok: true, localId: P("c") });
    await vi.waitFor(() => expect(vault().loadedDoc).toMatchObject({ meta: { id: P("c"), onlineOnly: false }, held: true }));
    expect(vault()).toMatchObject({ pendingDownload: null, fetchStatus: null });
  });

  it("starts bringing the pictures once the fetched page is open, and checks those of a page opened with content", async () => {
    const openWhenAsked: Record<string, string | undefined> = {};
    setVaultCloudHooks({
      streamDocImages: (id) => void (openWhenAsked["stream " + id] = vault().loadedDoc?.meta.id),
      verifyDocImages: (id) => void (openWhenAsked["verify " + id] = vault().loadedDoc?.meta.id),
    });
    fetchDocContent.mockResolvedValue({ ok: true, localId: P("c") });
    await vault().selectDoc(P("c"));
    await vi.waitFor(() => expect(openWhenAsked).toHaveProperty("stream " + P("c"), P("c")));
    await vault().selectDoc(P("a"));
    expect(openWhenAsked).toEqual({ ["stream " + P("c")]: P("c"), ["verify " + P("a")]: P("a") });
    setVaultCloudHooks(null);
  });

  it("shows a failure with its transient flag, and Retry fetches again", async () => {
    fetchDocContent.mockResolvedValueOnce({ ok: false, localId: P("c"), stage: "fetch-log", reason: "offline", transient: true });
    await vault().selectDoc(P("c"));
    await vi.waitFor(() => expect(vault().fetchStatus).toEqual({ docId: P("c"), phase: "error", transient: true }));
    fetchDocContent.mockResolvedValueOnce({ ok: true, localId: P("c") });
    await vault().retryFetch();
    expect(vault().loadedDoc).toMatchObject({ meta: { id: P("c") }, held: true });
    expect(fetchDocContent).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["paused", () => setSyncPaused(true)],
    ["gone", () => useVault.setState({ goneWorkspaceId: WS })],
  ])("stops with phase %s and fetches nothing", async (phase, arrange) => {
    arrange();
    await vault().selectDoc(P("c"));
    expect(vault().fetchStatus).toEqual({ docId: P("c"), phase, transient: false });
    expect(fetchDocContent).not.toHaveBeenCalled();
  });

  it("lets a late fetch go when the user moved on, releasing nothing it did not take", async () => {
    let finish!: (result: FetchResult) => void;
    fetchDocContent.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    await vault().selectDoc(P("c"));
    await vault().selectDoc(P("a"));
    await vi.waitFor(() => expect(fetchDocContent).toHaveBeenCalled());
    finish({ ok: true, localId: P("c") });
    await vi.waitFor(() => expect(calls("docs_list")).toHaveLength(2));
    expect(vault()).toMatchObject({ selectedId: P("a"), loadedDoc: { meta: { id: P("a") } }, pendingDownload: null, fetchStatus: null });
  });

  it("treats a page without content here like an online-only one, and never opens it empty", async () => {
    read = (id) => (id === P("a") ? { status: "no-content", state: null } : { status: "content", state: new Uint8Array([0, 0]) });
    fetchDocContent.mockResolvedValue({ ok: true, localId: P("a") });
    await vault().selectDoc(P("a"));
    await vi.waitFor(() => expect(vault().fetchStatus).toEqual({ docId: P("a"), phase: "error", transient: true }));
    expect(vault().loadedDoc).toBeNull();
  });
});

describe("pages deleted on another device", () => {
  it("drops the others with their files, keeps the open page read-only and warns about unpushed work", async () => {
    await vault().selectDoc(P("a"));
    vault().setExternallyDeleted(P("a"));
    dropAnswers.set(P("b"), { dropped: true, unpushed: true });
    dropAnswers.set(P("x"), new FakeRefusal("locked"));
    expect(await vault().dropGoneDocs([P("a"), P("x"), P("b")])).toEqual([P("b")]);
    expect(vault()).toMatchObject({ goneOpenDocId: P("a"), externallyDeletedId: null, selectedId: P("a") });
    expect(calls("doc_drop_gone").map((args) => args.id)).toEqual([P("x"), P("b")]);
    expect(calls("remove_dir_all")).toContainEqual({ path: `/data/workspaces/${WS}/files/${P("b")}` });
    expect(vault().documents.map((doc) => doc.id)).toEqual([P("a"), P("c")]);
    expect(vault().toast).toMatchObject({ title: "“B” was deleted on another device.", status: "warning" });
    expect(console.warn).toHaveBeenCalledWith(`dropGoneDocs: ${P("x")} not dropped:`, expect.stringMatching(/locked/));
  });

  it("drops the open page once the user moves away, after saving what is pending", async () => {
    await vault().selectDoc(P("a"));
    await vault().dropGoneDocs([P("a")]);
    expect(calls("doc_drop_gone")).toEqual([]);
    await vault().selectDoc(P("b"));
    await vi.waitFor(() => expect(vault().goneOpenDocId).toBeNull());
    expect(calls("doc_drop_gone")).toEqual([{ id: P("a") }]);
    await vi.waitFor(() => expect(vault().documents.map((doc) => doc.id)).toEqual([P("b"), P("c")]));
  });

  it("marks the open workspace gone: read-only, its pages noted, a running fetch turned to gone", async () => {
    fetchDocContent.mockImplementation(() => new Promise(() => {}));
    await vault().selectDoc(P("c"));
    await vault().markWorkspaceGone(WS);
    expect(vault()).toMatchObject({ goneWorkspaceId: WS, fetchStatus: { phase: "gone" } });
    expect([P("a"), P("t")].every(isDocInGoneWorkspace)).toBe(true);
    await vault().createChildDoc(null);
    expect(calls("docs_create")).toEqual([]);
  });
});

describe("prefetched copies", () => {
  it("are dropped when an update of the page lands", async () => {
    await vault().prefetchDoc(P("b"));
    await vault().prefetchDoc(P("a"));
    for (const listener of landed) listener(P("b"));
    vi.mocked(content.readDoc).mockClear();
    await vault().selectDoc(P("a"));
    expect(content.readDoc).not.toHaveBeenCalled();
    await vault().selectDoc(P("b"));
    expect(content.readDoc).toHaveBeenCalledWith(P("b"), true);
  });
});
