import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import type { DocMetaRow } from "../commands";
import { setPageContent, type PageContent } from "./content";
import { resetVaultForTests, useVault } from "./vault";
import { emptyTrash, purgeDoc, purgeDocs, restoreAllTrash, trashedBelow } from "./trash";

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
const P = (name: string) => `01J${name.toUpperCase().padStart(23, "0")}`;
const row = (id: string, parentId: string | null, order: number): DocMetaRow => ({
  id,
  parentId,
  title: id,
  icon: null,
  iconSymbol: null,
  order,
  onlineOnly: false,
  offlineAvailable: false,
});

let backend: FakeBackend;
let rows: DocMetaRow[];
let trashed: Set<string>;
let refuse: string | null;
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
  // a(x(z)) b; x, z and b trashed.
  rows = [row(P("a"), null, 1), row(P("x"), P("a"), 1), row(P("z"), P("x"), 1), row(P("b"), null, 2)];
  trashed = new Set([P("x"), P("z"), P("b")]);
  backend = createFakeBackend()
    .install()
    .handle("app_data_dir", () => "/data/")
    .handle("docs_list", () => rows.filter((r) => !trashed.has(r.id)))
    .handle("docs_list_trashed", () => rows.filter((r) => trashed.has(r.id)))
    .handle("docs_touch_opened", () => null)
    .handle("meta_get", () => null)
    .handle("meta_set", () => null)
    .handle("remove_dir_all", () => null)
    .handle("docs_set_deleted", ({ args }) => void (args!.deleted ? trashed.add(args!.id as string) : trashed.delete(args!.id as string)))
    .handle("docs_save_meta", ({ args }) => {
      Object.assign(rows.find((r) => r.id === args!.id)!, { parentId: args!.parentId, order: args!.order });
      return null;
    })
    .handle("ydoc_delete", ({ args }) => {
      if (args!.id === refuse) return new FakeRefusal("disk full");
      rows = rows.filter((r) => r.id !== args!.id);
      trashed.delete(args!.id as string);
      return null;
    });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await vault().loadWorkspace(WS);
});
afterEach(() => {
  backend.uninstall();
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

  it("restores everything, with the tree rebuilt", async () => {
    await restoreAllTrash();
    expect(await vault().loadTrash()).toEqual([]);
    expect(vault().documents.map((doc) => doc.id).sort()).toEqual([P("a"), P("b"), P("x"), P("z")].sort());
  });
});
