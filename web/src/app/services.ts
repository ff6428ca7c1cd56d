// The page's background services, started in a fixed order once the store is usable. A
// service that has not landed yet keeps a named no-op so the order stays in one place.
import { listen, type Unlisten } from "../shell";
import { errorText } from "../shell";
import { cloudOn } from "../cloud/config";
import { loadCloudClient } from "../cloud/client";
import { onFeedbackRefused, startFeedbackOutbox } from "../cloud/feedback";
import { useVault } from "../vault/vault";
import { useOpenFiles } from "../markdown/openFiles";
import { useWorkspaces } from "../vault/workspaces";
import { hydrateUpdateRequirement, requestUpdateCheck } from "../updates";
import { initOnLaunch as initWhatsNew } from "../releaseNotes";
import { initOnLaunch as initGettingStarted } from "../vault/gettingStarted";

type Start = () => void | Promise<void>;

type Tracks = typeof import("./cloudTracks");

const hadWorkspaces = (): boolean => useWorkspaces.getState().workspaces.length > 0;

// One load for every service below: each waits on the same promise, so they go on in the order
// they were started, the account session first.
let tracks: Promise<Tracks> | null = null;
const cloudTracks = (): Promise<Tracks> => (tracks ??= import("./cloudTracks"));

/** With the cloud off nothing below may open a connection, so its tracks are not started at all;
 * with it on, they start once the client's library has loaded. */
const whenCloudOn = (start: (tracks: Tracks) => void): Start => async () => {
  if (!cloudOn()) return;
  const [loaded] = await Promise.all([cloudTracks(), loadCloudClient()]);
  start(loaded);
};

export const backgroundServices: [string, Start][] = [
  ["release notes", () => initWhatsNew({ hadWorkspaces: hadWorkspaces() })],
  // The welcome and workspace screens ask for it too; every call shares the first run.
  ["getting-started checklist", () => initGettingStarted({ hadWorkspaces: hadWorkspaces() })],
  ["feedback refusal listener", () => void onFeedbackRefused((toast) => useVault.getState().showToast(toast))],
  ["feedback outbox", startFeedbackOutbox],
  ["update requirement", hydrateUpdateRequirement],
  // The account switch needs its pieces before the session's first answer; the tracks call each
  // other through hooks that must be in place before any of them starts. Without a configured
  // cloud the session settles at once as signed out.
  [
    "account session",
    async () => {
      const { installCloudWiring, wireCloudTracks, initAccountSession, MAC_AUTH_HOOKS } = await cloudTracks();
      installCloudWiring();
      wireCloudTracks();
      initAccountSession(MAC_AUTH_HOOKS);
    },
  ],
  ["cloud live channel", whenCloudOn((tracks) => tracks.initCloudRealtime())],
  ["feature flags", whenCloudOn((tracks) => tracks.initFeatureFlags())],
  ["cloud log", whenCloudOn((tracks) => tracks.initCloudLog())],
  ["shared spaces", whenCloudOn((tracks) => tracks.initSharedSync())],
  ["plan limits", whenCloudOn((tracks) => tracks.initPlanLimits())],
  ["release signal", whenCloudOn((tracks) => tracks.initReleaseSignal(() => requestUpdateCheck("release")))],
];

let started = false;

/** Starts every service once per page load, without waiting for any. */
export function startBackgroundServices(): void {
  if (started) return;
  started = true;
  for (const [name, start] of backgroundServices) {
    Promise.resolve()
      .then(start)
      .catch((error) => console.warn(`[startup] ${name} did not start:`, errorText(error)));
  }
}

// ---- root effects that belong to later work

export { startUpdateChecks } from "../updates";

export { followKeyboardLanguage } from "../editor/features/panels/direction/keyboardDirection";

export function startScrollBarMarks(): () => void {
  const timers = new WeakMap<EventTarget, ReturnType<typeof setTimeout>>();
  const onScroll = (event: Event) => {
    const target = event.target;
    if (!(target instanceof HTMLElement)) return;
    target.setAttribute("data-scrolling", "");
    clearTimeout(timers.get(target));
    timers.set(target, setTimeout(() => target.removeAttribute("data-scrolling"), 900));
  };
  document.addEventListener("scroll", onScroll, true);
  return () => document.removeEventListener("scroll", onScroll, true);
}

/** Files opened with the app wait in the back end until the import of opened files takes them. */
export async function drainOpenFiles(): Promise<void> {
  try {
    await useOpenFiles.getState().drainPending();
  } catch (error) {
    console.warn("open-files: could not take the opened files:", errorText(error));
  }
}

export function pasteAndMatchStyleIntoFocus(): void {
  void import("../markdown/paste")
    .then((paste) => paste.pasteAndMatchStyleFromMenu())
    .catch((error) => console.warn("Paste and Match Style: no clipboard text", errorText(error)));
}

export function selectAllInFocus(): void {
  void import("../markdown/paste").then((paste) => paste.selectAllFromMenu());
}

export function listenAll(entries: [string, () => void][]): Unlisten {
  const offs = entries.map(([name, handler]) => listen(name, handler));
  return () => offs.forEach((off) => off());
}
