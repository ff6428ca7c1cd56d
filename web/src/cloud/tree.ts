// The page-tree pull of the open own workspace: every cloud page row merged into the store, and
// pages the cloud deleted for good, or confirms it removed, dropped here.
import { docsKnownToCloud, docsUpsertCloudMetaBatch } from "../commands/cloud";
import type { CloudMetaRow } from "../commands/records";
import { useAuthState } from "../vault/authStore";
import { isSupabaseConfigured } from "./config";
import { isSyncPaused, supabase } from "./client";
import { classify, PAGE_ROWS, readAllRows } from "./errors";
import { host } from "./host";
import { uuidToUlid } from "../vault/cloudIds";
import { AUTHOR_COLUMNS, notePageAuthors } from "./authors";
import { owedPurgeIds, removedFromCloud } from "./purge";
import { isSharedSpace } from "./access";
import { noteCloudTime } from "./detailsClock";

export const TREE_COLUMNS = `id, parent_id, title, icon, icon_symbol, order, updated_at, details_at, deleted_at, created_at, purged_at, ${AUTHOR_COLUMNS}`;

export interface CloudPageRow {
  id: string;
  parent_id?: string | null;
  title?: string | null;
  icon?: string | null;
  icon_symbol?: string | null;
  order?: unknown;
  updated_at?: string | null;
  details_at?: number | string | null;
  deleted_at?: string | null;
  created_at?: string | null;
  purged_at?: string | null;
  created_by?: string | null;
  content_updated_by?: string | null;
}

export type TreeResult =
  | { ok: true; workspace: string; cloudDocs: number; liveDocs: number; orphans: number }
  | { ok: false; stage: string; reason: string };

let running = false;
let rerun = false;

