// Emoji pictures carried as assets: the artwork's file for each emoji key.
import EMOJI_KEYS from "virtual:emoji-keys";
import { resolveEmojiIn, type ResolvedEmoji } from "./emojiKeys";

export { emojiToCodepoint, type ResolvedEmoji } from "./emojiKeys";

export const EMOJI_PICTURES: ReadonlyMap<string, string> = new Map(EMOJI_KEYS.split(" ").map((key) => [key, `/emoji/${key}.svg`]));

export const resolveEmoji = (emoji: string | null | undefined): ResolvedEmoji => resolveEmojiIn(EMOJI_PICTURES, emoji);
