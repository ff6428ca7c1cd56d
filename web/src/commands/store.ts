// The encrypted store, its keys, accounts and the meta table.
import { call } from "./call";
import { errorText } from "../shell/errors";
import type { EncryptionStatus, Made, Owed } from "./records";

export const accountStoreHas = (uid: string) => call<boolean>("account_store_has", { uid });
export const accountSwitch = (
  out: string,
  keepOut: boolean,
  inUid: string,
) =>
  call<string>("account_switch", {
    out,
    keepOut,
    inUid,
  });
export const getMeta = (key: string) => call<string | null>("meta_get", { key });
export const setMeta = (key: string, value: string) => call<null>("meta_set", { key, value });
export const metaDelete = (key: string) => call<null>("meta_delete", { key });

/** Key-value storage over the meta table; the cloud client keeps its session here. */
export const metaStorage = {
  getItem: (key: string): Promise<string | null> => getMeta(key),
  setItem: async (key: string, value: string): Promise<void> => {
    await setMeta(key, value);
  },
  removeItem: async (key: string): Promise<void> => {
    await metaDelete(key);
  },
};
export const wipeLocalDocuments = () => call<null>("wipe_local_data");
/** Never rejects: a call that cannot be made counts as an unavailable store. */
export async function encryptionStatus(): Promise<EncryptionStatus> {
  try {
    return await call<EncryptionStatus>("encryption_status");
  } catch (error) {
    return { locked: true, kind: "unavailable", reason: errorText(error) };
  }
}
/** Null when the retry itself could not run (logged). */
export async function retryUnlock(): Promise<EncryptionStatus | null> {
  try {
    return await call<EncryptionStatus>("retry_unlock");
  } catch (error) {
    console.warn("[encryption] retry_unlock could not run:", errorText(error));
    return null;
  }
}
export const resetLocalEncryptedData = () => call<null>("reset_local_data");
export const dataDir = () => call<string>("app_data_dir");
export const freeDiskSpace = () => call<number>("free_disk_space");
/** An empty id list answers at once, without a call. */
export async function workspacesMade(workspaceIds: string[]): Promise<Made[]> {
  if (workspaceIds.length === 0) return [];
  return call<Made[]>("workspaces_made", { workspaceIds });
}
export const syncOwed = (
  workspaceIds: string[],
  account: string | null,
) =>
  call<Owed>("sync_owed", {
    workspaceIds,
    account,
  });
