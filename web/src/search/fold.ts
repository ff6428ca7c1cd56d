// Search folding for Persian, Arabic and accented Latin text. One module serves the page and the
// document worker, so the index fold a fold writes and the query fold search reads always agree.
// Positions are UTF-16 offsets, as the editor counts them.

export const SEARCH_TEXT_VERSION = 1;
export const SEARCH_FOLD_VERSION = 1;

export const MAX_GROUPS = 32;
export const SNIPPET_WORDS = 12;
export const SNIPPET_BEFORE = Math.floor((SNIPPET_WORDS - 1) / 2);

export const ZWNJ = "\u200C";
const ELLIPSIS = "\u2026";
const TATWEEL = 0x0640;

export const CHAR_MAP: ReadonlyMap<number, string> = new Map<number, string>([
  [0x064a, "\u06CC"],
  [0x0649, "\u06CC"],
  [0x0643, "\u06A9"],
  [0x0623, "\u0627"],
  [0x0625, "\u0627"],
  [0x06c0, "\u0647"],
  ...Array.from({ length: 10 }, (_, digit) => [0x06f0 + digit, String(digit)] as [number, string]),
  ...Array.from({ length: 10 }, (_, digit) => [0x0660 + digit, String(digit)] as [number, string]),
]);

const DROPPED = /[\u064B-\u0652\u0654\u0670\u0640]/gu;
const DROPPED_ONE = /^[\u064B-\u0652\u0654\u0670\u0640]$/u;
const LATIN_ACCENTS = /[\u0300-\u036F]/gu;

export const JOIN_PREFIXES: readonly string[] = ["\u0645\u06CC", "\u0646\u0645\u06CC"];
export const JOIN_SUFFIXES: readonly string[] = [
  "\u0647\u0627",
  "\u0647\u0627\u06CC",
  "\u0647\u0627\u06CC\u06CC",
  "\u062A\u0631",
  "\u062A\u0631\u06CC\u0646",
];

// \s is exactly the platform's white-space class the search text is defined over.
const WORD = /[\p{L}\p{N}\p{M}\p{Co}]+(?:\u200C+[\p{L}\p{N}\p{M}\p{Co}]+)*/gu;
const JOINABLE_GAP = /^[\s\u200C]+$/u;
const SPACE = /\s/u;
const SPACES_OR_ZWNJ = /[\s\u200C]/gu;
const HAS_SPACE_OR_ZWNJ = /[\s\u200C]/u;
const LETTER = /\p{L}/u;
const MARK = /\p{M}/u;

export interface WordPart {
  start: number;
  end: number;
  fold: string;
}

export interface Word {
  start: number;
  end: number;
  raw: string;
  gap: string;
  parts: WordPart[];
  joined: string | null;
}

export interface Match {
  start: number;
  end: number;
  term: string;
}

export interface Range {
  start: number;
  end: number;
}

export interface FoldedText {
  text: string;
  start: number[];
  end: number[];
}

const ARABIC_LETTER = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/u;
const OTHER_LETTER = /(?![\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF])\p{L}/u;

function isAscii(text: string): boolean {
  for (let index = 0; index < text.length; index++) if (text.charCodeAt(index) > 0x7f) return false;
  return true;
}

// Words repeat: a bounded memo keeps a large page's fold from normalising the same word again.
const MEMO_LIMIT = 20_000;
const memo = new Map<string, string>();

export function foldChars(text: string): string {
  if (isAscii(text)) return text.toLowerCase();
  let folded = memo.get(text);
  if (folded === undefined) {
    folded = foldCharsUncached(text);
    if (memo.size >= MEMO_LIMIT) memo.clear();
    memo.set(text, folded);
  }
  return folded;
}

function foldCharsUncached(text: string): string {
  let mapped = "";
  for (const char of text.normalize("NFC")) mapped += CHAR_MAP.get(char.codePointAt(0)!) ?? char;
  return mapped
    .replace(DROPPED, "")
    .normalize("NFD")
    .replace(LATIN_ACCENTS, "")
    .normalize("NFC")
    .toLowerCase();
}

function isArabicScript(code: number): boolean {
  return (
    (code >= 0x0600 && code <= 0x06ff) ||
    (code >= 0x0750 && code <= 0x077f) ||
    (code >= 0x08a0 && code <= 0x08ff) ||
    (code >= 0xfb50 && code <= 0xfdff) ||
    (code >= 0xfe70 && code <= 0xfeff)
  );
}

