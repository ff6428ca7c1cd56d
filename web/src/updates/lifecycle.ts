// When the updater checks, what it restores at start-up, the account's floor, and the sync pause
// that follows the requirement.
import { errorText } from "../shell";
import { setSyncPaused, wakeWaitingTracks } from "../cloud/client";
import { cloudLogPass } from "../cloud/cloudLog";
import { setUpdateRequiredReader } from "../account/SignInForm";
import { compareVersions, parseVersionFloor } from "./versions";
import {
  CHECK_INTERVAL_MS,
  currentRequirement,
  getUpdateRequirement,
  META,
  parseFirstFound,
  TRIGGER_MIN_GAP_MS,
  updaterDeps,
  useUpdater,
  WAKE_GAP_MS,
  WAKE_TICK_MS,
} from "./updater";

export type CheckReason = "launch" | "interval" | "online" | "focus" | "wake" | "release";
export interface CheckRecord {
  reason: CheckReason;
  at: number;
}

const RECENT_CHECKS_KEPT = 20;
const recentChecks: CheckRecord[] = [];

export const recentUpdateChecks = (): readonly CheckRecord[] => recentChecks;

/** Notes the reason and time, then checks. */
export function requestUpdateCheck(reason: CheckReason): void {
  recentChecks.push({ reason, at: updaterDeps().now() });
  if (recentChecks.length > RECENT_CHECKS_KEPT) recentChecks.splice(0, recentChecks.length - RECENT_CHECKS_KEPT);
  followRequirement();
  void useUpdater.getState().checkForUpdate();
}

/** Focus, online and wake checks wait at least 15 min after any check. */
function requestTriggeredCheck(reason: CheckReason): void {
  const last = recentChecks[recentChecks.length - 1];
  if (last && updaterDeps().now() - last.at < TRIGGER_MIN_GAP_MS) return;
  requestUpdateCheck(reason);
}

/** Installs the interval, window and wake triggers; answers how to remove them. */
export function installCheckTriggers(): () => void {
  const interval = setInterval(() => requestUpdateCheck("interval"), CHECK_INTERVAL_MS);
  let lastTick = updaterDeps().now();
  const wake = setInterval(() => {
    const now = updaterDeps().now();
    const slept = now - lastTick > WAKE_GAP_MS;
    lastTick = now;
    if (slept) requestTriggeredCheck("wake");
  }, WAKE_TICK_MS);
  const onOnline = () => requestTriggeredCheck("online");
  const onFocus = () => requestTriggeredCheck("focus");
  const onVisible = () => {
    if (document.visibilityState === "visible") requestTriggeredCheck("focus");
  };
  const target = typeof window === "undefined" ? null : window;
  target?.addEventListener("online", onOnline);
  target?.addEventListener("focus", onFocus);
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisible);
  return () => {
    clearInterval(interval);
    clearInterval(wake);
    target?.removeEventListener("online", onOnline);
    target?.removeEventListener("focus", onFocus);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisible);
  };
}

let launched = false;

/** The schedule: a launch check once per page load, then the triggers until the returned stop. */
export function startUpdateChecks(): () => void {
  followRequirement();
  if (!launched) {
    launched = true;
    requestUpdateCheck("launch");
  }
  return installCheckTriggers();
}

// ---- the account's floor

interface StoredFloor {
  userId: string;
  version: string;
}

function parseStoredFloor(text: string | null): StoredFloor | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { userId, version } = value as Record<string, unknown>;
    return typeof userId === "string" && typeof version === "string" ? { userId, version } : null;
  } catch {
    return null;
  }
}

/** The stored floor, only when it was stored for the account of the current session. */
export async function getAccountFloorForCurrentUser(): Promise<string | null> {
  const stored = parseStoredFloor(await updaterDeps().metaGet(META.accountFloor));
  const user = updaterDeps().currentUserId();
  if (!stored || !user || stored.userId !== user) return null;
  return parseVersionFloor(stored.version);
}

export async function setAccountFloor(userId: string, version: string | null): Promise<void> {
  const floor = parseVersionFloor(version);
  await updaterDeps().metaSet(META.accountFloor, floor ? JSON.stringify({ userId, version: floor }) : "");
  useUpdater.setState({ accountFloorVersion: await getAccountFloorForCurrentUser() });
}

export async function clearAccountFloor(): Promise<void> {
  useUpdater.setState({ accountFloorVersion: null });
  await updaterDeps().metaSet(META.accountFloor, "");
}

// ---- start-up

async function step(name: string, run: () => Promise<void>): Promise<void> {
  try {
    await run();
  } catch (error) {
    console.debug(`[updater] ${name} hydrate skipped:`, errorText(error));
  }
}

/** Restores the requirement from the meta keys; each step on its own. */
export async function hydrateUpdateRequirement(): Promise<void> {
  followRequirement();
  const deps = updaterDeps();
  const set = useUpdater.setState;
  await step("running version", async () => {
    if (useUpdater.getState().installedVersion === null) set({ installedVersion: await deps.runningVersion() });
  });
  await step("version floor", async () => set({ floorVersion: parseVersionFloor(await deps.metaGet(META.floor)) }));
  await step("sticky mandatory", async () =>
    set({ stickyMandatoryVersion: parseVersionFloor(await deps.metaGet(META.sticky)) }),
  );
  await step("account floor", async () => set({ accountFloorVersion: await getAccountFloorForCurrentUser() }));
  await step("optional quiet week", async () => {
    const entry = parseFirstFound(await deps.metaGet(META.optionalFirstFound));
    if (!entry) return;
    const running = useUpdater.getState().installedVersion;
    if (running !== null && entry.installed !== null && entry.installed !== running) {
      await deps.metaSet(META.optionalFirstFound, "");
      return;
    }
    set({ optionalFoundAt: entry.at });
  });
  await step("mandatory flag", async () => {
    const flag = parseVersionFloor(await deps.metaGet(META.mandatoryFlag));
    if (!flag) return;
    const running = useUpdater.getState().installedVersion;
    if (running !== null && compareVersions(running, flag) >= 0) {
      await deps.metaSet(META.mandatoryFlag, "");
      return;
    }
    set({ mandatoryFlagVersion: flag });
  });
}

// ---- the sync pause

type ResumeStep = [string, () => unknown];

/** What resuming sync runs, in order; the integrator adds the catch-up and purge flush. */
let resumeSteps: ResumeStep[] = [
  ["retryCloudNow", wakeWaitingTracks],
  ["cloudLogPass", cloudLogPass],
];

export function setResumeSteps(steps: ResumeStep[]): void {
  resumeSteps = steps;
}

export async function resumeSync(): Promise<void> {
  try {
    for (const [, run] of resumeSteps) await run();
  } catch (error) {
    console.warn("[updater] sync did not resume:", errorText(error));
  }
}

let following = false;

/** Keeps the sync pause equal to whether an update is required, and tells sign-in. */
export function followRequirement(): void {
  if (following) return;
  following = true;
  setUpdateRequiredReader(() => getUpdateRequirement().required);
  let paused = currentRequirement(useUpdater.getState()).required;
  setSyncPaused(paused);
  useUpdater.subscribe((state) => {
    const required = currentRequirement(state).required;
    if (required === paused) return;
    paused = required;
    setSyncPaused(required);
    if (!required) void resumeSync();
  });
}

/** Tests only. */
export function resetUpdateScheduleForTests(): void {
  recentChecks.length = 0;
  launched = false;
}
