// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { foldForIndex, SEARCH_FOLD_VERSION } from "../search/fold";
import { createFakeBackend, FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import { markdownToJson, jsonToYDocState } from "./docState";
import { createImportedDocs, IMPORT_BATCH, type ImportedPage } from "./pages";

const { json, ext } = markdownToJson("A note about *gardens*");
const state = jsonToYDocState(json, ext);
const page = (index: number, parentId: string | null = null): ImportedPage =>
  ({ id: `p${index}`, title: `Note ${index}`, icon: null, parentId, crdtState: state, json, createdAt: 1000 + index, updatedAt: 2000 + index });

describe("createImportedDocs", () => {
  let backend: FakeBackend | null = null;
  afterEach(() => {
    backend?.uninstall();
    backend = null;
    vi.restoreAllMocks();
  });

  it("writes every page in batches, parents first, each with its times and search text", async () => {
    const batches: Record<string, unknown>[][] = [];
    backend = createFakeBackend()
      .install()
      .handle("docs_create_many", (call) => {
        batches.push(call.args!.pages as Record<string, unknown>[]);
        return batches.at(-1)!.length;
      });
    const pages = Array.from({ length: IMPORT_BATCH * 2 + 5 }, (_, index) => page(index, index === 0 ? "p1" : null));
    const ids = await createImportedDocs(pages, { workspaceId: "w" });
    expect(Math.max(...batches.map((batch) => batch.length))).toBeLessThanOrEqual(IMPORT_BATCH);
    expect(batches.length).toBeLessThan(pages.length / 8);
    const written = batches.flat();
    expect(written).toHaveLength(pages.length);
    expect(new Set(written.map((row) => row.id))).toEqual(new Set(pages.map((one) => one.id)));
    expect(ids.indexOf("p1")).toBeLessThan(ids.indexOf("p0"));
    const first = written.find((row) => row.id === "p7")!;
    expect(first).toMatchObject({
      createdAt: 1007,
      updatedAt: 2007,
      bodyText: "A note about gardens",
      bodyTextV: expect.any(Number),
      foldVersion: expect.any(Number),
      titleFold: foldForIndex("Note 7"),
      titleFoldV: SEARCH_FOLD_VERSION,
    });
  });

  it("keeps the pages before a refused one and reports that page's error", async () => {
    const created: string[] = [];
    backend = createFakeBackend()
      .install()
      .handle("docs_create_many", () => {
        throw new FakeRefusal("a page id appears twice in the copy");
      })
      .handle("docs_create", (call) => {
        const id = String(call.args!.id);
        if (created.includes(id)) throw new FakeRefusal("UNIQUE constraint failed: documents.id");
        created.push(id);
        return null;
      });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(createImportedDocs([page(1), page(2), page(1), page(3)], { workspaceId: "w" })).rejects.toThrow("UNIQUE constraint failed");
    expect(created).toEqual(["p1", "p2"]);
  });
});
