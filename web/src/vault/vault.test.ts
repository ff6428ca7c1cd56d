import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { columnsOf, fakePages, type FakePage, type FakePages } from "../commands/fakePages";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { flushPending } from "./saveRegistry";
import { setPageContent, type PageContent } from "./content";
import { askListEarly, askWorkspaceEarly, docOf, dropListEarly, noteListEarly, planRestore, planRestoreMany, resetVaultForTests, setVaultCloudHooks, toDocNode, useVault, type DocNode } from "./vault";
import { installCloudPort, localOnly } from "./cloudPort";
import { PageForest } from "./pageTree";
import { useAuthState } from "./authStore";

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
/** Page ids in the checked form, readable in the tests: P("a") and so on. */
const P = (name: string) => `01J${name.toUpperCase().padStart(23, "0")}`;

let backend: FakeBackend;
let pages: FakePages;
let meta: Map<string, string>;
const row = (id: string, parentId: string | null, order: number, title = id): FakePage => ({
  id,
  workspaceId: WS,
  parentId,
  title,
  icon: null,
  iconSymbol: null,
  order,
  onlineOnly: false,
  offlineAvailable: false,
});
const writes = (command: string) => backend.calls.filter((call) => call.command === command).map((call) => call.args!);

const content: PageContent = {
  readDoc: vi.fn(async () => ({ status: "content" as const, state: new Uint8Array([0, 0]) })),
  holdDoc: vi.fn(async () => true),
  releaseDoc: vi.fn(async () => {}),
  observeUpdates: () => {},
  commitUpdates: async () => ({ outcome: "none", hadLocal: false, version: null }),
  closeUpdates: async () => {},
};

beforeEach(() => {
  resetVaultForTests();
  pages = fakePages();
  meta = new Map();
  setPageContent(content);
  backend = pages.serve(createFakeBackend())
    .install()
    .handle("app_data_dir", () => "/data/")
    .handle("docs_touch_opened", () => null)
    .handle("meta_get", ({ args }) => meta.get(args!.key as string) ?? null)
    .handle("meta_set", ({ args }) => void meta.set(args!.key as string, args!.value as string))
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  backend.uninstall();
  setPageContent(null);
  vi.restoreAllMocks();
});

const vault = () => useVault.getState();
const titles = () => vault().tree.map((node) => `${node.title}${node.children.length ? `(${node.children.map((c) => c.title).join(" ")})` : ""}`).join(" ");