/** A timestamp text as Unix ms, or null when absent or unreadable. */
export function timeOf(text: unknown): number | null {
  if (typeof text !== "string" || text === "") return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

export function orderOf(value: unknown): number {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
}

/** A cloud page row as the store takes it; throws when an id does not convert. */
export function toMetaRow(row: CloudPageRow, workspaceId: string): CloudMetaRow {
  noteCloudTime(Number(row.details_at ?? NaN));
  noteCloudTime(timeOf(row.updated_at));
  return {
    id: uuidToUlid(row.id),
    workspaceId,
    parentId: row.parent_id ? uuidToUlid(row.parent_id) : null,
    title: row.title ?? "",
    icon: row.icon ?? null,
    iconSymbol: row.icon_symbol ?? null,
    order: orderOf(row.order),
    deletedAt: timeOf(row.deleted_at),
    cloudMetaAt: timeOf(row.updated_at),
    createdAt: timeOf(row.created_at),
  };
}

export function countOrphans(rows: readonly CloudMetaRow[]): number {
  const live = rows.filter((row) => row.deletedAt === null);
  const ids = new Set(live.map((row) => row.id));
  return live.filter((row) => row.parentId !== null && (!ids.has(row.parentId) || row.parentId === row.id)).length;
}

export async function syncCloudTree(): Promise<TreeResult> {
  const preflight = (reason: string): TreeResult => ({ ok: false, stage: "preflight", reason });
  if (running) return preflight("already running");
  if (!isSupabaseConfigured()) return preflight("cloud disabled");
  if (useAuthState.getState().status !== "signedIn") return preflight("signed out");
  if (isSyncPaused()) return preflight("paused for an update");
  const activeId = host().activeWorkspaceId();
  const workspace = host()
    .workspaces()
    .find((candidate) => candidate.id === activeId);
  if (!workspace?.cloudId) return preflight("active workspace not bound");
  if (host().isWorkspaceGone(workspace.id)) return preflight("workspace deleted");
  if (isSharedSpace(host().openWorkspaceId())) return preflight("a shared page is open");
  const local = workspace.id;
  const cloudId = workspace.cloudId;
  running = true;
  try {
    const owed = await owedPurgeIds();
    const read = await readAllRows<CloudPageRow>((after) => {
      let query = supabase().from("documents").select(TREE_COLUMNS).eq("workspace_id", cloudId);
      if (after !== undefined) query = query.gt("id", after);
      return query.order("id", { ascending: true }).limit(PAGE_ROWS) as unknown as PromiseLike<{ data: CloudPageRow[] | null; error: unknown; status: number }>;
    });
    if (read.error) {
      const error = read.error as { message?: string; code?: string };
      host().loaderFailed(local, classify({ message: error.message, status: read.status, code: error.code }), () => void syncCloudTree());
      return { ok: false, stage: "list-docs", reason: String(error.message ?? "") };
    }
    if (host().openWorkspaceId() !== local) {
      if (!isSharedSpace(host().openWorkspaceId())) rerun = true;
      return { ok: false, stage: "stale", reason: "workspace switched during sync" };
    }
    const rows = read.data ?? [];
    notePageAuthors(rows);
    const purged: string[] = [];
    const meta: CloudMetaRow[] = [];
    const seen = new Set<string>();
    for (const row of rows) {
      try {
        const id = uuidToUlid(row.id);
        seen.add(id);
        if (row.purged_at) purged.push(id);
        else if (!owed.has(id)) meta.push(toMetaRow(row, local));
      } catch (error) {
        console.warn(`[tree] skipped a doc (${row.id}): ${(error as Error).message}`);
      }
    }
    const outcomes = await docsUpsertCloudMetaBatch(meta);
    const selected = host().selectedId();
    let trashedOpen = false;
    const applied: CloudMetaRow[] = [];
    outcomes.forEach((outcome, index) => {
      const row = meta[index]!;
      if (outcome.error) console.warn(`[tree] skipped a doc (${row.id}): ${outcome.error}`);
      if (outcome.applied) {
        applied.push(row);
        if (row.id === selected && row.deletedAt !== null) trashedOpen = true;
      }
    });
    try {
      if (purged.length > 0) await host().dropGoneDocs(purged);
      const known = await docsKnownToCloud(local);
      const vanished = known.filter((id) => !seen.has(id) && !owed.has(id));
      const removed = await removedFromCloud(vanished);
      if (removed.length > 0) await host().dropGoneDocs(removed);
    } catch (error) {
      console.warn("[tree] gone documents not checked this pass:", error);
    }
    await host().reloadDocuments();
    host().markTreePulled(local);
    host().treeLoaded(local);
    if (trashedOpen && selected) host().setExternallyDeleted(selected);
    const orphans = countOrphans(applied);
    if (orphans > 0) console.warn(`[tree] ${orphans} orphan(s): parent in another workspace — tree is split (data issue).`);
    const result: TreeResult = {
      ok: true,
      workspace: cloudId,
      cloudDocs: rows.length,
      liveDocs: rows.filter((row) => !row.deleted_at && !row.purged_at).length,
      orphans,
    };
    console.info("[tree] sync complete:", result);
    return result;
  } catch (error) {
    host().loaderFailed(local, "transient", () => void syncCloudTree());
    const failure = error instanceof Error ? error : new Error(String(error));
    return { ok: false, stage: "uncaught", reason: `${failure.name}: ${failure.message}` };
  } finally {
    running = false;
    if (rerun) {
      rerun = false;
      setTimeout(triggerCloudTreeSync, 0);
    }
  }
}

export function triggerCloudTreeSync(): void {
  if (running) {
    rerun = true;
    return;
  }
  void syncCloudTree().catch(() => {});
}

let loaded = false;
export function initCloudTree(): void {
  if (loaded) return;
  loaded = true;
  if (typeof window !== "undefined") window.addEventListener("online", triggerCloudTreeSync);
}
initCloudTree();

/** Tests only. */
export function resetTreeForTests(): void {
  running = false;
  rerun = false;
}
