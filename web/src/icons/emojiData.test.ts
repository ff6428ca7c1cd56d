import { describe, expect, it } from "vitest";
import { CATEGORIES, parseRecent, RECENT_MAX, searchEmoji, toneText, withRecent } from "./emojiData";

describe("the emoji catalogue", () => {
  it("has eight categories in order, 1,870 emoji with unique ids", () => {
    expect(CATEGORIES.map((category) => [category.id, category.emojis.length])).toEqual([
      ["people", 529], ["nature", 152], ["foods", 133], ["activity", 85], ["places", 218], ["objects", 261], ["symbols", 223], ["flags", 269],
    ]);
    const ids = CATEGORIES.flatMap((category) => category.emojis.map((entry) => entry.id));
    expect(new Set(ids).size).toBe(1870);
  });
});

describe("searchEmoji", () => {
  it("lists the emoji whose id is the query before those whose names merely start with or contain it", () => {
    const found = searchEmoji(" GRIN ").map((entry) => entry.id);
    expect(found[0]).toBe("grin");
    expect(found.indexOf("grinning")).toBeGreaterThan(0);
    expect(found.indexOf("grin")).toBeLessThan(found.indexOf("grinning"));
  });

  it("ranks by exact, prefix, keyword, contained, keyword prefix", () => {
    const entry = (id: string, name: string, keywords: string[] = []) => ({ id, name, native: id, keywords, tones: null });
    const entries = [entry("e", "Big cat"), entry("d", "x", ["catalogue"]), entry("c", "y", ["cat"]), entry("b", "Cats"), entry("a", "Cat"), entry("f", "dog")];
    expect(searchEmoji("cat", entries).map((found) => found.id)).toEqual(["a", "b", "c", "e", "d"]);
    expect(searchEmoji("  ", entries)).toEqual([]);
  });
});

describe("skin tones and recent emoji", () => {
  const wave = CATEGORIES[0]!.emojis.find((entry) => entry.id === "wave")!;

  it("gives the toned text, or the plain one for the default tone or an emoji without tones", () => {
    expect(toneText(wave, 5)).toBe("👋🏿");
    expect(toneText(wave, 0)).toBe("👋");
    expect(toneText({ native: "🍎", tones: null }, 3)).toBe("🍎");
  });

  it("reads back the recent list without repeats, non-texts or emoji without artwork", () => {
    const drawn = (emoji: string) => emoji !== "🫠";
    expect(parseRecent(JSON.stringify(["😀", "😀", 5, "", "🫠", "👋🏿"]), drawn)).toEqual(["😀", "👋🏿"]);
    expect(parseRecent("not json", drawn)).toEqual([]);
    expect(parseRecent('{"a":1}', drawn)).toEqual([]);
  });

  it("keeps 18 recent emoji, the newest first", () => {
    let list: string[] = [];
    const emoji = CATEGORIES[1]!.emojis.slice(0, RECENT_MAX + 1).map((entry) => entry.native);
    for (const text of emoji) list = withRecent(list, text);
    expect(list).toHaveLength(RECENT_MAX);
    expect(list[0]).toBe(emoji[RECENT_MAX]);
    expect(list).not.toContain(emoji[0]);
    expect(withRecent(["a", "b"], "b")).toEqual(["b", "a"]);
  });
});
