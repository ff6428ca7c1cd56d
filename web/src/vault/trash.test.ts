import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakePages, type FakePage, type FakePages } from "../commands/fakePages";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { setPageContent, type PageContent } from "./content";
import { pagesOf, resetVaultForTests, useVault } from "./vault";
import { autoEmptyLocalTrash, emptyTrash, purgeDoc, purgeDocs, restoreAllTrash, TRASH_CLOCK_KEY, trashedBelow } from "./trash";
import { useWorkspaces } from "./workspaces";
import { installPicturePort } from "./picturePort";

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const P = (name: string) => `01J${name.toUpperCase().padStart(23, "0")}`;
const row = (id: string, parentId: string | null, order: number): FakePage => ({
  id,
  workspaceId: WS,
  parentId,
  title: id,
  icon: null,
  iconSymbol: null,
  order,
  onlineOnly: false,
  offlineAvailable: false,
});

let backend: FakeBackend;
let pages: FakePages;
let refuse: string | null;
let meta: Map<string, string>;
let deletedAt: Map<string, number>;
let files: Map<string, string[]>;
let removedFiles: string[];
const DAY = 24 * 60 * 60 * 1000;
const NOW = 100 * DAY;
const content: PageContent = {
  readDoc: vi.fn(async () => ({ status: "content" as const, state: new Uint8Array([0, 0]) })),
  holdDoc: vi.fn(async () => true),
  releaseDoc: vi.fn(async () => {}),
  observeUpdates: () => {},
  commitUpdates: async () => ({ outcome: "none", hadLocal: false, version: null }),
  closeUpdates: async () => {},
};
const vault = () => useVault.getState();
const calls = (command: string) => backend.calls.filter((call) => call.command === command).map((call) => call.args!);

beforeEach(async () => {
  resetVaultForTests();
  setPageContent(content);
  refuse = null;
  meta = new Map();
  deletedAt = new Map();
  files = new Map();
  removedFiles = [];
  useWorkspaces.setState({ workspaces: [{ id: WS, name: "Mine", added_at: "", cloudId: null, owner: null }] });
  pages = fakePages();
  // a(x(z)) b; x, z and b trashed.
  pages.rows = [row(P("a"), null, 1), row(P("x"), P("a"), 1), row(P("z"), P("x"), 1), row(P("b"), null, 2)];
  pages.trashed = new Set([P("x"), P("z"), P("b")]);
  backend = pages.serve(createFakeBackend())
    .install()
    .handle("app_data_dir", () => "/data/")
    .handle("docs_touch_opened", () => null)
    .handle("meta_get", ({ args }) => meta.get(args!.key as string) ?? null)
    .handle("meta_set", ({ args }) => void meta.set(args!.key as string, args!.value as string))
    .handle("docs_trashed_before", ({ args }) =>
      [...pages.trashed].filter((id) => (deletedAt.get(id) ?? Infinity) <= (args!.before as number)).sort((a, b) => deletedAt.get(a)! - deletedAt.get(b)!),
    )
    .handle("docs_with_content", () => pages.rows.filter((r) => r.id === P("a")).map((r) => ({ id: r.id, workspaceId: WS })))
    .handle("list_dir", ({ args }) => files.get(args!.path as string)?.filter((name) => !removedFiles.includes(`${args!.path}/${name}`)) ?? new FakeRefusal("no such folder"))
    .handle("path_exists", ({ args }) => files.has(args!.path as string))
    .handle("delete_file", ({ args }) => void removedFiles.push(args!.path as string))
    .handle("remove_dir_all", () => null)
    .handle("ydoc_delete", ({ args }) => {
      const ids = (args!.ids as string[] | undefined) ?? [args!.id as string];
      if (refuse !== null && ids.includes(refuse)) return new FakeRefusal("disk full");
      pages.rows = pages.rows.filter((r) => !ids.includes(r.id));
      for (const id of ids) pages.trashed.delete(id);
      return null;
    });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await vault().loadWorkspace(WS);
});
afterEach(() => {
  backend.uninstall();
  installPicturePort(null);
  setPageContent(null);
  vi.restoreAllMocks();
});

