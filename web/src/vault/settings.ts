// "settings.json" in the data folder: workspaces, theme and preferences. Read once at start,
// written whole after every change.
import { dataDir, movePath, pathExists, readTextFile, writeTextFile } from "../commands";
import { errorText } from "../shell";
import { DEFAULT_THEME, getStoredTheme, isNeutralAccent, isThemeMode, modeOfThemeId } from "./theme";
import type { NeutralAccent, ThemeMode } from "./theme";
import { ulid } from "ulid";

export type SidebarDensity = "normal" | "compact";
export type DocIconWeight = "fill" | "duotone" | "regular";
export type HighlightStyle = "flat" | "marker";

export const DOC_ICON_WEIGHTS: readonly DocIconWeight[] = ["fill", "duotone", "regular"];
export const SIDEBAR_DEFAULT_WIDTH = 280;
export const SIDEBAR_MIN_WIDTH = 240;
export const SIDEBAR_MAX_WIDTH = 480;

export interface Prefs {
  openLastOnLaunch: boolean;
  showBreadcrumb: boolean;
  sidebarDensity: SidebarDensity;
  docIconWeight: DocIconWeight;
  highlightStyle: HighlightStyle;
  autoDownloadUpdates: boolean;
  themeMode: ThemeMode;
  neutralAccent: NeutralAccent;
  sidebarWidth: number;
  sidebarCollapsed: boolean;
  confirmExternalLinks: boolean;
}

export interface WorkspaceEntry {
  id: string;
  name: string;
  added_at: string;
  cloudId: string | null;
  owner: string | null;
}

export interface AppSettings {
  version: 1;
  workspaces: WorkspaceEntry[];
  lastOpenedWorkspaceId: string | null;
  theme: string;
  prefs: Prefs;
  cloudHintSeenProviders: string[];
}

export function defaultPrefs(theme: string = getStoredTheme()): Prefs {
  return {
    openLastOnLaunch: true,
    showBreadcrumb: true,
    sidebarDensity: "normal",
    docIconWeight: "fill",
    highlightStyle: "flat",
    autoDownloadUpdates: true,
    themeMode: modeOfThemeId(theme),
    neutralAccent: "blue",
    sidebarWidth: SIDEBAR_DEFAULT_WIDTH,
    sidebarCollapsed: false,
    confirmExternalLinks: true,
  };
}

export function defaultSettings(theme: string = getStoredTheme()): AppSettings {
  return {
    version: 1,
    workspaces: [],
    lastOpenedWorkspaceId: null,
    theme,
    prefs: defaultPrefs(theme),
    cloudHintSeenProviders: [],
  };
}

export function makeWorkspace(name: string, owner: string | null = null, now: Date = new Date()): WorkspaceEntry {
  const trimmed = name.trim();
  return { id: ulid(), name: trimmed || "Untitled", added_at: now.toISOString(), cloudId: null, owner };
}

/** The width the sidebar is drawn at; the file keeps what was given. */
export function clampSidebarWidth(width: number): number {
  return Math.round(Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width)));
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const boolOr = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
const textOrNull = (value: unknown) => (typeof value === "string" ? value : null);
const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;

/**
 * The settings a file's JSON stands for. `storedTheme` is the theme copy of local storage
 * (used when the file names none); `now` stamps entries that lack a creation time.
 * Answers null for JSON that is not an object.
 */