describe("loadWorkspace", () => {
  it("lists the pages, builds the tree, keeps only live expanded ids and reopens the saved page", async () => {
    pages.rows = [row(P("a"), null, 1, "A"), row(P("b"), P("a"), 1, "B"), row(P("c"), null, 2, "C")];
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("b"), expandedIds: [P("a"), "gone", 7], recentDocIds: [P("c")] }));
    await vault().loadWorkspace(WS);
    expect(vault()).toMatchObject({ status: "ready", activeWorkspaceId: WS, workspaceDir: `/data/workspaces/${WS}`, selectedId: P("b") });
    expect([...vault().expandedIds]).toEqual([P("a")]);
    expect(titles()).toBe("A(B) C");
    expect(vault().loadedDoc).toMatchObject({ meta: { id: P("b") }, held: true });
    expect(vault().mruIds).toEqual([P("b"), P("c")]);
  });

  it("asks the saved page's content while the tree is still being listed, and gives the hold back when the page left the tree", async () => {
    pages.rows = [row(P("a"), null, 1, "A"), row(P("b"), null, 2, "B")];
    const list = pages.rows;
    let readBeforeList = false;
    backend.handle("docs_list", async () => {
      await vi.waitFor(() => expect(content.readDoc).toHaveBeenCalled());
      readBeforeList = true;
      return columnsOf(list);
    });
    vi.mocked(content.readDoc).mockClear();
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("b"), expandedIds: [], recentDocIds: [] }));
    await vault().loadWorkspace(WS);
    expect(readBeforeList).toBe(true);
    expect(content.readDoc).toHaveBeenCalledTimes(1);
    expect(vault().loadedDoc).toMatchObject({ meta: { id: P("b") }, held: true });

    vi.mocked(content.releaseDoc).mockClear();
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("z"), expandedIds: [], recentDocIds: [] }));
    await vault().loadWorkspace(WS);
    await vi.waitFor(() => expect(content.releaseDoc).toHaveBeenCalledWith(P("z")));
    expect(vault().loadedDoc).toBeNull();
  });

  it("publishes the reopened page with its tree, before anything drawn in between could see the tree alone", async () => {
    pages.rows = [row(P("a"), null, 1, "A"), row(P("b"), null, 2, "B")];
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("b"), expandedIds: [], recentDocIds: [] }));
    // A render is scheduled like this one: a microtask queued by the store's first change.
    let firstDrawn: { tree: number; loaded: string | null } | null = null;
    const stop = useVault.subscribe((state) => {
      if (state.status !== "ready" || firstDrawn) return;
      firstDrawn = { tree: 0, loaded: null };
      queueMicrotask(() => (firstDrawn = { tree: vault().tree.length, loaded: vault().loadedDoc?.meta.id ?? null }));
    });
    await vault().loadWorkspace(WS);
    stop();
    expect(firstDrawn).toEqual({ tree: 2, loaded: P("b") });
  });

  it("opens the reopened page by its own read when the early one failed", async () => {
    pages.rows = [row(P("a"), null, 1, "A")];
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("a"), expandedIds: [], recentDocIds: [] }));
    vi.mocked(content.readDoc).mockRejectedValueOnce(new Error("[io] read failed"));
    await vault().loadWorkspace(WS);
    expect(vault()).toMatchObject({ status: "ready", selectedId: P("a"), loadedDoc: null, error: "[io] read failed" });
    expect(titles()).toBe("A");
  });

  it("takes the saved state asked before the workspace opens, its page's read sent as the load starts", async () => {
    pages.rows = [row(P("a"), null, 1, "A")];
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("a"), expandedIds: [], recentDocIds: [] }));
    askWorkspaceEarly(WS);
    await vi.waitFor(() => expect(backend.calls.filter((call) => call.command === "meta_get")).toHaveLength(1));
    await Promise.resolve();
    vi.mocked(content.readDoc).mockClear();
    const loading = vault().loadWorkspace(WS);
    expect(content.readDoc).toHaveBeenCalledWith(P("a"), true);
    await loading;
    expect(backend.calls.filter((call) => call.command === "meta_get" && call.args!.key === `ws-state:${WS}`)).toHaveLength(1);
    expect(vault().loadedDoc).toMatchObject({ meta: { id: P("a") }, held: true });
  });

  it("leaves a state asked early for another workspace unused", async () => {
    pages.rows = [row(P("a"), null, 1, "A")];
    const other = "01HZZZZZZZZZZZZZZZZZZZZZZX";
    meta.set(`ws-state:${other}`, JSON.stringify({ version: 1, openDocId: P("x"), expandedIds: [], recentDocIds: [] }));
    meta.set(`ws-state:${WS}`, JSON.stringify({ version: 1, openDocId: P("a"), expandedIds: [], recentDocIds: [] }));
    askWorkspaceEarly(other);
    await vault().loadWorkspace(WS);
    expect(vault()).toMatchObject({ selectedId: P("a"), loadedDoc: { meta: { id: P("a") } } });
    expect(content.readDoc).not.toHaveBeenCalledWith(P("x"), expect.anything());
  });

  it.each<[string, string, "kept" | "dropped" | "refused", string, number]>([
    ["takes the list asked as the page started", WS, "kept", "A", 1],
    ["asks again once pages may have changed since", WS, "dropped", "A B", 2],
    ["asks again when the early ask failed", WS, "refused", "A B", 2],
    ["asks its own when another workspace's was asked", "01HZZZZZZZZZZZZZZZZZZZZZZX", "kept", "A B", 2],
  ])("page list asked early: %s", async (_name, noted, fate, shown, lists) => {
    const notes = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => notes.get(key) ?? null,
      setItem: (key: string, value: string) => notes.set(key, value),
      removeItem: (key: string) => notes.delete(key),
    });
    pages.rows = [row(P("a"), null, 1, "A")];
    const listed = backend.calls.length;
    if (fate === "refused") backend.handle("docs_list", () => new FakeRefusal("store busy"));
    noteListEarly(noted);
    askListEarly();
    await vi.waitFor(() => expect(backend.calls.slice(listed).filter((call) => call.command === "docs_list")).toHaveLength(1));
    pages.serve(backend);
    // A page made after the early ask: the list taken early does not hold it.
    pages.rows = [...pages.rows, row(P("b"), null, 2, "B")];
    if (fate === "dropped") dropListEarly();
    await vault().loadWorkspace(WS);
    expect(titles()).toBe(shown);
    expect(backend.calls.slice(listed).filter((call) => call.command === "docs_list")).toHaveLength(lists);
    vi.unstubAllGlobals();
  });

  it("refuses a workspace id the back end would refuse, without calling it", async () => {
    await vault().loadWorkspace("../etc");
    expect(vault().status).toBe("error");
    expect(backend.calls.some((call) => call.command === "docs_list")).toBe(false);
  });

  it("shows a page whose id is refused, and reports a write to it instead of sending it", async () => {
    pages.rows = [row("legacy-id", null, 1, "Old"), row(P("a"), null, 2, "A")];
    await vault().loadWorkspace(WS);
    expect(titles()).toBe("Old A");
    await expect(vault().saveTitle("legacy-id", "New")).rejects.toThrow(/legacy-id/);
    expect(vault().error).toMatch(/can’t be changed/);
    expect(writes("docs_save_meta")).toEqual([]);
  });
});