describe("trash", () => {
  it("collects trashed sub-pages at every depth through parent ids", async () => {
    const trash = await vault().loadTrash();
    expect(trashedBelow(trash, P("x"))).toEqual([P("z")]);
    expect(trashedBelow(trash, P("b"))).toEqual([]);
    expect(trashedBelow([{ id: "p", parentId: "q" }, { id: "q", parentId: "p" }], "p")).toEqual(["q"]);
  });

  it("purges a page alone, leaving its trashed sub-page listed, and removes its files folder", async () => {
    await purgeDoc(P("x"));
    expect(calls("ydoc_delete")).toEqual([{ id: P("x"), workspaceId: null, account: null }]);
    expect(calls("remove_dir_all")).toEqual([{ path: `/data/workspaces/${WS}/files/${P("x")}` }]);
    expect((await vault().loadTrash()).map((item) => item.id).sort()).toEqual([P("b"), P("z")].sort());
  });

  it("goes on after a page fails, reporting the failure", async () => {
    refuse = P("x");
    await purgeDocs([P("x"), P("z")]);
    expect(vault().error).toMatch(/disk full/);
    expect((await vault().loadTrash()).map((item) => item.id).sort()).toEqual([P("b"), P("x")].sort());
  });

  it("empties the whole trash, going on past a failing item", async () => {
    refuse = P("z");
    await emptyTrash();
    expect((await vault().loadTrash()).map((item) => item.id)).toEqual([P("z")]);
    expect(console.warn).toHaveBeenCalledWith("emptyTrash item failed:", expect.stringMatching(/disk full/));
  });

  it("empties the trash in one write, clearing only the page folders that are there", async () => {
    files.set(`/data/workspaces/${WS}/files`, [P("z")]);
    await emptyTrash();
    expect(await vault().loadTrash()).toEqual([]);
    expect(calls("ydoc_delete")).toHaveLength(1);
    expect(calls("remove_dir_all")).toEqual([{ path: `/data/workspaces/${WS}/files/${P("z")}` }]);
  });

  it("restores everything with one read of the trash, with the tree rebuilt", async () => {
    const reads = calls("docs_list_trashed").length;
    await restoreAllTrash();
    // One read for the list and one for the plan, however long the trash is.
    expect(calls("docs_list_trashed").length - reads).toBe(2);
    expect(await vault().loadTrash()).toEqual([]);
    expect(vault().documents.map((doc) => [doc.id, doc.parent_id]).sort()).toEqual(
      [[P("a"), null], [P("b"), null], [P("x"), P("a")], [P("z"), P("x")]].sort(),
    );
  });

  it("brings a deep trashed tree back whole, whatever order the trash is listed in", async () => {
    // a(x(z)) b, and under b a chain 80 pages deep, listed deepest first, with two sub-pages of b
    // listed against their order.
    const chain = Array.from({ length: 80 }, (_, at) => row(P(`c${at}`), at === 0 ? P("b") : P(`c${at - 1}`), 1));
    pages.rows = [...pages.rows, ...chain.reverse(), row(P("s2"), P("b"), 3), row(P("s1"), P("b"), 2)];
    for (const page of pages.rows) pages.trashed.add(page.id);
    pages.trashed.delete(P("a"));
    await restoreAllTrash();
    const parents = new Map(vault().documents.map((doc) => [doc.id, doc.parent_id]));
    expect(parents.size).toBe(pages.rows.length);
    for (const page of pages.rows) expect(parents.get(page.id)).toBe(page.parentId);
    expect(pagesOf(vault()).childrenOf(P("b")).map((node) => node.id)).toEqual([P("c0"), P("s1"), P("s2")]);
  });
});