export function normaliseSettings(
  raw: unknown,
  storedTheme: string = getStoredTheme(),
  now: Date = new Date(),
): AppSettings | null {
  if (!isObject(raw)) return null;

  const workspaces: WorkspaceEntry[] = (Array.isArray(raw.workspaces) ? raw.workspaces : [])
    .filter((entry): entry is Record<string, unknown> =>
      isObject(entry) && typeof entry.id === "string" && typeof entry.name === "string",
    )
    .map((entry) => ({
      id: entry.id as string,
      name: entry.name as string,
      added_at: typeof entry.added_at === "string" ? entry.added_at : now.toISOString(),
      cloudId: textOrNull(entry.cloudId),
      owner: textOrNull(entry.owner),
    }));

  const last = raw.lastOpenedWorkspaceId;
  const lastOpenedWorkspaceId =
    typeof last === "string" && workspaces.some((workspace) => workspace.id === last) ? last : null;

  // An unknown text id is kept (applying it falls back); anything that is not text takes the default.
  const theme = typeof raw.theme === "string" ? raw.theme : storedTheme;

  const prefs = isObject(raw.prefs) ? raw.prefs : {};
  const width = prefs.sidebarWidth;
  const normalisedPrefs: Prefs = {
    openLastOnLaunch: boolOr(prefs.openLastOnLaunch, true),
    showBreadcrumb: boolOr(prefs.showBreadcrumb, true),
    sidebarDensity: prefs.sidebarDensity === "compact" ? "compact" : "normal",
    docIconWeight: oneOf(prefs.docIconWeight, DOC_ICON_WEIGHTS, "fill"),
    highlightStyle: oneOf(prefs.highlightStyle, ["flat", "marker"] as const, "flat"),
    autoDownloadUpdates: boolOr(prefs.autoDownloadUpdates, true),
    themeMode: isThemeMode(prefs.themeMode) ? prefs.themeMode : modeOfThemeId(theme),
    neutralAccent: isNeutralAccent(prefs.neutralAccent) ? prefs.neutralAccent : "blue",
    sidebarWidth: typeof width === "number" && Number.isFinite(width) && width > 0 ? width : SIDEBAR_DEFAULT_WIDTH,
    sidebarCollapsed: prefs.sidebarCollapsed === true,
    confirmExternalLinks: prefs.confirmExternalLinks !== false,
  };

  const providers = Array.isArray(raw.cloudHintSeenProviders)
    ? raw.cloudHintSeenProviders.filter((name): name is string => typeof name === "string")
    : [];

  return {
    version: 1,
    workspaces,
    lastOpenedWorkspaceId,
    theme,
    prefs: normalisedPrefs,
    cloudHintSeenProviders: providers,
  };
}

export async function settingsPath(): Promise<string> {
  const folder = (await dataDir()).replace(/[/\\]+$/, "");
  return `${folder}/settings.json`;
}

const settingsText = (settings: AppSettings): string => JSON.stringify({ ...settings, version: 1 }, null, 2);

// The file as the load just found it: the start's switch to the last workspace saves what was
// read, and the write (synced, on the program's main thread) would stand in front of the first
// page's read. Only the first save after a load is compared; any other is written.
let justRead: { path: string; text: string } | null = null;

export async function saveAppSettings(settings: AppSettings): Promise<void> {
  const path = await settingsPath();
  const text = settingsText(settings);
  const read = justRead;
  justRead = null;
  if (read && read.path === path && read.text === text) return;
  await writeTextFile(path, text);
}

/**
 * Reads and normalises the settings. A missing file gets the defaults written at once. A file
 * that cannot be read or parsed is kept aside as "settings.json.bad" before the defaults
 * replace it; when it cannot be kept aside it is left alone and the defaults stay in memory.
 */
export async function loadAppSettings(): Promise<AppSettings> {
  let path: string | null = null;
  let broken = false;
  try {
    path = await settingsPath();
    // Both asked at once: the start waits on this file. A read that fails beside a missing file
    // is no fault; beside one that is there, it is.
    const text = readTextFile(path);
    text.catch(() => {});
    if (await pathExists(path)) {
      const read = await text;
      const settings = normaliseSettings(JSON.parse(read));
      justRead = settings ? { path, text: read } : null;
      return settings ?? defaultSettings();
    }
  } catch (error) {
    console.warn("loadAppSettings failed; starting from defaults:", errorText(error));
    broken = path !== null;
  }

  const defaults = defaultSettings();
  if (path === null) return defaults;
  if (broken) {
    try {
      await movePath(path, `${path}.bad`);
    } catch (error) {
      console.warn("keeping the unreadable settings.json aside failed; leaving it in place:", errorText(error));
      return defaults;
    }
  }
  try {
    await saveAppSettings(defaults);
  } catch (error) {
    console.warn("initial settings write failed (continuing):", errorText(error));
  }
  return defaults;
}

export { DEFAULT_THEME };
