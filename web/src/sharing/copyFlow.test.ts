import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import type { DocMetaRow } from "../commands";
import { endWorld, makeWorld, USER, type World } from "../cloud/testSetup";
import { resetPushQueueForTests } from "../cloud/pushQueue";
import { useWorkspaces } from "../vault/workspaces";
import { resetSharesForTests, useShares } from "../cloud/access";
import { duplicateSharedToMine, finishSharedCopy, SHARED_COPY_KEY, setCopyDepsForTests } from "./copyToMine";
import { retryImagesNow } from "../cloud/pictures";

vi.mock("../cloud/pictures", async (original) => ({ ...(await original<typeof import("../cloud/pictures")>()), retryImagesNow: vi.fn() }));

const SPACE = "01HSPACE000000000000000000";
const MINE = "01HMINE0000000000000000000";
const ROOT = "01HR0000000000000000000000";
const CHILD = "01HC0000000000000000000000";
const HASH = "b".repeat(64);

const row = (id: string, parentId: string | null, order: number, title: string): DocMetaRow => ({ id, parentId, title, icon: null, iconSymbol: null, order, onlineOnly: false, offlineAvailable: false });

function pageWith(build: (fragment: Y.XmlFragment) => void): Uint8Array {
  const doc = new Y.Doc();
  build(doc.getXmlFragment("default"));
  return Y.encodeStateAsUpdate(doc);
}

let world: World;
let meta: Map<string, string>;
let roles: unknown[];
let created: { workspaceId: string; pages: { id: string; parentId: string | null; order: number; title: string }[]; pictures: { relPath: string; hash: string }[] }[];
let removed: string[];
let copied: [string, string][];

