import { describe, expect, it } from "vitest";
import { emojiToCodepoint, resolveEmojiIn } from "./emojiKeys";
import { DOC_ICON_NAMES, docIconLabel, parseDocSymbol, resolveDocIcon, searchDocIcons } from "./symbols";
import { PICKER_EMOJI } from "./pickerEmoji";

// The artwork's folder as the build carries it.
const PICTURES = new Map(
  Object.keys(import.meta.glob("/node_modules/@discordapp/twemoji/dist/svg/*.svg")).map((path) => [
    path.slice(path.lastIndexOf("/") + 1, -".svg".length),
    path,
  ]),
);
const resolveEmoji = (emoji: string) => resolveEmojiIn(PICTURES, emoji);

describe("emoji pictures", () => {
  it("keys code points in lower-case hex without U+FE0F", () => {
    expect(emojiToCodepoint("🇦🇨")).toBe("1f1e6-1f1e8");
    expect(emojiToCodepoint("❤️‍🔥")).toBe("2764-200d-1f525");
    expect(emojiToCodepoint("©")).toBe("00a9");
  });

  it("finds the picture of an emoji written with U+FE0F and falls back for an unknown one", () => {
    expect(resolveEmoji("☀️")).toMatchObject({ kind: "svg" });
    expect(PICTURES.size).toBeGreaterThan(3000);
    expect(resolveEmoji("x")).toEqual({ kind: "fallback" });
    expect(resolveEmoji("")).toEqual({ kind: "none" });
  });

  it("offers only emoji that have a picture", () => {
    expect(PICKER_EMOJI.filter((emoji) => resolveEmoji(emoji).kind !== "svg")).toEqual([]);
  });
});

describe("symbols", () => {
  it("has the 99 names", () => expect(new Set(DOC_ICON_NAMES).size).toBe(99));

  it.each([
    ["rocket-launch:blue", { name: "rocket-launch", color: "blue" }],
    ["rocket-launch:teal", null],
    [":blue", null],
    ["rocket-launch", null],
    ["spaceship:blue", null],
  ])("parses %s", (text, expected) => {
    expect(parseDocSymbol(text)).toEqual(expected);
  });

  it("resolves an emoji before a symbol, and a broken symbol to the default", () => {
    expect(resolveDocIcon("🚀", "star:red")).toEqual({ kind: "emoji", code: "🚀" });
    expect(resolveDocIcon(null, "star:red")).toEqual({ kind: "symbol", symbol: { name: "star", color: "red" } });
    expect(resolveDocIcon(null, "star:teal")).toEqual({ kind: "default" });
  });

  it("searches with terms in any order, dashes read as spaces", () => {
    expect(searchDocIcons("book open")).toEqual(["book-open"]);
    expect(searchDocIcons(" launch Rocket ")).toEqual(["rocket-launch"]);
    expect(searchDocIcons("")).toHaveLength(99);
    expect(docIconLabel("rocket-launch")).toBe("Rocket launch");
  });
});
