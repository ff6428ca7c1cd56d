// Ten colour themes over one token set, switched by the root element's `data-theme`.
import { syncTrafficLightShadow } from "../commands";
import { localCopy } from "./localCopy";

export type ThemeMode = "light" | "dark" | "system";
export type ThemeColor = "neutral" | "yellow" | "red" | "green" | "blue";
export type NeutralAccent = "blue" | "green" | "yellow" | "red";

export interface Theme {
  id: string;
  label: string;
  group: "Dark" | "Light";
  dark: boolean;
  hue: number;
  tinted: boolean;
}

const COLORS: { color: ThemeColor; label: string; hue: number }[] = [
  { color: "neutral", label: "Neutral", hue: 0 },
  { color: "yellow", label: "Yellow", hue: 90 },
  { color: "red", label: "Red", hue: 25 },
  { color: "green", label: "Green", hue: 150 },
  { color: "blue", label: "Blue", hue: 255 },
];

export const THEMES: readonly Theme[] = (["dark", "light"] as const).flatMap((mode) =>
  COLORS.map(({ color, label, hue }) => ({
    id: `${mode}-${color}`,
    label,
    group: mode === "dark" ? ("Dark" as const) : ("Light" as const),
    dark: mode === "dark",
    hue,
    tinted: color !== "neutral",
  })),
);

export const DEFAULT_THEME = "dark-yellow";
export const THEME_MODES: readonly ThemeMode[] = ["light", "dark", "system"];
export const THEME_COPY_KEY = "nuvel.theme";

export const NEUTRAL_ACCENTS: readonly { id: NeutralAccent; label: string }[] = [
  { id: "blue", label: "Blue" },
  { id: "green", label: "Green" },
  { id: "yellow", label: "Yellow" },
  { id: "red", label: "Red" },
];
export const ACCENT_HUE: Record<NeutralAccent, number> = { blue: 255, green: 150, yellow: 90, red: 25 };
export const ACCENT_FILL_LIGHTNESS = 0.54;

export function findTheme(id: unknown): Theme | undefined {
  return THEMES.find((theme) => theme.id === id);
}

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === "light" || value === "dark" || value === "system";
}

export function isNeutralAccent(value: unknown): value is NeutralAccent {
  return value === "blue" || value === "green" || value === "yellow" || value === "red";
}

/** The mode a theme id is drawn in: "dark" when it begins so, else "light". */
export function modeOfThemeId(id: string): "dark" | "light" {
  return id.startsWith("dark") ? "dark" : "light";
}

export function colorOf(id: string): string {
  return id.replace(/^(dark|light)-/, "");
}

// Held for the life of the page once the settings are read.
let heldMode: ThemeMode | null = null;
let heldAccent: NeutralAccent = "blue";

export function holdThemeMode(mode: ThemeMode): void {
  heldMode = mode;
}

export function holdNeutralAccent(accent: NeutralAccent): void {
  heldAccent = accent;
}

export function getNeutralAccent(): NeutralAccent {
  return heldAccent;
}

export function getStoredTheme(): string {
  const stored = localCopy()?.getItem(THEME_COPY_KEY);
  return findTheme(stored) ? (stored as string) : DEFAULT_THEME;
}

export function getThemeMode(): ThemeMode {
  return heldMode ?? modeOfThemeId(getStoredTheme());
}

export function systemPrefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

export function resolveThemeId(mode: ThemeMode, color: string): string {
  const dark = mode === "system" ? systemPrefersDark() : mode === "dark";
  return `${dark ? "dark" : "light"}-${color}`;
}

const oklch = (lightness: number, hue: number) => `oklch(${lightness} 0.16 ${hue})`;

function hueOf(theme: Theme): number {
  return theme.tinted ? theme.hue : ACCENT_HUE[heldAccent];
}

export function themeAccentColor(id: string): string {
  return oklch(0.62, hueOf(findTheme(id) ?? THEMES[0]!));
}

export function themeAccentFill(id: string): string {
  return oklch(ACCENT_FILL_LIGHTNESS, hueOf(findTheme(id) ?? THEMES[0]!));
}

export function neutralAccentColor(accent: NeutralAccent): string {
  return oklch(0.62, ACCENT_HUE[accent]);
}

/** Makes a theme current; an unknown id takes the first theme. */
export function applyTheme(themeId: string): void {
  const theme = findTheme(themeId) ?? THEMES[0]!;
  if (typeof document !== "undefined") {
    const root = document.documentElement;
    root.setAttribute("data-theme", theme.id);
    root.classList.toggle("dark", theme.dark);
    root.style.setProperty("--accent-strong", themeAccentColor(theme.id));
    root.style.setProperty("--accent-fill", themeAccentFill(theme.id));
  }
  try {
    localCopy()?.setItem(THEME_COPY_KEY, theme.id);
  } catch {
    // a full or refused storage only costs the first paint's colours
  }
  void syncTrafficLightShadow(theme.dark);
}
