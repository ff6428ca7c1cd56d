// The two stored forms of a page icon: an emoji, or a symbol "<name>:<colour>".

export const DOC_ICON_NAMES = [
  "file-text", "note", "notebook", "book-open", "books", "book-bookmark", "article", "newspaper", "pen-nib", "quotes",
  "list-checks", "clipboard-text", "bookmark-simple", "folder", "archive", "briefcase", "calendar-blank", "clock",
  "target", "flag", "rocket-launch", "lightbulb", "chart-line-up", "presentation-chart", "kanban", "megaphone",
  "handshake", "users-three", "user", "chat-circle-dots", "envelope-simple", "code", "terminal-window", "bug", "cube",
  "gear-six", "wrench", "palette", "camera", "image", "film-slate", "music-notes", "microphone", "headphones",
  "game-controller", "desktop", "globe-hemisphere-west", "house", "buildings", "map-pin", "compass", "airplane-tilt",
  "car", "bicycle", "suitcase-rolling", "mountains", "tent", "shopping-cart", "gift", "wallet", "coins", "leaf",
  "plant", "tree", "flower", "sun", "moon", "cloud", "lightning", "snowflake", "fire", "drop", "coffee", "fork-knife",
  "pizza", "paw-print", "cat", "dog", "bird", "barbell", "heartbeat", "person-simple-run", "graduation-cap", "brain",
  "atom", "flask", "translate", "star", "heart", "sparkle", "smiley", "trophy", "crown", "diamond", "key",
  "lock-simple", "shield-check", "bell", "puzzle-piece",
] as const;
export type DocIconName = (typeof DOC_ICON_NAMES)[number];

export const PALETTE_COLORS = ["default", "red", "orange", "yellow", "green", "blue", "purple", "pink"] as const;
export type PaletteColor = (typeof PALETTE_COLORS)[number];
export const PALETTE_LABELS: Record<PaletteColor, string> = {
  default: "Default",
  red: "Red",
  orange: "Orange",
  yellow: "Yellow",
  green: "Green",
  blue: "Blue",
  purple: "Purple",
  pink: "Pink",
};

const NAMES: ReadonlySet<string> = new Set(DOC_ICON_NAMES);
const COLORS: ReadonlySet<string> = new Set(PALETTE_COLORS);

export const isDocIconName = (text: string): text is DocIconName => NAMES.has(text);
export const isPaletteColor = (value: unknown): value is PaletteColor => typeof value === "string" && COLORS.has(value);
export const paletteCss = (color: PaletteColor): string | null => (color === "default" ? null : `var(--palette-${color})`);

export interface DocSymbol {
  name: DocIconName;
  color: PaletteColor;
}

export function parseDocSymbol(text: string | null | undefined): DocSymbol | null {
  if (!text) return null;
  const colon = text.indexOf(":");
  if (colon <= 0) return null;
  const name = text.slice(0, colon);
  const color = text.slice(colon + 1);
  return isDocIconName(name) && isPaletteColor(color) ? { name, color } : null;
}

export const formatDocSymbol = ({ name, color }: DocSymbol): string => `${name}:${color}`;

export type ResolvedDocIcon =
  | { kind: "emoji"; code: string }
  | { kind: "symbol"; symbol: DocSymbol }
  | { kind: "default" };

/** An emoji wins over a symbol; a symbol that does not parse gives the default glyph. */
export function resolveDocIcon(icon: string | null | undefined, iconSymbol: string | null | undefined): ResolvedDocIcon {
  if (icon) return { kind: "emoji", code: icon };
  const symbol = parseDocSymbol(iconSymbol);
  return symbol ? { kind: "symbol", symbol } : { kind: "default" };
}

export function docIconLabel(name: string): string {
  const spaced = name.replace(/-/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** Every term must occur in the name, dashes read as spaces; a blank query gives all names. */
export function searchDocIcons(query: string): DocIconName[] {
  const terms = query.toLowerCase().trim().split(/[\s-]+/).filter(Boolean);
  if (terms.length === 0) return [...DOC_ICON_NAMES];
  return DOC_ICON_NAMES.filter((name) => {
    const spaced = name.replace(/-/g, " ");
    return terms.every((term) => spaced.includes(term));
  });
}