// A new part starts before a letter of another script than the last letter's; non-letters stay put.
function splitScripts(text: string, start: number, end: number): WordPart[] {
  const piece = text.slice(start, end);
  if (!ARABIC_LETTER.test(piece) || !OTHER_LETTER.test(piece)) {
    const fold = foldChars(piece);
    return fold === "" ? [] : [{ start, end, fold }];
  }
  const parts: WordPart[] = [];
  let partStart = start;
  let script: "arabic" | "other" | null = null;
  let position = start;
  while (position < end) {
    const code = text.codePointAt(position)!;
    const char = String.fromCodePoint(code);
    if (LETTER.test(char)) {
      const next = isArabicScript(code) ? "arabic" : "other";
      if (script !== null && next !== script) {
        parts.push({ start: partStart, end: position, fold: foldChars(text.slice(partStart, position)) });
        partStart = position;
      }
      script = next;
    }
    position += char.length;
  }
  parts.push({ start: partStart, end, fold: foldChars(text.slice(partStart, end)) });
  return parts.filter((part) => part.fold !== "");
}

/** The words of a text, read lazily. */
export function* wordsIn(text: string): Generator<Word> {
  let previousEnd = 0;
  for (const match of text.matchAll(WORD)) {
    const start = match.index;
    const raw = match[0];
    const end = start + raw.length;
    const gap = text.slice(previousEnd, start);
    previousEnd = end;
    const parts: WordPart[] = [];
    let pieces = 0;
    let pieceStart = start;
    for (const piece of raw.split(ZWNJ)) {
      if (piece !== "") {
        pieces++;
        parts.push(...splitScripts(text, pieceStart, pieceStart + piece.length));
      }
      pieceStart += piece.length + ZWNJ.length;
    }
    if (parts.length === 0) continue;
    const joined = pieces >= 2 && parts.length >= 2 ? parts.map((part) => part.fold).join("") : null;
    yield { start, end, raw, gap, parts, joined };
  }
}

export function wordsOf(text: string): Word[] {
  return [...wordsIn(text)];
}

/** A prefix (می, نمی) or suffix (ها, تر, …) typed apart from its word, joined back. */
export function affixJoin(word: Word, next: Word | undefined): string | null {
  if (!next || word.parts.length !== 1 || next.parts.length !== 1 || !JOINABLE_GAP.test(next.gap)) return null;
  const a = word.parts[0]!.fold;
  const b = next.parts[0]!.fold;
  return JOIN_PREFIXES.includes(a) || JOIN_SUFFIXES.includes(b) ? a + b : null;
}

const ASCII_WORD = /[A-Za-z0-9]+/g;

export function foldForIndex(text: string): string {
  // ASCII text has no marks, joins or other scripts: its fold is its words, lowercased.
  if (isAscii(text)) return (text.match(ASCII_WORD) ?? []).join(" ").toLowerCase();
  return foldWords(text);
}

// Character classes by UTF-16 unit, learnt from the regexes on first sight so that they cannot drift
// from what wordsOf reads. Astral characters are asked each time: they are rare.
const KNOWN = 1;
const WORD_CHAR = 2;
const LETTER_CHAR = 4;
const SPACE_CHAR = 8;
// Folds alone, to itself (SAME) or through CHAR_MAP and lowercasing (MAPPED): no normalisation can
// join it with a neighbour, as it is no mark and composes with none but marks.
const SAME = 16;
const MAPPED = 32;
const OTHER = 64;
const ARABIC_SCRIPT = 128;
const IS_WORD_CHAR = /^[\p{L}\p{N}\p{M}\p{Co}]$/u;
const unitClass = new Uint8Array(0x10000);

function isPlainArabic(code: number): boolean {
  return (
    (code >= 0x0621 && code <= 0x063a) ||
    (code >= 0x0641 && code <= 0x064a) ||
    (code >= 0x0660 && code <= 0x0669) ||
    (code >= 0x0671 && code <= 0x06d3) ||
    code === 0x06d5 ||
    (code >= 0x06f0 && code <= 0x06f9)
  );
}

function classOf(char: string): number {
  const code = char.codePointAt(0)!;
  let bits = KNOWN;
  if (IS_WORD_CHAR.test(char)) bits |= WORD_CHAR;
  if (LETTER.test(char)) bits |= LETTER_CHAR;
  if (SPACE.test(char)) bits |= SPACE_CHAR;
  if (isArabicScript(code)) bits |= ARABIC_SCRIPT;
  if ((code >= 0x30 && code <= 0x39) || (code >= 0x61 && code <= 0x7a)) bits |= SAME;
  else if (code >= 0x41 && code <= 0x5a) bits |= MAPPED;
  else if (isPlainArabic(code)) bits |= CHAR_MAP.has(code) ? MAPPED : SAME;
  return bits;
}