describe("page operations", () => {
  beforeEach(async () => {
    pages.rows = [row(P("a"), null, 1.5, "A"), row(P("b"), null, 2.5, "B"), row(P("x"), P("a"), 1, "X"), row(P("y"), P("a"), 2, "Y")];
    await vault().loadWorkspace(WS);
  });

  it("creates a page after its last sibling, selects it with empty content and expands its parent", async () => {
    const id = await vault().createChildDoc(P("a"));
    expect(writes("docs_create")).toEqual([expect.objectContaining({ id, workspaceId: WS, parentId: P("a"), title: "Untitled", order: 3 })]);
    expect(vault()).toMatchObject({ selectedId: id, loadedDoc: { held: false, meta: { id } } });
    expect(vault().expandedIds.has(P("a"))).toBe(true);
    const top = await vault().createChildDoc(null);
    expect(vault().documents.find((doc) => doc.id === top)!.order).toBe(3.5);
  });

  it("records a page opened by being made like one chosen in the tree, and a flush writes it at once", async () => {
    const made = (await vault().createChildDoc(P("a")))!;
    const top = (await vault().createChildDoc(null))!;
    await vault().selectDoc(P("b"));
    const stamped = () => writes("docs_touch_opened").map((args) => args.id);
    // Stamps wait for the next paint; a quit in between must not lose them.
    expect(stamped()).not.toContain(made);
    await flushPending();
    expect(stamped()).toEqual(expect.arrayContaining([made, top, P("b")]));
  });

  it("moves between parents, saving only the pages whose parent or order changed", async () => {
    await vault().moveDoc(P("b"), P("a"), P("y"));
    expect(titles()).toBe("A(X B Y)");
    // One write for the whole move: a big sibling list is renumbered at once.
    expect(writes("docs_save_meta")).toHaveLength(1);
    const rows = writes("docs_save_meta")[0]!.rows as Record<string, unknown>[];
    expect(rows.map((args) => [args.id, args.parentId, args.order])).toEqual([
      [P("b"), P("a"), 2],
      [P("y"), P("a"), 3],
      [P("a"), null, 1],
    ]);
  });

  it("writes nothing for a move into the page's own subtree", async () => {
    await vault().moveDoc(P("a"), P("x"), null);
    expect(writes("docs_save_meta")).toEqual([]);
  });

  it("stores a title, and on a refused save throws without the raw error, keeping the stored title", async () => {
    await vault().saveTitle(P("a"), "Plans");
    expect(vault().documents.find((doc) => doc.id === P("a"))!.title).toBe("Plans");
    backend.handle("docs_save_meta", () => new FakeRefusal("[disk-full] save title: full"));
    await expect(vault().saveTitle(P("a"), "Other")).rejects.toBeTruthy();
    expect(vault().error).toBeNull();
    expect(vault().documents.find((doc) => doc.id === P("a"))!.title).toBe("Plans");
  });

  it("keeps a title and an icon given while the disk is full, a move meanwhile included, and saves them once it is not", async () => {
    let full = true;
    backend.handle("docs_save_meta", ({ args }) => {
      if (full) return new FakeRefusal("[disk-full] saving a document's details: database or disk is full");
      for (const row of (args!.rows as Record<string, unknown>[] | undefined) ?? [args!]) {
        Object.assign(pages.rows.find((r) => r.id === row.id)!, { parentId: row.parentId, order: row.order, title: row.title, icon: row.icon, iconSymbol: row.iconSymbol });
      }
      return null;
    });
    await vault().renameDoc(P("a"), "Renamed while full");
    await vault().setDocIcon(P("a"), "🌱");
    expect(vault().documents.find((doc) => doc.id === P("a"))!.title).toBe("A");
    expect(vault().error).toBeNull();
    full = false;
    await vault().moveDoc(P("a"), null, null);
    expect(pages.rows.find((r) => r.id === P("a"))).toMatchObject({ title: "Renamed while full", icon: "🌱" });
    await flushPending();
    expect(pages.rows.find((r) => r.id === P("a"))).toMatchObject({ title: "Renamed while full", icon: "🌱" });
    expect(vault().documents.find((doc) => doc.id === P("a"))).toMatchObject({ title: "Renamed while full", icon: "🌱" });
  });

  it("keeps emoji and symbol exclusive", async () => {
    await vault().setDocSymbol(P("a"), "rocket-launch:blue");
    await vault().setDocIcon(P("a"), "🚀");
    expect(vault().documents.find((doc) => doc.id === P("a"))).toMatchObject({ icon: "🚀", iconSymbol: null });
    expect(writes("docs_save_meta").at(-1)).toMatchObject({ icon: "🚀", iconSymbol: null });
  });

  it("trashes with 'reparent' by moving the children one level up after their new siblings", async () => {
    await vault().selectDoc(P("a"));
    await vault().deleteDoc(P("a"), "reparent");
    expect(titles()).toBe("B X Y");
    expect(vault().documents.filter((doc) => doc.parent_id === null).map((doc) => [doc.title, doc.order])).toEqual([
      ["B", 2.5],
      ["X", 3.5],
      ["Y", 4.5],
    ]);
    expect(vault()).toMatchObject({ selectedId: null, loadedDoc: null });
    expect([...pages.trashed]).toEqual([P("a")]);
  });

  it("keeps the sub-pages in the order the user gave them when trashing with 'reparent'", async () => {
    await vault().moveDoc(P("y"), P("a"), P("x"));
    expect(titles()).toBe("A(Y X) B");
    await vault().deleteDoc(P("a"), "reparent");
    expect(titles()).toBe("B Y X");
  });

  it("trashes a whole subtree and restores it", async () => {
    await vault().deleteDoc(P("a"), "subtree");
    expect(titles()).toBe("B");
    expect(pages.trashed).toEqual(new Set([P("a"), P("x"), P("y")]));
    expect(writes("docs_set_deleted")).toHaveLength(1);
    await vault().restoreDoc(P("x"));
    expect(titles()).toBe("A(X) B");
  });

  it("writes the workspace state after the selection changes, at once on a flush", async () => {
    await vault().selectDoc(P("b"));
    await flushPending();
    expect(JSON.parse(meta.get(`ws-state:${WS}`)!)).toMatchObject({ version: 1, openDocId: P("b") });
  });

  it("steps back and forward through opened pages, skipping trashed ones", async () => {
    await vault().selectDoc(P("a"));
    await vault().selectDoc(P("x"));
    await vault().selectDoc(P("b"));
    await vault().deleteDoc(P("x"), "subtree");
    vault().goBack();
    await vi.waitFor(() => expect(vault().selectedId).toBe(P("a")));
    expect(vault()).toMatchObject({ canGoBack: false, canGoForward: true, navOpen: P("a") });
    vault().goForward();
    await vi.waitFor(() => expect(vault().selectedId).toBe(P("b")));
  });
});

