import { describe, expect, it } from "vitest";
import {
  affixJoin,
  findNeedle,
  findRanges,
  foldChars,
  foldForFind,
  foldForIndex,
  foldQuery,
  MAX_GROUPS,
  matchRanges,
  mayMatch,
  queryTerms,
  searchSnippet,
  wordsOf,
} from "./fold";
import { buildSearchText, type ContentNode } from "./foldSearchText";

// Text written from code points, so that joiners and marks are visible in the tests.
const cp = (...codes: number[]) => String.fromCodePoint(...codes);
const ZWNJ = cp(0x200c);
const MI = cp(0x0645, 0x06cc); // می
const RAVAM = cp(0x0631, 0x0648, 0x0645); // روم
const BE = cp(0x0628, 0x0647); // به
const KHANE = cp(0x062e, 0x0627, 0x0646, 0x0647); // خانه
const HA = cp(0x0647, 0x0627); // ها
const PERSIAN = `${MI} ${RAVAM} ${BE} ${KHANE}${ZWNJ}${HA}`;

const slices = (text: string, ranges: { start: number; end: number }[]) => ranges.map((range) => text.slice(range.start, range.end));

describe("foldChars", () => {
  it.each([
    ["Arabic kaf and Persian digits", cp(0x0643, 0x062a, 0x0627, 0x0628, 0x20, 0x06f1, 0x06f2, 0x06f3), cp(0x06a9, 0x062a, 0x0627, 0x0628) + " 123"],
    ["Arabic-Indic digits", cp(0x0660, 0x0669), "09"],
    ["Arabic yeh and alef maksura", cp(0x064a, 0x0649), cp(0x06cc, 0x06cc)],
    ["alef with hamza above and below", cp(0x0623, 0x0625), cp(0x0627, 0x0627)],
    ["heh with yeh above", cp(0x06c0), cp(0x0647)],
    ["short vowels, shadda, tatweel, superscript alef", cp(0x0643, 0x064e, 0x0640, 0x0651, 0x0670, 0x062a), cp(0x06a9, 0x062a)],
    ["a separate hamza above only (waw with hamza composes first)", cp(0x06cc, 0x0654, 0x20, 0x0648, 0x0654), cp(0x06cc, 0x20, 0x0624)],
    ["Latin accents in either form", "Cafe\u0301 CAFÉ Ångström", "cafe cafe angstrom"],
    ["final sigma", "ΟΔΟΣ", "οδος"],
  ])("%s", (_name, text, folded) => {
    expect(foldChars(text)).toBe(folded);
  });
});

describe("words, index fold and query fold", () => {
  it("folds the worked Persian sentence for the index", () => {
    const words = wordsOf(PERSIAN);
    expect(words.map((word) => word.parts.length)).toEqual([1, 1, 1, 2]);
    expect(words[3]!.joined).toBe(KHANE + HA);
    expect(foldForIndex(PERSIAN)).toBe(`${MI} ${RAVAM} ${BE} ${KHANE} ${HA}\n${MI}${RAVAM} ${KHANE}${HA}`);
  });

  it("folds the worked Persian sentence as a query", () => {
    expect(foldQuery(PERSIAN)).toEqual([
      [[MI, RAVAM], [MI + RAVAM]],
      [[BE]],
      [[KHANE, HA], [KHANE + HA], [KHANE + ZWNJ + HA]],
    ]);
    expect(queryTerms(PERSIAN)).toEqual([MI + RAVAM, BE, KHANE + HA]);
    expect(foldQuery("Café menu")).toEqual([[["cafe"], ["Café"]], [["menu"]]]);
  });

  it("joins a prefix typed with a joiner or a space the same way", () => {
    const joined = foldForIndex(`${MI}${ZWNJ}${RAVAM}`).split("\n")[1];
    const spaced = foldForIndex(`${MI} ${RAVAM}`).split("\n")[1];
    expect(joined).toBe(MI + RAVAM);
    expect(spaced).toBe(MI + RAVAM);
  });

  it("splits a mixed-script word into two parts and keeps its raw form as an alternative", () => {
    const word = `abc${KHANE}`;
    expect(foldForIndex(word)).toBe(`abc ${KHANE}`);
    expect(foldQuery(word)).toEqual([[["abc", KHANE], [word]]]);
  });

  it("keeps the first 32 groups of a long query", () => {
    const query = Array.from({ length: 40 }, (_, index) => `w${index}`).join(" ");
    const groups = foldQuery(query);
    expect(groups).toHaveLength(MAX_GROUPS);
    expect(groups[31]).toEqual([["w31"]]);
  });

  it("gives no words for punctuation only", () => {
    expect(foldForIndex(" -- !? ")).toBe("");
    expect(foldQuery("...")).toEqual([]);
  });
});

