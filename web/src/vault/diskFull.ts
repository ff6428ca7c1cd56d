// Refusals for want of disk space: recognised whatever layer words them, said in the app's words,
// and watched until the disk has room again.
import { freeDiskSpace } from "../commands";
import { errorText } from "../shell/errors";
import { failureOf } from "./saveOnQuit";

export const DISK_FULL_BODY = "Your computer's disk is full. Free up some space, then try again.";
export const PICTURE_NOT_ADDED = "Picture not added";
/** Free space at which the store can write again with room to spare. */
export const ROOM_AGAIN_BYTES = 8 * 1024 * 1024;
export const SPACE_POLL_MS = 2000;

// The store's own form ("[disk-full] …"), SQLite's and the system's texts for a full disk or quota.
const RAW_FULL = /database or disk is full|no space left on device|disk quota exceeded/i;

export function isDiskFull(error: unknown): boolean {
  return failureOf(error) === "disk-full" || RAW_FULL.test(errorText(error));
}

let waiting: Promise<void> | null = null;

/** Settles once the data folder's disk has room again; every caller shares one watch. */
export function whenSpaceReturns(pollMs = SPACE_POLL_MS): Promise<void> {
  waiting ??= new Promise<void>((resolve) => {
    const look = async () => {
      const free = await freeDiskSpace().catch(() => 0);
      if (free >= ROOM_AGAIN_BYTES) {
        waiting = null;
        resolve();
      } else setTimeout(() => void look(), pollMs);
    };
    setTimeout(() => void look(), pollMs);
  });
  return waiting;
}