function classAt(text: string, position: number): number {
  const unit = text.charCodeAt(position);
  if (unit >= 0xd800 && unit <= 0xdbff && position + 1 < text.length) {
    const low = text.charCodeAt(position + 1);
    if (low >= 0xdc00 && low <= 0xdfff) return classOf(text.slice(position, position + 2));
  }
  let bits = unitClass[unit]!;
  if (bits === 0) bits = unitClass[unit] = classOf(String.fromCharCode(unit));
  return bits;
}

function unitsAt(text: string, position: number): number {
  const unit = text.charCodeAt(position);
  if (unit < 0xd800 || unit > 0xdbff || position + 1 >= text.length) return 1;
  const low = text.charCodeAt(position + 1);
  return low >= 0xdc00 && low <= 0xdfff ? 2 : 1;
}

// The fold of text[start, end): plain runs fold unit by unit, the rest as foldChars folds them.
function foldRun(text: string, start: number, end: number, simple: number): string {
  const piece = text.slice(start, end);
  if ((simple & ~SAME) === 0) return piece;
  if ((simple & ~(SAME | MAPPED)) !== 0) return foldChars(piece);
  let out = "";
  for (let position = start; position < end; position++) {
    const code = text.charCodeAt(position);
    out += code < 0x80 ? String.fromCharCode(code | ((code >= 0x41 && code <= 0x5a) ? 0x20 : 0)) : (CHAR_MAP.get(code) ?? text[position]);
  }
  return out;
}

// What wordsOf and affixJoin give, read in one pass without building the words.
function foldWords(text: string): string {
  const parts: string[] = [];
  const joins: string[] = [];
  const length = text.length;
  let previousEnd = 0;
  let previousSingle: string | null = null; // the fold of the last word kept, when it had one part
  let position = 0;
  while (position < length) {
    if ((classAt(text, position) & WORD_CHAR) === 0) {
      position += unitsAt(text, position);
      continue;
    }
    const start = position;
    const firstPart = parts.length;
    let pieces = 0;
    let word = true;
    while (word) {
      // One piece: word characters up to a joiner or the word's end, cut where the letters change script.
      pieces++;
      let partStart = position;
      let script = 0;
      let simple = 0;
      while (position < length) {
        const unit = text.charCodeAt(position);
        let bits = unit < 0xd800 || unit > 0xdfff ? unitClass[unit]! : 0;
        let units = 1;
        if (bits === 0) {
          bits = classAt(text, position);
          units = unitsAt(text, position);
        }
        if ((bits & WORD_CHAR) === 0) break;
        if ((bits & LETTER_CHAR) !== 0) {
          const next = (bits & ARABIC_SCRIPT) !== 0 ? 1 : 2;
          if (script !== 0 && next !== script) {
            const fold = foldRun(text, partStart, position, simple);
            if (fold !== "") parts.push(fold);
            partStart = position;
            simple = 0;
          }
          script = next;
        }
        simple |= (bits & (SAME | MAPPED)) || OTHER;
        position += units;
      }
      const fold = foldRun(text, partStart, position, simple);
      if (fold !== "") parts.push(fold);
      // A run of joiners continues the word only when a word character follows it.
      let after = position;
      while (after < length && text.charCodeAt(after) === 0x200c) after++;
      if (after > position && after < length && (classAt(text, after) & WORD_CHAR) !== 0) position = after;
      else word = false;
    }
    const gapStart = previousEnd;
    previousEnd = position;
    const wordParts = parts.length - firstPart;
    if (wordParts === 0) continue;
    const single = wordParts === 1 ? parts[firstPart]! : null;
    if (previousSingle !== null && single !== null && joinableGap(text, gapStart, start)) {
      if (JOIN_PREFIXES.includes(previousSingle) || JOIN_SUFFIXES.includes(single)) joins.push(previousSingle + single);
    }
    if (pieces >= 2 && wordParts >= 2) joins.push(parts.slice(firstPart).join(""));
    previousSingle = single;
  }
  const line = parts.join(" ");
  return joins.length > 0 ? `${line}\n${joins.join(" ")}` : line;
}

function joinableGap(text: string, start: number, end: number): boolean {
  if (start >= end) return false;
  for (let position = start; position < end; position++) {
    if (text.charCodeAt(position) !== 0x200c && (classAt(text, position) & SPACE_CHAR) === 0) return false;
  }
  return true;
}

