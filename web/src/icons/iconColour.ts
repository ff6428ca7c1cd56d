// The colour new symbols take: the last one chosen, kept in the meta table.
import { getMeta, setMeta } from "../commands";
import { isPaletteColor, type PaletteColor } from "./symbols";

export const ICON_COLOUR_KEY = "doc-icon-colour";

let cached: PaletteColor | null = null;
let reading: Promise<PaletteColor> | null = null;

export function peekLastIconColour(): PaletteColor | null {
  return cached;
}

export function loadLastIconColour(): Promise<PaletteColor> {
  if (cached) return Promise.resolve(cached);
  reading ??= getMeta(ICON_COLOUR_KEY)
    .then((value) => (isPaletteColor(value) ? value : "default"), () => "default" as const)
    .then((colour) => (cached ??= colour))
    .finally(() => (reading = null));
  return reading;
}

export function saveLastIconColour(colour: PaletteColor): void {
  cached = colour;
  void setMeta(ICON_COLOUR_KEY, colour).catch(() => {});
}

export function forgetIconColourForTests(): void {
  cached = null;
  reading = null;
}
