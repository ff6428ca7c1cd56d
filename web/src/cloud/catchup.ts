// The catch-up pass: pushes what this device owes for the open workspace, pulls the page tree,
// then pulls every page whose cloud-log cursor differs from the head of its cloud log.
import { cloudCursors } from "../commands/cloud";
import { isSignedIn } from "../vault/authStore";
import { isSupabaseConfigured } from "./config";
import { isSyncPaused, supabase, wakeWaitingTracks } from "./client";
import { PAGE_ROWS, readAllRows } from "./errors";
import { host } from "./host";
import { uuidToUlid } from "../vault/cloudIds";
import { behindCloud, pullDoc } from "./pull";
import { syncActiveWorkspace } from "./pushQueue";
import { syncCloudTree } from "./tree";
import { notePlanFigures } from "./plan";

let running = false;

export async function runCatchUp(): Promise<void> {
  if (running || !isSupabaseConfigured() || !isSignedIn() || isSyncPaused()) {
    console.debug(`[catchup] not started${running ? ": a pass is running" : ""}`);
    return;
  }
  wakeWaitingTracks();
  const active = host().activeWorkspaceId();
  const workspace = host()
    .workspaces()
    .find((candidate) => candidate.id === active);
  if (!workspace?.cloudId || host().isWorkspaceGone(workspace.id)) return;
  const local = workspace.id;
  const cloudId = workspace.cloudId;
  running = true;
  try {
    void syncActiveWorkspace().catch(() => {});
    void import("../versions/cloudVersions").then((versions) => versions.pushVersions()).catch(() => {});
    void import("./cloudLog").then((log) => log.cloudLogPass()).catch(() => {});
    await syncCloudTree();
    if (host().openWorkspaceId() !== local) return;
    host().reconcileOfflineAvailable();
    host().searchTextOnCatchUp();
    const cursors = await cloudCursors(local);
    if (cursors.length === 0) return;
    const local_ = new Map(cursors.map((cursor) => [cursor.id, cursor.seq]));
    const heads = await readAllRows<{ id: string; log_seq: number | string | null }>((after) => {
      let query = supabase().from("documents").select("id, log_seq").eq("workspace_id", cloudId).is("deleted_at", null);
      if (after !== undefined) query = query.gt("id", after);
      return query.order("id", { ascending: true }).limit(PAGE_ROWS) as unknown as PromiseLike<{
        data: { id: string; log_seq: number | string | null }[] | null;
        error: unknown;
        status: number;
      }>;
    });
    if (heads.error) {
      console.warn("[catchup] log head query failed:", (heads.error as { message?: string }).message);
      return;
    }
    const behind: string[] = [];
    for (const row of heads.data ?? []) {
      const id = uuidToUlid(row.id);
      if (!local_.has(id)) continue;
      if (behindCloud(local_.get(id) ?? null, Number(row.log_seq ?? 0))) behind.push(id);
    }
    console.debug(`[catchup] ${cursors.length} local cursor(s), ${heads.data?.length ?? 0} cloud row(s), ${behind.length} behind`);
    if (behind.length === 0) return;
    console.debug(`[catchup] pulling ${behind.length} page(s) behind the cloud`);
    await host().downloadBatch(local, behind, async (page) => {
      if ((await pullDoc(page)) === "failed") console.warn(`[catchup] pull ${page} failed`);
    });
  } catch (error) {
    console.warn("[catchup] run failed:", error);
  } finally {
    running = false;
    notePlanFigures();
  }
}

export function triggerCatchUp(): void {
  void runCatchUp();
}

/** Tests only. */
export function resetCatchUpForTests(): void {
  running = false;
}