describe("planRestore", () => {
  const node = (id: string, parent: string | null, order: number) => toDocNode(row(id, parent, order));
  it("brings a broken chain back with its top at the end of the top level", () => {
    const live = [node("L", null, 4)];
    const trash = [node("t1", "purged", 7), node("t2", "t1", 1), node("p", "t2", 3)];
    expect(planRestore(live, trash, "p").map((n) => [n.id, n.parent_id, n.order])).toEqual([
      ["t1", null, 5],
      ["t2", "t1", 1],
      ["p", "t2", 3],
    ]);
  });
  it("puts a page with a live parent at the end of its children", () => {
    expect(planRestore([node("L", null, 1), node("c", "L", 2)], [node("p", "L", 1)], "p")[0]).toMatchObject({ parent_id: "L", order: 3 });
  });
  it("restores many pages as restoring them in turn would", () => {
    const live = [node("L", null, 1), node("c", "L", 2)];
    // p and q under L; r under the trashed s, whose parent is gone; s again after its own restore.
    const trash = [node("p", "L", 1), node("q", "L", 9), node("s", "gone", 1), node("r", "s", 4), node("t", "t", 1)];
    const plan = planRestoreMany(live, trash, ["p", "q", "r", "s", "t"]).map((n) => [n.id, n.parent_id, n.order]);
    expect(plan).toEqual([
      ["p", "L", 3],
      ["q", "L", 4],
      ["s", null, 2],
      ["r", "s", 4],
      ["t", null, 3],
    ]);
    let inTurn = live;
    const left = [...trash];
    for (const id of ["p", "q", "r", "s", "t"]) {
      const step = planRestore(inTurn, left, id);
      inTurn = [...inTurn, ...step];
      for (const done of step) left.splice(left.findIndex((n) => n.id === done.id), 1);
    }
    expect(inTurn.slice(live.length).map((n) => [n.id, n.parent_id, n.order])).toEqual(plan);
    // Planned through the live list's tree, the answer is the same.
    expect(planRestoreMany(live, trash, ["p", "q", "r", "s", "t"], PageForest.build(live)).map((n) => [n.id, n.parent_id, n.order])).toEqual(plan);
  });
  it("plans through the live tree as through the list, the tree regular or not", () => {
    const cases: { live: DocNode[]; trash: DocNode[] }[] = [
      { live: [node("L", null, 4), node("c", "L", 2), node("d", "L", 7)], trash: [node("p", "L", 1), node("t1", "purged", 7), node("t2", "t1", 1)] },
      // A live page under a parent that is not live: its stored parent's order still counts.
      { live: [node("L", null, 4), node("o", "purged", 9)], trash: [node("p", "purged", 1), node("t2", "t1", 1)] },
    ];
    for (const { live, trash } of cases) {
      const ids = trash.map((n) => n.id);
      expect(planRestoreMany(live, trash, ids, PageForest.build(live))).toEqual(planRestoreMany(live, trash, ids));
    }
  });
});

