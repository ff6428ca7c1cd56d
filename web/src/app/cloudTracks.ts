// The cloud's tracks and the account session, started by the background services once the first
// page is up: a chunk of their own, so a start never parses them before the page is editable.
export { init as initAccountSession } from "../account/session";
export { MAC_AUTH_HOOKS } from "../account/storeSwitch";
export { wireCloudTracks } from "../cloud/start";
export { installCloudWiring } from "./cloudWiring";
export { initCloudRealtime } from "../cloud/realtime";
export { initFeatureFlags } from "../cloud/flags";
export { initCloudLog } from "../cloud/cloudLog";
export { initPlanLimits } from "../cloud/planLimits";
export { initReleaseSignal } from "../cloud/installReport";
export { initSharedSync } from "../sharing/sync";
