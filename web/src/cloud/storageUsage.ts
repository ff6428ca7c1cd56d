// The account's storage record, as the procedure "my_storage_usage" answers it.
import { supabase } from "./client";
import type { StorageUsageRow } from "../markdown/neighbours";

/** The raw answer; callers check `syncEnabled` first, as nothing here does. */
export async function myStorageUsage(): Promise<StorageUsageRow> {
  const { data, error } = await supabase().rpc("my_storage_usage");
  return { data, error: error ? { message: error.message } : null };
}
