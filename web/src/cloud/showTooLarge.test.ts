import { afterEach, describe, expect, it } from "vitest";
import { setSyncHost, type HostPage } from "./host";
import { firstTooLargePicture, showTooLargePicture } from "./showTooLarge";

const page = (id: string, parentId: string | null, order: number): HostPage => ({ id, parentId, title: id, icon: null, iconSymbol: null, order });
const entry = (workspaceId: string, hash: string, ...docIds: string[]) => ({ workspaceId, hash, docIds });

// Open workspace "B": "top" (order 1) with child "deep", then "second" (order 2).
const openPages = [page("second", null, 2), page("deep", "top", 1), page("top", null, 1)];
const listed: Record<string, HostPage[]> = { A: [page("a1", null, 1)] };

function install(active: string, opened: string[]) {
  setSyncHost({
    activeWorkspaceId: () => active,
    openWorkspaceId: () => "B",
    workspaces: () => ["A", "B"].map((id) => ({ id, name: id, added_at: "", cloudId: null, owner: null })),
    pagesOfOpen: () => openPages,
    listPages: async (workspaceId) => listed[workspaceId] ?? [],
    openWorkspace: async (id) => void opened.push(`open ${id}`),
    selectDoc: async (id, anchor) => void opened.push(`select ${id} ${anchor}`),
  });
}

afterEach(() => setSyncHost(null));

describe("showing a picture too large to sync", () => {
  it("looks in the active workspace first, its pages depth first", async () => {
    install("B", []);
    const found = await firstTooLargePicture([entry("A", "h0", "a1"), entry("B", "h2", "second"), entry("B", "h1", "deep")]);
    expect(found).toEqual({ workspaceId: "B", pageId: "deep", hash: "h1" });
  });

  it("switches to the workspace holding it before selecting the page at the picture", async () => {
    const opened: string[] = [];
    install("B", opened);
    expect(await showTooLargePicture([entry("A", "h0", "a1"), entry("B", "h9", "gone")])).toBe(true);
    expect(opened).toEqual(["open A", "select a1 picture:h0"]);
    expect(await showTooLargePicture([entry("B", "h9", "gone")])).toBe(false);
  });
});
