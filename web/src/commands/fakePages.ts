// The store's page records in memory, for tests: the listing and writing commands of the page tree,
// answering as the back end does (the shared page table, src/pages/contract.json, holds both to that):
// every listing is of one workspace, and ids the back end refuses are refused here too.
import { FakeRefusal, type FakeBackend } from "../shell/fakeBackend";
import type { DocColumns, DocMetaRow } from "./records";

export interface FakePage extends DocMetaRow {
  workspaceId: string;
}

export interface FakePages {
  /** Every page, live and trashed; tests may replace or edit it at any time. */
  rows: FakePage[];
  trashed: Set<string>;
  /** Answers docs_list, docs_list_trashed, docs_create, docs_set_deleted and docs_save_meta from `rows`. */
  serve(backend: FakeBackend): FakeBackend;
}

const PAGE_ID = /^[0-7][0-9A-HJKMNP-TV-Z]{25}$/;
const WORKSPACE_ID = /^[A-Za-z0-9_-]{1,64}$/;

function checked(value: unknown, pattern: RegExp, what: string): string {
  if (typeof value !== "string" || !pattern.test(value)) throw new FakeRefusal(`not a valid ${what}: ${String(value)}`);
  return value;
}

/** A page as the listing answers it, without its workspace. */
function listed(row: FakePage): DocMetaRow {
  const { id, parentId, title, icon, iconSymbol, order, onlineOnly, offlineAvailable } = row;
  return { id, parentId, title, icon, iconSymbol, order, onlineOnly, offlineAvailable };
}

/** The column form of a listing, as the back end writes it. */
export function columnsOf(rows: readonly DocMetaRow[]): DocColumns {
  const at = new Map<string, number>();
  rows.forEach((row, index) => at.has(row.id) || at.set(row.id, index));
  const columns: DocColumns = { ids: [], titles: [], orders: [], parents: [], icons: [], iconSymbols: [], onlineOnly: [], offlineAvailable: [] };
  rows.forEach((row, index) => {
    columns.ids.push(row.id);
    columns.titles.push(row.title);
    columns.orders.push(row.order);
    columns.parents.push(row.parentId === null ? null : (at.get(row.parentId) ?? row.parentId));
    if (row.icon !== null) columns.icons.push(index, row.icon);
    if (row.iconSymbol !== null) columns.iconSymbols.push(index, row.iconSymbol);
    if (row.onlineOnly) columns.onlineOnly.push(index);
    if (row.offlineAvailable) columns.offlineAvailable.push(index);
  });
  return columns;
}

export function fakePages(rows: FakePage[] = []): FakePages {
  const pages: FakePages = {
    rows,
    trashed: new Set(),
    serve(backend) {
      const list = (args: Record<string, unknown> | null, trashed: boolean) => {
        const workspaceId = checked(args?.workspaceId, WORKSPACE_ID, "workspace id");
        return pages.rows.filter((row) => row.workspaceId === workspaceId && pages.trashed.has(row.id) === trashed).map(listed);
      };
      const listing = (args: Record<string, unknown> | null, trashed: boolean) => {
        const rows = list(args, trashed);
        const first = args?.first;
        if (first === undefined || first === null) return args?.columns === true ? columnsOf(rows) : rows;
        if (args?.columns !== true || typeof first !== "number" || first < 0) throw new FakeRefusal("`first` lists by column only");
        return { ...columnsOf(rows.slice(0, first)), total: rows.length };
      };
      return backend
        .handle("docs_list", ({ args }) => listing(args, false))
        .handle("docs_list_trashed", ({ args }) => listing(args, true))
        .handle("docs_create", ({ args }) => {
          const id = checked(args!.id, PAGE_ID, "page id");
          const workspaceId = checked(args!.workspaceId, WORKSPACE_ID, "workspace id");
          const parentId = (args!.parentId as string | null | undefined) ?? null;
          if (parentId !== null) checked(parentId, PAGE_ID, "parent page id");
          if (pages.rows.some((row) => row.id === id)) throw new FakeRefusal("UNIQUE constraint failed: documents.id");
          pages.rows.push({
            id,
            workspaceId,
            parentId,
            title: args!.title as string,
            icon: (args!.icon as string | null | undefined) ?? null,
            iconSymbol: (args!.iconSymbol as string | null | undefined) ?? null,
            order: args!.order as number,
            onlineOnly: false,
            offlineAvailable: false,
          });
          return null;
        })
        .handle("docs_set_deleted", ({ args }) => {
          const ids = Array.isArray(args!.ids) ? (args!.ids as unknown[]) : [args!.id];
          for (const id of ids.map((id) => checked(id, PAGE_ID, "page id"))) {
            if (args!.deleted) pages.trashed.add(id);
            else pages.trashed.delete(id);
          }
          return null;
        })
        .handle("docs_save_meta", ({ args }) => {
          const given = Array.isArray(args!.rows) ? (args!.rows as Record<string, unknown>[]) : [args!];
          // Every row is checked before any is written, as the store's one transaction does.
          const rows = given.map((row) => {
            const parentId = (row.parentId as string | null | undefined) ?? null;
            if (parentId !== null) checked(parentId, PAGE_ID, "parent page id");
            if (Array.isArray(args!.rows) && (typeof row.title !== "string" || typeof row.order !== "number")) {
              throw new FakeRefusal("a row lacks its title or order");
            }
            return {
              id: checked(row.id, PAGE_ID, "page id"),
              parentId,
              title: row.title as string,
              icon: (row.icon as string | null | undefined) ?? null,
              iconSymbol: (row.iconSymbol as string | null | undefined) ?? null,
              order: row.order as number,
            };
          });
          for (const { id, ...details } of rows) {
            const target = pages.rows.find((row) => row.id === id);
            if (target) Object.assign(target, details);
          }
          return null;
        });
    },
  };
  return pages;
}
