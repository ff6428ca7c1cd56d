// Emoji keys: the file names of the emoji artwork.

/** Code points in lower-case hex, at least four digits each, joined by "-", without U+FE0F. */
export function emojiToCodepoint(emoji: string): string {
  const parts: string[] = [];
  for (const char of emoji) {
    const code = char.codePointAt(0)!;
    if (code === 0xfe0f) continue;
    parts.push(code.toString(16).padStart(4, "0"));
  }
  return parts.join("-");
}

export type ResolvedEmoji = { kind: "none" } | { kind: "svg"; url: string } | { kind: "fallback" };

/** Resolution against a table of pictures (key to address): one lookup. */
export function resolveEmojiIn(pictures: ReadonlyMap<string, string>, emoji: string | null | undefined): ResolvedEmoji {
  if (!emoji) return { kind: "none" };
  const url = pictures.get(emojiToCodepoint(emoji));
  return url ? { kind: "svg", url } : { kind: "fallback" };
}