describe("telling the cloud", () => {
  const told: string[] = [];
  beforeEach(async () => {
    told.length = 0;
    setVaultCloudHooks({
      queueDoc: (id) => void told.push(`row ${id}`),
      queueDeleted: (ids) => void told.push(`trash ${ids.join(",")}`),
      workspaceOpened: (id) => void told.push(`opened ${id}`),
    });
    pages.rows = [row(P("a"), null, 1, "A"), row(P("b"), null, 2, "B"), row(P("x"), P("a"), 1, "X")];
    await vault().loadWorkspace(WS);
  });
  afterEach(() => {
    setVaultCloudHooks(null);
    installCloudPort(null);
  });

  it("queues every changed row, and lifts children before trashing their parent", async () => {
    const made = (await vault().createChildDoc(null))!;
    await vault().saveTitle(P("b"), "Bee");
    await vault().saveDocIcon(P("b"), { icon: "🌱", iconSymbol: null });
    await vault().moveDoc(P("b"), null, P("a"));
    await vault().deleteDoc(P("a"), "reparent");
    await vault().restoreDoc(P("a"));
    expect(told).toEqual([
      `opened ${WS}`,
      `row ${made}`,
      `row ${P("b")}`, // renamed
      `row ${P("b")}`, // re-iconed
      `row ${P("b")}`, // moved before A, which is renumbered
      `row ${P("a")}`,
      `row ${P("x")}`, // lifted out of the trashed A first
      `trash ${P("a")}`,
      `row ${P("a")}`, // restored
    ]);
  });

  it("asks the plan before making a page and has it counted, except a page made for the user", async () => {
    let room = 1;
    const counted: string[] = [];
    setVaultCloudHooks({
      mayMakeDocs: async (_workspace, n) => n <= room,
      docsMade: (workspace, ids) => void counted.push(...ids.map((id) => `${workspace} ${id}`)),
    });
    const made = (await vault().createChildDoc(null))!;
    room = 0;
    expect(await vault().createChildDoc(P("a"))).toBeNull();
    const auto = (await vault().createChildDoc(null, { auto: true }))!;
    expect(counted).toEqual([`${WS} ${made}`, `${WS} ${auto}`]);
    expect(writes("docs_create").map((args) => args.id)).toEqual([made, auto]);
  });

  it("keeps a view-only shared page as it is and says why", async () => {
    const viewOnly = (id: string) => id === P("b");
    installCloudPort({
      ...localOnly,
      mayWrite: (id) => !viewOnly(id),
      mayMoveOrTrash: (id) => !viewOnly(id),
    });
    await vault().saveTitle(P("b"), "Mine now");
    await vault().deleteDoc(P("b"), "reparent");
    expect(await vault().createChildDoc(P("b"))).toBeNull();
    expect(writes("docs_save_meta")).toEqual([]);
    expect(writes("docs_set_deleted")).toEqual([]);
    expect(told).toEqual([`opened ${WS}`]);
    expect(vault().toast?.description).toBe("You can view this page, not edit it.");
  });

  it("moves a shared page the user made under another page they may edit, never to the top level", async () => {
    useAuthState.setState({ status: "signedIn", user: { id: "me", email: "me@example.com", name: null }, session: null });
    // Every page sits in a space shared with the user, who may edit it and made x.
    installCloudPort({
      ...localOnly,
      sharedAccess: () => "edit",
      mayMoveOrTrash: (id, userId) => id === P("x") && userId === "me",
    });
    await vault().moveDoc(P("x"), null, P("a"));
    expect(writes("docs_save_meta")).toEqual([]);
    expect(vault().toast?.description).toBe("You can view this page, not edit it.");
    await vault().moveDoc(P("x"), P("b"), null);
    expect(vault().documents.find((doc) => doc.id === P("x"))?.parent_id).toBe(P("b"));
    expect(told).toContain(`row ${P("x")}`);
    useAuthState.setState({ status: "signedOut", user: null, session: null });
  });
});

describe("a page by id", () => {
  it("follows each new page list", () => {
    const page = (id: string, title: string) => ({ id, title, parent_id: null, order: 1 }) as DocNode;
    const first = { documents: [page("a", "One"), page("b", "Two")] };
    expect(docOf(first, "b")?.title).toBe("Two");
    const next = { documents: [page("a", "Renamed")] };
    expect(docOf(next, "a")?.title).toBe("Renamed");
    expect(docOf(next, "b")).toBeUndefined();
    expect(docOf(first, null)).toBeUndefined();
  });
});