beforeEach(() => {
  meta = new Map();
  roles = ["edit"];
  created = [];
  removed = [];
  copied = [];
  world = makeWorld({
    meta_get: ({ args }) => meta.get(args!.key as string) ?? null,
    meta_set: ({ args }) => void meta.set(args!.key as string, args!.value as string),
    app_data_dir: () => "/data/",
    docs_list: ({ args }) => (args!.workspaceId === SPACE ? [row(ROOT, null, 4, "Shared"), row(CHILD, ROOT, 2, "Child")] : [row("01HOWN0000000000000000000A", null, 7, "Own")]),
    path_exists: ({ args }) => (args!.path as string).endsWith("p.png"),
    create_dir_all: () => null,
    copy_file: ({ args }) => {
      copied.push([args!.from as string, args!.to as string]);
      return 1234;
    },
    attachment_uploaded_hashes: () => [],
    docs_create_many: ({ args }) => {
      created.push(args as (typeof created)[number]);
      return (args!.pages as unknown[]).length;
    },
    docs_lookup: () => [],
    remove_dir_all: ({ args }) => void removed.push(args!.path as string),
  });
  world.cloud.answer = (call) => (call.rpc === "page_role" ? { data: roles.length > 1 ? roles.shift() : roles[0] } : { data: [] });
  useShares.setState({ shares: [{ rootId: ROOT, space: SPACE, spaceCloud: "x", ownerId: "o", ownerName: null, ownerEmail: null, role: "view", title: null, sharedAt: null, ending: null, endingUnsent: false }], spaceOfDoc: new Map([[ROOT, SPACE], [CHILD, SPACE]]), roleOfDoc: new Map([[ROOT, "view"], [CHILD, "view"]]) });
  useWorkspaces.setState({ workspaces: [{ id: MINE, name: "Mine", added_at: "", cloudId: null, owner: USER }], viewerId: USER, activeId: MINE, offlineMode: false });
  const states: Record<string, Uint8Array> = {
    [ROOT]: pageWith((fragment) => {
      const image = new Y.XmlElement("image");
      for (const [key, value] of Object.entries({ dataRel: `attachments/${ROOT}/p.png`, src: `attachments/${ROOT}/p.png`, hash: HASH })) image.setAttribute(key, value);
      fragment.insert(0, [image]);
    }),
    [CHILD]: pageWith(() => {}),
  };
  setCopyDepsForTests({ readLocal: async (page) => states[page] ?? null, bring: async () => ({ kind: "present" }), storageRefused: async () => false });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  setCopyDepsForTests(null);
  resetSharesForTests();
  resetPushQueueForTests();
  endWorld(world);
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

describe("copying a shared page into the own space", () => {
  it("writes the tree as new pages after the target's last top-level page, with its pictures", async () => {
    const progress: string[] = [];
    const result = await duplicateSharedToMine(ROOT, { onProgress: (event) => progress.push(`${event.phase} ${event.done}/${event.total}`) });
    expect(result).toMatchObject({ result: "done", workspaceId: MINE, pages: 2, pictures: 1, picturesMissing: 0 });
    const [batch] = created;
    const [root, child] = batch!.pages;
    expect(batch!.workspaceId).toBe(MINE);
    expect([root!.id, root!.parentId, root!.order, root!.title]).toEqual([(result as { rootCopyId: string }).rootCopyId, null, 8, "Shared"]);
    expect([child!.parentId, child!.order, child!.title]).toEqual([root!.id, 2, "Child"]);
    expect([root!.id, child!.id]).not.toContain(ROOT);
    expect(batch!.pictures).toEqual([{ relPath: `attachments/${root!.id}/p.png`, hash: HASH }]);
    expect(copied).toEqual([[`/data/workspaces/${SPACE}/attachments/${ROOT}/p.png`, `/data/workspaces/${MINE}/attachments/${root!.id}/p.png`]]);
    expect(meta.get(SHARED_COPY_KEY)).toBe("");
    expect(progress).toEqual(["reading 1/2", "reading 2/2", "pictures 1/1", "writing 0/2", "writing 2/2"]);
    // The copied pictures are due for upload at once.
    expect(retryImagesNow).toHaveBeenCalledTimes(1);
  });

  it("answers accessLost when access ends before the write, and removes what it staged", async () => {
    roles = ["edit", null];
    const result = await duplicateSharedToMine(ROOT);
    expect(result).toEqual({ result: "accessLost" });
    expect(created).toEqual([]);
    expect(removed).toHaveLength(2);
    expect(removed.every((path) => path.startsWith(`/data/workspaces/${MINE}/attachments/`))).toBe(true);
    expect(meta.get(SHARED_COPY_KEY)).toBe("");
  });

  it("is unavailable for an own page and shares one answer between two calls for one page", async () => {
    expect(await duplicateSharedToMine("01HOWN0000000000000000000A")).toEqual({ result: "unavailable" });
    const [first, second] = [duplicateSharedToMine(ROOT), duplicateSharedToMine(ROOT)];
    expect(first).toBe(second);
    await first;
    expect(created).toHaveLength(1);
  });
});

describe("finishing a stopped copy", () => {
  it("removes the staged folders of pages that were never written and clears the journal", async () => {
    const written = "01HW0000000000000000000000";
    meta.set(SHARED_COPY_KEY, JSON.stringify({ base: "/data", target: MINE, ids: [written, "01HS0000000000000000000000", 5] }));
    world.backend.handle("docs_lookup", () => [{ id: written, workspaceId: MINE, title: "", icon: null, iconSymbol: null, trashed: false }]);
    await finishSharedCopy();
    expect(removed).toEqual([`/data/workspaces/${MINE}/attachments/01HS0000000000000000000000`]);
    expect(meta.get(SHARED_COPY_KEY)).toBe("");
  });

  it("clears a journal it cannot read without touching any folder", async () => {
    meta.set(SHARED_COPY_KEY, "{not json");
    await finishSharedCopy();
    expect(removed).toEqual([]);
    expect(meta.get(SHARED_COPY_KEY)).toBe("");
  });
});