describe("highlighting and snippets", () => {
  it("highlights the typed prefixes of the worked example", () => {
    const text = "The café opens at nine. Menus change weekly; the Café Royal menu is long.";
    expect(slices(text, matchRanges(text, "cafe men"))).toEqual(["café", "Men", "Café", "men"]);
  });

  it("prefers a part's term over the joined form, and the first of equally long terms", () => {
    // Both terms have four units; the part is tried first.
    const text = `${KHANE}${ZWNJ}${HA}`;
    expect(slices(text, matchRanges(text, KHANE))).toEqual([KHANE]);
    expect(matchRanges("abc", "")).toEqual([]);
  });

  it.each([
    ["w20", "…w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26…"],
    ["w29", "…w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30"],
    ["nothing", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12…"],
  ])("cuts a snippet around %s", (query, snippet) => {
    const text = Array.from({ length: 30 }, (_, index) => `w${index + 1}`).join(" ");
    expect(searchSnippet(text, query)).toBe(snippet);
  });

  it("gives a short text whole, and the first words when only the title matched", () => {
    expect(searchSnippet("  just a few words  ", "few")).toBe("just a few words");
    const text = Array.from({ length: 20 }, (_, index) => `w${index + 1}`).join(" ");
    expect(searchSnippet(text, "title", false)).toBe("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12…");
    expect(searchSnippet("", "x")).toBe("");
  });

  it("checks for a term across spaces and sigma forms", () => {
    expect(mayMatch("ΟΔΟΣ ΤΕΣΤ", ["οδοσ"])).toBe(true);
    expect(mayMatch("anything", [])).toBe(false);
  });
});

describe("find in page", () => {
  it("folds the worked find example and maps matches back", () => {
    const text = `من ${MI}${ZWNJ}${RAVAM} و ${MI} ${RAVAM}`;
    const folded = foldForFind(text);
    expect(folded.text).toBe(`من ${MI}${RAVAM} و ${MI}${RAVAM}`);
    const needle = findNeedle(MI + RAVAM);
    expect(needle).toBe(MI + RAVAM);
    expect(slices(text, findRanges(folded, needle))).toEqual([`${MI}${ZWNJ}${RAVAM}`, `${MI} ${RAVAM}`]);
    expect(findNeedle(`${MI} `)).toBe(MI);
  });

  it("finds no overlapping occurrences and nothing for an empty needle", () => {
    expect(findRanges(foldForFind("aaaa"), "aaa")).toEqual([{ start: 0, end: 3 }]);
    expect(findRanges(foldForFind("aaaa"), "")).toEqual([]);
  });

  it("maps a decomposed accent to its whole cluster", () => {
    const text = "Cafe\u0301!";
    expect(slices(text, findRanges(foldForFind(text), "cafe"))).toEqual(["Cafe\u0301"]);
  });
});

describe("buildSearchText", () => {
  const p = (...content: ContentNode[]): ContentNode => ({ type: "paragraph", content });
  const t = (text: string): ContentNode => ({ type: "text", text });

  it.each<[string, ContentNode, string]>([
    ["walks into blocks of blocks", { type: "doc", content: [{ type: "bulletList", content: [{ type: "listItem", content: [p(t("one"))] }] }, p(t("two"))] }, "one\ntwo"],
    ["splits a paragraph at a hard break", { type: "doc", content: [p(t("a"), { type: "hardBreak" }, t("b"))] }, "a\nb"],
    ["drops blocks of white space and breaks", { type: "doc", content: [p(t("  ")), p({ type: "hardBreak" }), p(t("x"))] }, "x"],
    ["collapses runs of white space", { type: "doc", content: [p(t("  a \t  b "))] }, "a b"],
    ["turns a lone space of another kind into a plain one, and trims a single space", { type: "doc", content: [p(t("a\u00a0b\u3000c ")), p(t(" d"))] }, "a b c\nd"],
    ["spaces a mention and its label", { type: "doc", content: [p(t("see"), { type: "mention", attrs: { label: "Page" } }, t("now"))] }, "see Page now"],
    ["keeps words apart around an unlabelled mention", { type: "doc", content: [p(t("a"), { type: "mention", attrs: {} }, t("b"))] }, "a b"],
    ["gives a block child of a text block a space", { type: "doc", content: [p(t("a"), p(t("hidden")), t("b"))] }, "a b"],
    ["reads a text node without a string as empty", { type: "doc", content: [p(t("a"), { type: "text", text: 5 }, t("b"))] }, "ab"],
  ])("%s", (_name, doc, expected) => {
    expect(buildSearchText(doc)).toBe(expected);
  });
});

describe("foldForIndex on plain ASCII", () => {
  it("gives what the word-by-word fold gives", () => {
    const alphabet = "aZ9 _-.,'\t\n!Q0x";
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    for (let run = 0; run < 300; run++) {
      const text = Array.from({ length: Math.floor(random() * 40) }, () => alphabet[Math.floor(random() * alphabet.length)]).join("");
      const slow = wordsOf(text).flatMap((word) => word.parts.map((part) => part.fold)).join(" ");
      expect(foldForIndex(text), JSON.stringify(text)).toBe(slow);
    }
    expect(foldForIndex("Hello, World 42\u0000x")).toBe("hello world 42 x");
  });
});

describe("foldForIndex on mixed scripts", () => {
  // The index fold as the words read it: parts, then each word's joined form and affix join.
  const wordByWord = (text: string) => {
    const words = wordsOf(text);
    const parts = words.flatMap((word) => word.parts.map((part) => part.fold));
    const joins = words.flatMap((word, index) => [word.joined, affixJoin(word, words[index + 1])].filter((join) => join !== null));
    return joins.length > 0 ? `${parts.join(" ")}\n${joins.join(" ")}` : parts.join(" ");
  };

  it.each([
    ["accents composed, decomposed and a typographic apostrophe", "Caf\u00e9\u2019s CAFE\u0301 \u00c5ngstr\u00f6m", "cafe s cafe angstrom"],
    ["a prefix joined across a word of marks only", `${MI} \u064e ${RAVAM}`, `${MI} ${RAVAM}\n${MI}${RAVAM}`],
    ["digits stay with the letters before them", `abc\u06f1\u06f2${KHANE}`, `abc12 ${KHANE}`],
    ["a run of joiners, and a joiner ending a word", `${KHANE}${ZWNJ}${ZWNJ}${HA} ${KHANE}${ZWNJ} !`, `${KHANE} ${HA} ${KHANE}\n${KHANE}${HA}`],
    ["a separate hamza and Arabic letter forms", "\u0627\u0654\u0644\u0641 \u0643\u062a\u0627\u0628 \u064a\u0627", "\u0627\u0644\u0641 \u06a9\u062a\u0627\u0628 \u06cc\u0627"],
    ["an emoji between letters, a no-break space before a word", `a\u{1F600}b \u0646${MI}\u00a0${RAVAM}`, `a b \u0646${MI} ${RAVAM}\n\u0646${MI}${RAVAM}`],
    ["capitals, Arabic kaf and Arabic-Indic digits in one word", `ABC\u0643${ZWNJ}X\u0661\u0662`, "abc \u06a9 x12\nabc\u06a9x12"],
    ["tatweel and vowels only, and tatweel inside a word", "\u0640\u064b \u0627\u0644\u0640\u0644\u0647", "\u0627\u0644\u0644\u0647"],
  ])("%s", (_name, text, folded) => {
    expect(foldForIndex(text)).toBe(folded);
    expect(wordByWord(text)).toBe(folded);
  });

  it("gives what the word-by-word fold gives on random text", () => {
    const pools = [
      "aZ9 .'", "\u00e9\u00c9\u00c5\u00df\u0301\u0308\u0327", "\u039f\u03a3\u03c2",
      `${MI}${RAVAM}${KHANE}${HA}\u062a\u0631`, "\u064a\u0649\u0643\u0623\u0625\u06c0\u0622\u0626\u06d3",
      "\u064b\u064e\u0651\u0653\u0654\u0670\u0640", `${ZWNJ}${ZWNJ}\u200d`, "\u06f1\u0660 \u00a0\u3000\t",
      "\u{1F600}\u{1F3FD}\u{1D400}\ud800", "\u1100\u1161\uac00\ue000",
    ].map((pool) => [...pool]);
    let seed = 11;
    const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)]!;
    for (let run = 0; run < 2000; run++) {
      const mix = [pick(pools), pick(pools), pick(pools)];
      const text = Array.from({ length: Math.floor(random() * 24) }, () => (random() < 0.15 ? pick([MI, HA, " ", ZWNJ]) : pick(pick(mix)))).join("");
      expect(foldForIndex(text), JSON.stringify(text)).toBe(wordByWord(text));
    }
  });
});
