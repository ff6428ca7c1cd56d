// Tests only: the store's page rows, trash and meta table kept in memory behind a fake back end,
// answering what the vault asks when it opens, lists, creates, saves and trashes pages. The test
// keeps the state and may replace any part of it between calls.
import type { FakeBackend } from "../shell/fakeBackend";
import { FakeRefusal } from "../shell/fakeBackend";
import type { DocMetaRow } from "./records";

export interface StoredPages {
  rows: DocMetaRow[];
  trashed: Set<string>;
}

/** `meta_get` and `meta_set` on the map `meta()` answers at each call. */
export function serveMeta(backend: FakeBackend, meta: () => Map<string, string>): FakeBackend {
  return backend
    .handle("meta_get", ({ args }) => meta().get(args!.key as string) ?? null)
    .handle("meta_set", ({ args }) => void meta().set(args!.key as string, args!.value as string));
}

const SAVED_FIELDS = ["parentId", "order", "title", "icon", "iconSymbol"] as const;

/** The page commands of one workspace, on the rows and trash `pages()` answers at each call. */
export function servePages(backend: FakeBackend, pages: () => StoredPages): FakeBackend {
  const live = () => pages().rows.filter((row) => !pages().trashed.has(row.id));
  return backend
    .handle("app_data_dir", () => "/data/")
    .handle("docs_list", () => live())
    .handle("docs_list_trashed", () => pages().rows.filter((row) => pages().trashed.has(row.id)))
    .handle("docs_touch_opened", () => null)
    .handle("docs_set_deleted", ({ args }) => void (args!.deleted ? pages().trashed.add(args!.id as string) : pages().trashed.delete(args!.id as string)))
    .handle("docs_save_meta", ({ args }) => {
      const target = pages().rows.find((row) => row.id === args!.id);
      if (!target) return new FakeRefusal("no such page");
      for (const field of SAVED_FIELDS) if (field in args!) Object.assign(target, { [field]: args![field] });
      return null;
    });
}
