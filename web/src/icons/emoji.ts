// Emoji pictures carried as assets: the artwork's file for each emoji key.
import { resolveEmojiIn, type ResolvedEmoji } from "./emojiKeys";

export { emojiToCodepoint, type ResolvedEmoji } from "./emojiKeys";

const FILES = import.meta.glob<string>("/node_modules/@discordapp/twemoji/dist/svg/*.svg", {
  query: "?url",
  import: "default",
  eager: true,
});

export const EMOJI_PICTURES: ReadonlyMap<string, string> = new Map(
  Object.entries(FILES).map(([path, url]) => [path.slice(path.lastIndexOf("/") + 1, -".svg".length), url]),
);

export const resolveEmoji = (emoji: string | null | undefined): ResolvedEmoji => resolveEmojiIn(EMOJI_PICTURES, emoji);
