// Wiring of the cloud tracks to each other and to the session, for the application root.
import { registerTeardown } from "./teardown";
import { retryVersionsNow } from "../versions/cloudVersions";
import { scheduleSend, setMissingRowHandler } from "./cloudLog";
import { setOnCloudLacks } from "./pull";
import { queueDocById, resetSync, retryDocsNow } from "./pushQueue";
import { resetRealtime, retryRealtimeNow } from "./realtime";
import { triggerCloudTreeSync } from "./tree";
import { retryPendingBinds, retryReconcileNow } from "./bindFlow";
import { sharedAccess } from "./access";
import { retryImagesNow } from "./pictures";
import { startSyncProgress } from "./syncProgress";
import { sharingPort } from "./sharingPort";

let wired = false;

/** Once, before `initCloudLog`: the tracks call each other through these hooks. */
export function wireCloudTracks(): void {
  if (wired) return;
  wired = true;
  setMissingRowHandler((page) => {
    if (sharedAccess(page) !== null) void sharingPort().sharedRefused(page);
    else void queueDocById(page);
  });
  setOnCloudLacks(scheduleSend);
  // Sign-out: the push queue resets first, then the live channel.
  registerTeardown("push queue", resetSync);
  registerTeardown("live channel", resetRealtime);
  startSyncProgress();
}

/** The sync button's "Retry now" and the end of an update pause. */
export function retryCloudNow(): void {
  retryDocsNow();
  retryImagesNow();
  retryVersionsNow();
  retryRealtimeNow();
  retryReconcileNow();
  retryPendingBinds();
  triggerCloudTreeSync();
}
