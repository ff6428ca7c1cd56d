// The cloud's half of finding mentioned pages: the pages of the user's workspaces it holds.
import { CloudRefused, type LookupSources } from "../editor/features/blocks/mentions/lookups";
import { uuidToUlid } from "../vault/cloudIds";
import { supabase, syncEnabled } from "./client";
import { isTransientStatus } from "./errors";

export const cloudLookups: Pick<LookupSources, "cloud" | "signedIn"> = {
  async cloud(ids) {
    const { data, error, status } = await supabase()
      .from("documents")
      .select("id, workspace_id, title, icon, icon_symbol, deleted_at, purged_at")
      .in("id", ids);
    if (error) throw new CloudRefused(isTransientStatus(status));
    return (data ?? [])
      .filter((row) => !row.purged_at)
      .map((row) => ({
        id: uuidToUlid(row.id as string),
        workspaceCloudId: row.workspace_id as string,
        title: (row.title as string | null) || "Untitled",
        icon: (row.icon as string | null) ?? null,
        iconSymbol: (row.icon_symbol as string | null) ?? null,
        trashed: Boolean(row.deleted_at),
      }));
  },
  signedIn: () => syncEnabled(),
};