const sameTerms = (a: string[], b: string[]) => a.length === b.length && a.every((term, index) => term === b[index]);

/** The query as term groups: each group lists alternatives, each alternative a run of terms. */
export function foldQuery(text: string): string[][][] {
  const words = wordsOf(text);
  const groups: string[][][] = [];
  for (let index = 0; index < words.length && groups.length < MAX_GROUPS; index++) {
    const word = words[index]!;
    const next = words[index + 1];
    const alternatives: string[][] = [];
    const raw = [word.raw];
    const join = affixJoin(word, next);
    if (join !== null && next) {
      alternatives.push([word.parts[0]!.fold, next.parts[0]!.fold], [join]);
      raw.push(next.raw);
      index++;
    } else {
      alternatives.push(word.parts.map((part) => part.fold));
      if (word.joined !== null) alternatives.push([word.joined]);
    }
    alternatives.push(raw);
    groups.push(alternatives.filter((alternative, at) => !alternatives.slice(0, at).some((earlier) => sameTerms(earlier, alternative))));
  }
  return groups;
}

export function queryTerms(text: string): string[] {
  const words = wordsOf(text);
  const terms: string[] = [];
  const add = (term: string) => {
    if (!terms.includes(term)) terms.push(term);
  };
  for (let index = 0; index < words.length; index++) {
    const word = words[index]!;
    const join = affixJoin(word, words[index + 1]);
    if (join !== null) {
      add(join);
      index++;
    } else if (word.joined !== null) add(word.joined);
    else for (const part of word.parts) add(part.fold);
  }
  return terms;
}

/** The longest term a candidate of the word starts with; ties go to the first found. */
export function matchAt(words: readonly Word[], index: number, terms: readonly string[]): Match | null {
  const word = words[index];
  if (!word) return null;
  const candidates: { fold: string; start: number; end: number }[] = word.parts.map((part) => ({ ...part }));
  if (word.joined !== null) candidates.push({ fold: word.joined, start: word.start, end: word.end });
  const next = words[index + 1];
  const join = affixJoin(word, next);
  if (join !== null && next) candidates.push({ fold: join, start: word.start, end: next.end });
  let best: Match | null = null;
  for (const candidate of candidates) {
    for (const term of terms) {
      if (candidate.fold.startsWith(term) && (best === null || term.length > best.term.length)) {
        best = { start: candidate.start, end: candidate.end, term };
      }
    }
  }
  return best;
}

function partMatch(part: WordPart, terms: readonly string[]): string | null {
  let best: string | null = null;
  for (const term of terms) if (part.fold.startsWith(term) && (best === null || term.length > best.length)) best = term;
  return best;
}

function foldUnit(unit: string): string {
  if (unit.length === 1) {
    const code = unit.charCodeAt(0);
    if (code < 0x80) return unit.toLowerCase();
    if (code >= 0x0600 && code <= 0x06ff) return DROPPED_ONE.test(unit) ? "" : (CHAR_MAP.get(code) ?? unit);
  }
  return foldChars(unit);
}

/** Folds cluster by cluster, keeping for every folded unit the source range it came from. */
export function foldMapped(text: string, drops?: readonly boolean[]): FoldedText {
  const out: FoldedText = { text: "", start: [], end: [] };
  const dropped = (position: number) => drops?.[position] === true;
  let position = 0;
  while (position < text.length) {
    if (dropped(position)) {
      position++;
      continue;
    }
    const char = String.fromCodePoint(text.codePointAt(position)!);
    let end = position + char.length;
    let folded: string;
    if (SPACE.test(char)) {
      while (end < text.length && !dropped(end) && SPACE.test(text[end]!)) end++;
      folded = " ";
    } else {
      while (end < text.length && !dropped(end)) {
        const mark = String.fromCodePoint(text.codePointAt(end)!);
        if (!MARK.test(mark)) break;
        end += mark.length;
      }
      folded = foldUnit(text.slice(position, end));
    }
    out.text += folded;
    for (let unit = 0; unit < folded.length; unit++) {
      out.start.push(position);
      out.end.push(end);
    }
    position = end;
  }
  return out;
}

