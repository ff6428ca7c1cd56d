// What the update surfaces say, decided from the updater's state alone.
import { mb, progressLine } from "./versions";
import { isUnverifiable, optionalQuietWeekOver, type UpdaterStatus } from "./updater";

export const UPDATE_WORDS = {
  requiredTitle: "Update required",
  requiredLine: "The version of Nuvel you’re running can no longer be used.",
  install: "Install and restart",
  installing: "Installing…",
  readyLine: "Nuvel restarts to finish. Your work is saved first.",
  readyLineBackground: "Downloaded in the background. Nuvel restarts to finish; your work is saved first.",
  downloadingTitle: "Downloading update",
  failedTitle: "Download failed",
  failedLine: "Couldn’t download the update. Check your connection and try again.",
  tryAgain: "Try again",
  availableTitle: "Update available",
  download: "Download",
  changelog: "Changelog",
  settings: "Update settings…",
  mandatoryTip: "Mandatory update",
  pausedSignedIn: "Syncing is paused until Nuvel updates. Your edits are saved on this computer and will sync after the update.",
  pausedSignedOut: "Nuvel needs an update. Your edits are saved on this computer.",
  latest: "You’re on the latest version",
  unverifiedTitle: "Update couldn’t be verified",
  unverifiedLine: "The downloaded update didn’t pass its signature check, so it wasn’t installed. This version keeps working.",
  saveFailedLine: "Couldn’t save the downloaded update on this computer",
  notSetUp: "This build of Nuvel doesn’t check for updates: it has no update feed.",
  checkFailed: "Couldn’t check for updates.",
  unverifiedOffer: "A newer version was found, but its signature doesn’t match this version of Nuvel, so it isn’t offered.",
  checkOffline: "Couldn’t check for updates. Check your connection and try again.",
  notCheckedYet: "Nuvel hasn’t checked for updates yet.",
} as const;

/** The shell's check error when the build has no feed or no key to trust it by. */
const NOT_SET_UP = "updates are not set up";
const SAVE_FAILED = "couldn't save the update package: ";

/** What the about pane says while no update is on offer: only what the last check found out. */
export function idleLine(input: { checkError: string | null; lastCheckedAt: number | null; version: string | null }): string {
  const error = input.checkError;
  if (error !== null) {
    if (error.startsWith(NOT_SET_UP)) return UPDATE_WORDS.notSetUp;
    if (isUnverifiable(error)) return UPDATE_WORDS.unverifiedOffer;
    if (error.includes("could not be reached")) return UPDATE_WORDS.checkOffline;
    const status = /answered HTTP (\d+)/.exec(error);
    if (status) return `${UPDATE_WORDS.checkFailed} The update server answered with an error (HTTP ${status[1]}). Try again later.`;
    return `${UPDATE_WORDS.checkFailed} ${sentence(error)}`;
  }
  if (input.lastCheckedAt === null) return UPDATE_WORDS.notCheckedYet;
  return `${UPDATE_WORDS.latest}${input.version ? ` (v${input.version})` : ""}.`;
}

const sentence = (text: string) => {
  const trimmed = text.trim();
  const capital = trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
  return /[.!?]$/.test(capital) ? capital : `${capital}.`;
};

/** A failed download's title and line, after its cause: a package that fails its signature is not a network fault. */
function failedDownload(error: string): { title: string; line: string; retry: boolean } {
  if (isUnverifiable(error)) return { title: UPDATE_WORDS.unverifiedTitle, line: UPDATE_WORDS.unverifiedLine, retry: false };
  if (error.startsWith(SAVE_FAILED)) {
    return { title: UPDATE_WORDS.failedTitle, line: `${UPDATE_WORDS.saveFailedLine} (${error.slice(SAVE_FAILED.length)}).`, retry: true };
  }
  return { title: UPDATE_WORDS.failedTitle, line: UPDATE_WORDS.failedLine, retry: true };
}

export type UpdateLayout = "menu" | "about";
export type UpdateAction = "install" | "download" | null;

export interface UpdateInput {
  status: UpdaterStatus;
  version: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
  required: boolean;
  downloadError: string | null;
  autoDownload: boolean;
  installing: boolean;
  /** Why this copy cannot install the update itself; the surfaces say so instead of offering it. */
  managed?: string | null;
}

export interface UpdateView {
  title: string;
  line: string;
  /** Download progress to draw, 0…1 (null: no bar; NaN-free). */
  progress: number | null;
  progressText: string | null;
  action: UpdateAction;
  actionLabel: string | null;
}

function progressOf(input: UpdateInput): { progress: number; progressText: string | null } {
  const total = input.totalBytes;
  if (!total) return { progress: 0, progressText: null };
  return { progress: Math.min(1, input.downloadedBytes / total), progressText: progressLine(input.downloadedBytes, total) };
}

