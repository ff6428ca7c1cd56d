// The updater's public face for the application root, sign-in, the status cluster and settings.
export { useUpdater, useUpdateRequired, getUpdateRequirement, currentRequirement, isRequiredReady, optionalQuietWeekOver } from "./updater";
export type { Requirement, UpdaterStatus } from "./updater";
export {
  startUpdateChecks,
  requestUpdateCheck,
  hydrateUpdateRequirement,
  setAccountFloor,
  clearAccountFloor,
  getAccountFloorForCurrentUser,
  setResumeSteps,
  resumeSync,
} from "./lifecycle";
export { UpdateIndicator } from "./UpdateIndicator";
export { MandatoryUpdateModal } from "./MandatoryUpdateModal";
export { UpdateCallout, UpdateMenu } from "./UpdateCallout";
export { AppVersionLine } from "./AppVersionLine";
export { CHANGELOG_URL, WEB_SITE_URL, openChangelog } from "./links";