/** Highlights only the typed prefix of a longer word. */
function shortestPrefix(text: string, match: Match): Range {
  const whole = { start: match.start, end: match.end };
  const source = text.slice(match.start, match.end);
  if (HAS_SPACE_OR_ZWNJ.test(source)) return whole;
  const folded = foldMapped(source);
  if (!folded.text.startsWith(match.term) || match.term.length === 0) return whole;
  let end = match.start + folded.end[match.term.length - 1]!;
  while (end < text.length) {
    const code = text.codePointAt(end)!;
    const char = String.fromCodePoint(code);
    if (!MARK.test(char) && code !== TATWEEL) break;
    end += char.length;
  }
  return { start: match.start, end };
}

export function matchRanges(text: string, query: string): Range[] {
  const terms = queryTerms(query);
  if (terms.length === 0) return [];
  const words = wordsOf(text);
  const ranges: Range[] = [];
  for (let index = 0; index < words.length; index++) {
    const match = matchAt(words, index, terms);
    if (!match) continue;
    const word = words[index]!;
    if (word.parts.some((part) => part.start === match.start && part.end === match.end)) {
      for (const part of word.parts) {
        const term = partMatch(part, terms);
        if (term !== null) ranges.push(shortestPrefix(text, { start: part.start, end: part.end, term }));
      }
      continue;
    }
    ranges.push(shortestPrefix(text, match));
    if (match.end > word.end) index++;
  }
  return ranges;
}

function findDrops(text: string, forNeedle: boolean): boolean[] {
  const drops = new Array<boolean>(text.length).fill(false);
  const flag = (start: number, end: number) => drops.fill(true, start, end);
  for (let position = 0; position < text.length; position++) if (text[position] === ZWNJ) drops[position] = true;
  const words = wordsOf(text);
  words.forEach((word, index) => {
    const next = words[index + 1];
    if (next && affixJoin(word, next) !== null) flag(next.start - next.gap.length, next.start);
  });
  if (forNeedle && words.length > 0) {
    const last = words[words.length - 1]!;
    if (JOINABLE_GAP.test(text.slice(last.end)) && last.parts.length === 1 && JOIN_PREFIXES.includes(last.parts[0]!.fold)) {
      flag(last.end, text.length);
    }
    const first = words[0]!;
    if (JOINABLE_GAP.test(first.gap) && first.parts.length === 1 && JOIN_SUFFIXES.includes(first.parts[0]!.fold)) {
      flag(0, first.start);
    }
  }
  return drops;
}

export function foldForFind(text: string): FoldedText {
  return foldMapped(text, findDrops(text, false));
}

export function findNeedle(query: string): string {
  return foldMapped(query, findDrops(query, true)).text;
}

export function findRanges(folded: FoldedText, needle: string): Range[] {
  if (needle === "") return [];
  const ranges: Range[] = [];
  let from = 0;
  for (;;) {
    const at = folded.text.indexOf(needle, from);
    if (at < 0) return ranges;
    ranges.push({ start: folded.start[at]!, end: folded.end[at + needle.length - 1]! });
    from = at + needle.length;
  }
}

const sigma = (text: string) => text.replaceAll("\u03C2", "\u03C3");

export function mayMatch(text: string, terms: readonly string[]): boolean {
  if (terms.length === 0) return false;
  const haystack = sigma(foldChars(text).replace(SPACES_OR_ZWNJ, ""));
  return terms.some((term) => haystack.includes(sigma(term)));
}

export function searchSnippet(text: string, query: string, bodyMatched = true): string {
  const terms = queryTerms(query);
  const reader = wordsIn(text);
  const words: Word[] = [];
  let exhausted = false;
  const readOne = () => {
    if (exhausted) return;
    const next = reader.next();
    if (next.done) exhausted = true;
    else words.push(next.value);
  };

  let first = 0;
  if (bodyMatched || mayMatch(text, terms)) {
    readOne();
    for (let index = 0; index < words.length; index++) {
      readOne(); // the next word, for a join across the two
      if (matchAt(words, index, terms)) {
        first = index;
        break;
      }
    }
  }
  let start = Math.max(0, first - SNIPPET_BEFORE);
  while (!exhausted && words.length <= start + SNIPPET_WORDS) readOne();
  if (words.length === 0) return "";
  let end = start + SNIPPET_WORDS;
  if (exhausted) end = Math.min(end, words.length);
  start = Math.max(0, end - SNIPPET_WORDS);

  const from = start === 0 ? 0 : words[start]!.start;
  const atEnd = exhausted && end === words.length;
  const to = atEnd ? text.length : words[end - 1]!.end;
  const snippet = text.slice(from, to).trim();
  return (start > 0 ? ELLIPSIS : "") + snippet + (atEnd ? "" : ELLIPSIS);
}