describe("pictures of pages deleted for good", () => {
  it("hands the page to the pictures, and goes on when they fail", async () => {
    const removePurgedPictures = vi.fn(async () => {});
    installPicturePort({ removePurgedPictures, workspaceOpened: () => {} });
    await purgeDoc(P("x"));
    expect(removePurgedPictures).toHaveBeenCalledWith(`/data/workspaces/${WS}`, WS, P("x"));

    removePurgedPictures.mockRejectedValueOnce(new Error("unreadable"));
    await purgeDoc(P("z"));
    expect(calls("remove_dir_all")).toContainEqual({ path: `/data/workspaces/${WS}/files/${P("z")}` });
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining(P("z")), "unreadable");
  });
});

describe("emptying the trash after 30 days", () => {
  beforeEach(async () => {
    // The load already ran the rule once in the background and started the clock at the real now.
    await vi.waitFor(() => expect(meta.has(TRASH_CLOCK_KEY)).toBe(true));
    meta.delete(TRASH_CLOCK_KEY);
    deletedAt = new Map([
      [P("z"), NOW - 40 * DAY],
      [P("x"), NOW - 31 * DAY],
      [P("b"), NOW - 29 * DAY],
    ]);
  });

  it("starts the clock on the first run and deletes nothing for 30 days", async () => {
    expect(await autoEmptyLocalTrash(NOW)).toBe(0);
    expect(meta.get(TRASH_CLOCK_KEY)).toBe(String(NOW));
    expect(await autoEmptyLocalTrash(NOW + 29 * DAY)).toBe(0);
    expect(calls("ydoc_delete")).toEqual([]);
  });

  it("restarts an unreadable clock", async () => {
    meta.set(TRASH_CLOCK_KEY, "soon");
    expect(await autoEmptyLocalTrash(NOW)).toBe(0);
    expect(meta.get(TRASH_CLOCK_KEY)).toBe(String(NOW));
  });

  it("deletes pages trashed more than 30 days ago, oldest first, owing the cloud nothing", async () => {
    meta.set(TRASH_CLOCK_KEY, String(NOW - 60 * DAY));
    const tick = vault().trashTick;
    expect(await autoEmptyLocalTrash(NOW)).toBe(2);
    expect(calls("ydoc_delete")).toEqual([{ ids: [P("z"), P("x")], workspaceId: null, account: null }]);
    expect(vault().trashTick).toBe(tick + 1);
  });

  it.each([
    ["bound to the cloud", () => useWorkspaces.setState({ workspaces: [{ id: WS, name: "Mine", added_at: "", cloudId: "c1", owner: "u1" }] })],
    ["not listed (a shared space)", () => useWorkspaces.setState({ workspaces: [] })],
    ["deleted elsewhere", () => useVault.setState({ goneWorkspaceId: WS })],
  ])("never empties a workspace %s", async (_name, arrange) => {
    meta.set(TRASH_CLOCK_KEY, String(NOW - 60 * DAY));
    arrange();
    expect(await autoEmptyLocalTrash(NOW)).toBe(0);
    expect(calls("ydoc_delete")).toEqual([]);
  });

  it("deletes a long trash a thousand pages a write, stops when another workspace opens, and counts 0 when the listing fails", async () => {
    meta.set(TRASH_CLOCK_KEY, String(NOW - 60 * DAY));
    const old = Array.from({ length: 2500 }, (_, n) => P(`old${n}`));
    backend.handle("docs_trashed_before", () => old);
    await autoEmptyLocalTrash(NOW);
    expect(calls("ydoc_delete").map((args) => args.ids)).toEqual([old.slice(0, 1000), old.slice(1000, 2000), old.slice(2000)]);

    backend.handle("ydoc_delete", () => {
      useVault.setState({ activeWorkspaceId: "01HZZZZZZZZZZZZZZZZZZZZZZV" });
      return null;
    });
    await autoEmptyLocalTrash(NOW);
    expect(calls("ydoc_delete")).toHaveLength(4);
    useVault.setState({ activeWorkspaceId: WS });
    backend.handle("docs_trashed_before", () => new FakeRefusal("locked"));
    expect(await autoEmptyLocalTrash(NOW)).toBe(0);
    expect(console.warn).toHaveBeenCalledWith("autoEmptyLocalTrash failed (tried again next open):", expect.stringMatching(/locked/));
  });
});