/** The first matching case of the update surfaces. */
export function updateView(layout: UpdateLayout, input: UpdateInput): UpdateView {
  const v = input.version ?? "";
  const installLabel = input.installing ? UPDATE_WORDS.installing : UPDATE_WORDS.install;
  const none = { progress: null, progressText: null, action: null, actionLabel: null };
  if (input.managed) return { ...none, title: UPDATE_WORDS.availableTitle, line: `Version ${v}. ${input.managed}` };
  if (input.required && input.status === "ready") {
    return { ...none, title: UPDATE_WORDS.requiredTitle, line: `${UPDATE_WORDS.requiredLine} Version ${v} is ready to install.`, action: "install", actionLabel: installLabel };
  }
  if (input.required) {
    return { ...none, ...progressOf(input), title: UPDATE_WORDS.requiredTitle, line: UPDATE_WORDS.requiredLine };
  }
  if (input.status === "ready") {
    const title = layout === "menu" ? `Version ${v} is ready` : `Version ${v} is ready to install`;
    const line = layout === "menu" && input.autoDownload ? UPDATE_WORDS.readyLineBackground : UPDATE_WORDS.readyLine;
    return { ...none, title, line, action: "install", actionLabel: installLabel };
  }
  if (input.status === "downloading") {
    return { ...none, ...progressOf(input), title: UPDATE_WORDS.downloadingTitle, line: `Version ${v}` };
  }
  if (input.downloadError) {
    const failed = failedDownload(input.downloadError);
    const retry = failed.retry ? { action: "download" as const, actionLabel: UPDATE_WORDS.tryAgain } : {};
    return { ...none, title: failed.title, line: failed.line, ...retry };
  }
  const size = input.totalBytes ? ` · ${mb(input.totalBytes)} MB` : "";
  return { ...none, title: UPDATE_WORDS.availableTitle, line: `Version ${v}${size}`, action: "download", actionLabel: UPDATE_WORDS.download };
}

export type IndicatorClick = "modal" | "install" | "menu" | "dismiss-and-menu";
export type IndicatorSurface = "app" | "beforeWorkspace";

export interface IndicatorInput {
  status: UpdaterStatus;
  version: string | null;
  required: boolean;
  installing: boolean;
  downloadedBytes: number;
  totalBytes: number | null;
  downloadError: string | null;
  badgeDismissed: boolean;
  optionalFoundAt: number | null;
  signedIn: boolean;
  now: number;
  surface: IndicatorSurface;
}

export type IndicatorView =
  | { kind: "none" }
  | { kind: "button"; label: string; tip: string; click: IndicatorClick; tone: "warning" | "accent" }
  | { kind: "icon"; icon: "ring" | "error" | "update"; fraction: number | null; dot: boolean; tip: string; click: "dismiss-and-menu" };

/** The update button of the status cluster. */
export function indicatorView(input: IndicatorInput): IndicatorView {
  if (input.status === "idle") return { kind: "none" };
  const v = input.version ?? "";
  const installLabel = (label: string) => (input.installing ? UPDATE_WORDS.installing : label);
  if (input.status === "ready" && input.required) {
    return {
      kind: "button",
      label: installLabel(UPDATE_WORDS.requiredTitle),
      tip: UPDATE_WORDS.mandatoryTip,
      click: input.surface === "beforeWorkspace" ? "menu" : "modal",
      tone: "warning",
    };
  }
  if (input.status === "ready" && optionalQuietWeekOver(input.optionalFoundAt, input.now)) {
    return { kind: "button", label: installLabel("Update"), tip: `Install version ${v}`, click: "install", tone: "accent" };
  }
  if (input.required) {
    const known = input.status === "downloading" && input.totalBytes;
    const percent = known ? Math.min(100, Math.floor((input.downloadedBytes / input.totalBytes!) * 100)) : null;
    return {
      kind: "button",
      label: percent === null ? UPDATE_WORDS.requiredTitle : `${UPDATE_WORDS.requiredTitle} · ${percent}%`,
      tip: input.signedIn ? UPDATE_WORDS.pausedSignedIn : UPDATE_WORDS.pausedSignedOut,
      click: "menu",
      tone: "warning",
    };
  }
  const failed = input.downloadError !== null && input.status === "available";
  const downloading = input.status === "downloading";
  const fraction = downloading && input.totalBytes ? Math.min(1, input.downloadedBytes / input.totalBytes) : null;
  let tip: string;
  if (failed) tip = failedDownload(input.downloadError!).title;
  else if (downloading) tip = input.totalBytes ? `${mb(input.downloadedBytes)} / ${mb(input.totalBytes)} MB` : `Version ${v}`;
  else if (input.status === "ready") tip = `Version ${v} is ready to install.`;
  else tip = `Update ${v} available`;
  return {
    kind: "icon",
    icon: downloading ? "ring" : failed ? "error" : "update",
    fraction,
    dot: (input.status === "available" || input.status === "ready") && !input.badgeDismissed && !failed,
    tip,
    click: "dismiss-and-menu",
  };
}

/** When the quiet week of a known first-found time runs out, from `now`; null when never. */
export function quietWeekEndsIn(foundAt: number | null, now: number, quietMs: number): number | null {
  if (foundAt === null) return null;
  const left = foundAt + quietMs - now;
  return left > 0 ? left : null;
}
