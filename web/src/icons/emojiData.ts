// The catalogue as entries, search by rank, skin tones and the recently chosen emoji.
import { getMeta, setMeta } from "../commands/store";
import { resolveEmoji } from "./emoji";
import { CATALOGUE } from "./catalogue";

export interface EmojiEntry {
  id: string;
  name: string;
  native: string;
  keywords: readonly string[];
  tones: readonly string[] | null;
}

export interface EmojiCategory {
  id: string;
  name: string;
  emojis: readonly EmojiEntry[];
}

export const CATEGORIES: readonly EmojiCategory[] = CATALOGUE.map(({ id, name, rows }) => ({
  id,
  name,
  emojis: rows.map(([entryId, entryName, native, keywords, tones]) => ({
    id: entryId,
    name: entryName,
    native,
    keywords: keywords ? keywords.split(" ") : [],
    tones: tones ?? null,
  })),
}));
const ALL: readonly EmojiEntry[] = CATEGORIES.flatMap((category) => category.emojis);

export const SKIN_TONES = ["Default", "Light", "Medium-light", "Medium", "Medium-dark", "Dark"] as const;
export type SkinTone = 0 | 1 | 2 | 3 | 4 | 5;

/** The emoji's text in a skin tone: its own text for the default tone or an emoji without tones. */
export function toneText(entry: Pick<EmojiEntry, "native" | "tones">, tone: SkinTone): string {
  if (tone === 0 || !entry.tones) return entry.native;
  return entry.tones[tone - 1] ?? entry.native;
}

/** Matches by rank (exact name or id, prefix, exact keyword, contained, keyword prefix), catalogue order within a rank. */
export function searchEmoji(query: string, entries: readonly EmojiEntry[] = ALL): EmojiEntry[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [];
  const ranks: EmojiEntry[][] = [[], [], [], [], []];
  for (const entry of entries) {
    const name = entry.name.toLowerCase();
    const keywords = entry.keywords.map((keyword) => keyword.toLowerCase());
    let rank = -1;
    if (name === wanted || entry.id === wanted) rank = 0;
    else if (name.startsWith(wanted) || entry.id.startsWith(wanted)) rank = 1;
    else if (keywords.includes(wanted)) rank = 2;
    else if (name.includes(wanted) || entry.id.includes(wanted)) rank = 3;
    else if (keywords.some((keyword) => keyword.startsWith(wanted))) rank = 4;
    if (rank >= 0) ranks[rank]!.push(entry);
  }
  return ranks.flat();
}

export const RECENT_KEY = "emoji-recent";
export const RECENT_MAX = 18;

/** The stored recent list: distinct non-empty texts the artwork draws, at most 18; anything unreadable is empty. */
export function parseRecent(raw: string | null, drawn: (emoji: string) => boolean = (emoji) => resolveEmoji(emoji).kind === "svg"): string[] {
  if (!raw) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  for (const item of value) {
    if (typeof item !== "string" || !item || kept.includes(item) || !drawn(item)) continue;
    kept.push(item);
    if (kept.length === RECENT_MAX) break;
  }
  return kept;
}

/** The list with `emoji` in front, without repeats, at most 18. */
export function withRecent(list: readonly string[], emoji: string): string[] {
  return [emoji, ...list.filter((item) => item !== emoji)].slice(0, RECENT_MAX);
}

export async function loadRecent(): Promise<string[]> {
  try {
    return parseRecent(await getMeta(RECENT_KEY));
  } catch {
    return [];
  }
}

export function saveRecent(list: readonly string[]): void {
  void setMeta(RECENT_KEY, JSON.stringify(list)).catch(() => {});
}

/** The chosen tone lives until the program quits. */
let chosenTone: SkinTone = 0;
export const currentTone = (): SkinTone => chosenTone;
export const rememberTone = (tone: SkinTone): void => {
  chosenTone = tone;
};
