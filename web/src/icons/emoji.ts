// Emoji pictures carried as assets: the artwork's file for each emoji key.
import EMOJI_KEYS from "virtual:emoji-keys";
import { resolveEmojiIn, type ResolvedEmoji } from "./emojiKeys";

export { emojiToCodepoint, type ResolvedEmoji } from "./emojiKeys";

// Built on the first emoji drawn, not while the main script starts: thousands of entries.
let pictures: ReadonlyMap<string, string> | null = null;
const emojiPictures = (): ReadonlyMap<string, string> =>
  (pictures ??= new Map(EMOJI_KEYS.split(" ").map((key) => [key, `/emoji/${key}.svg`])));

export const resolveEmoji = (emoji: string | null | undefined): ResolvedEmoji => resolveEmojiIn(emojiPictures(), emoji);
