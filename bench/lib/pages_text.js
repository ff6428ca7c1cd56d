// Pages of text as users write them, made from a seed: the page side's twin of pages_text.hpp
// (the same generator and the same kinds of pages: English over a vocabulary of tens of thousands
// of words drawn by rank, Persian with its affixes joined by ZWNJ, code). Page n is made from the
// seed and n alone.

export function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return (z ^ (z >>> 14)) >>> 0;
  };
  const unit = () => next() / 4294967296;
  return { next, unit, below: (n) => Math.floor(unit() * n) };
}

// Word ranks drawn with weight 1/rank^s, as word counts in real text fall.
function zipf(words, s) {
  const cumulative = new Float64Array(words);
  let sum = 0;
  for (let r = 0; r < words; r++) cumulative[r] = sum += 1 / Math.pow(r + 1, s);
  for (let r = 0; r < words; r++) cumulative[r] /= sum;
  return (rng) => {
    const u = rng.unit();
    let lo = 0, hi = words;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cumulative[mid] < u) lo = mid + 1;
      else hi = mid;
    }
    return Math.min(lo, words - 1);
  };
}

const ENGLISH_COMMON = ["the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on", "not",
    "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you", "were",
    "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would",
    "who", "so", "no", "she", "other", "its", "may", "these", "what", "them", "than", "some", "him", "time",
    "into", "only", "do", "could", "new", "about", "two", "also", "first", "any", "like", "our", "should",
    "because", "each", "just", "those", "people", "how", "too", "little", "state", "good", "very", "make",
    "world", "still", "own", "see", "men", "work", "long", "get", "here", "between", "both", "life", "being",
    "under", "never", "day", "same", "another", "know", "while", "last", "might", "us", "great", "old", "year",
    "off", "come", "since", "against", "go", "came", "right", "used", "take", "three", "garden", "report",
    "menu", "plan", "meeting", "project", "notes", "list", "week", "idea", "draft", "budget", "recipe",
    "travel", "book", "review", "design", "team", "client", "server", "release", "schedule", "summary"];
const PERSIAN_COMMON = ["و", "در", "به", "از", "که", "این", "را", "با", "است", "برای", "آن", "یک", "خود", "تا", "کرد", "بر",
    "هم", "نیز", "شد", "شده", "دارد", "کتاب", "خانه", "دانش", "برنامه", "نوشتن", "یادداشت", "روز", "شب",
    "کار", "سفر", "درس", "پژوهش", "گزارش", "جلسه", "فهرست", "خرید", "آشپزی", "باغ", "شهر", "دریا", "کوه",
    "آسمان", "زمین", "رنگ", "صدا", "نامه", "پیام", "دفتر", "قلم", "میز", "مهمانی", "بازار", "نان", "چای",
    "کتابخانه", "دانشگاه", "مدرسه", "ایده", "طرح", "هفته", "رفت", "گفت", "خواند", "نوشت", "دید", "بزرگ",
    "خوب", "زیبا", "تازه", "سخت", "ساده"];
export const ZWNJ = "\u200C";

function englishVocabulary(size) {
  const onsets = ["b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z", "br", "ch", "cl", "cr", "dr", "fl", "gr", "pl", "pr", "sh", "sl", "sp", "st", "th", "tr", "qu", ""];
  const vowels = ["a", "e", "i", "o", "u", "ai", "ea", "ee", "io", "ou", "y"];
  const codas = ["", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ck", "ng", "x"];
  const out = [...ENGLISH_COMMON];
  const seen = new Set(out);
  const rng = random(0x5eed);
  while (out.length < size) {
    const syllables = out.length < 3000 ? 2 : out.length < 15000 ? 3 : 4;
    let w = "";
    for (let i = 0; i < syllables; i++) {
      w += onsets[rng.below(onsets.length)];
      w += vowels[rng.below(vowels.length)];
      if (i + 1 === syllables || rng.below(3) === 0) w += codas[rng.below(codas.length)];
    }
    if (!seen.has(w)) {
      seen.add(w);
      out.push(w);
    }
  }
  return out;
}

function persianVocabulary(size) {
  const letters = [..."ابپتجچخدرزسشفقکگلمنوهیاویرنمدسآژعغحصط"];
  const out = [...PERSIAN_COMMON];
  const seen = new Set(out);
  const rng = random(0xfa51);
  while (out.length < size) {
    const length = out.length < 2000 ? 3 + rng.below(2) : 4 + rng.below(3);
    let w = "";
    for (let i = 0; i < length; i++) {
      let l = letters[rng.below(letters.length)];
      if (i > 0 && l === "آ") l = "ا"; // the long alef opens a word only
      w += l;
    }
    if (!seen.has(w)) {
      seen.add(w);
      out.push(w);
    }
  }
  return out;
}

const BREAK = /[^\p{L}\p{N}\p{M}\u200C]+/u;
const ARABIC_FORMS = { "\u064A": "\u06CC", "\u0643": "\u06A9" };

// The search fold of the words made here: lowercase words; a word joined by ZWNJ is its parts, and
// once more whole on a line of its own after the rest; Arabic letter forms and digits read as
// Persian and ASCII ones.
export function fold(text) {
  const parts = [];
  const joins = [];
  for (const raw of text.split(BREAK)) {
    if (!raw) continue;
    const word = raw
      .toLowerCase()
      .replace(/[\u064A\u0643]/gu, (c) => ARABIC_FORMS[c])
      .replace(/[\u06F0-\u06F9]/gu, (c) => String(c.charCodeAt(0) - 0x06f0));
    const pieces = word.split(ZWNJ).filter(Boolean);
    parts.push(...pieces);
    if (pieces.length > 1) joins.push(pieces.join(""));
  }
  return joins.length ? `${parts.join(" ")}\n${joins.join(" ")}` : parts.join(" ");
}

export class Pages {
  static ENGLISH_WORDS = 40000;
  static PERSIAN_WORDS = 20000;

  constructor(seed = 1) {
    this.seed = seed >>> 0;
    this.englishWords = englishVocabulary(Pages.ENGLISH_WORDS);
    this.persianWords = persianVocabulary(Pages.PERSIAN_WORDS);
    this.englishRank = zipf(Pages.ENGLISH_WORDS, 1.05);
    this.persianRank = zipf(Pages.PERSIAN_WORDS, 1.05);
  }

  // The word at a rank (0 the most used), for queries of known frequency.
  english(rank) {
    return this.englishWords[Math.min(rank, this.englishWords.length - 1)];
  }
  persian(rank) {
    return this.persianWords[Math.min(rank, this.persianWords.length - 1)];
  }

  // Page n: about 2 KB of text, six in ten English, a quarter Persian, the rest mostly code; some
  // English pages hold a code block too. {title, body, titleFold, bodyFold, kind}.
  page(n) {
    const rng = random((this.seed ^ Math.imul(n, 0x9e3779b1) ^ Math.floor(n / 4294967296)) >>> 0);
    rng.next();
    const r = rng.unit();
    const kind = r < 0.6 ? "english" : r < 0.85 ? "persian" : "code";
    const target = 1500 + rng.below(1100);
    let title = "";
    let body = "";
    const size = () => Buffer.byteLength(body);
    if (kind === "persian") {
      title = this.#persianWords(rng, 2 + rng.below(3));
      while (size() < target) body += this.#persianSentence(rng) + (rng.below(4) === 0 ? "\n" : " ");
    } else {
      title = this.#englishWords(rng, 2 + rng.below(4), true);
      const codeFirst = kind === "code";
      if (codeFirst) body += this.#englishSentence(rng) + "\n";
      while (size() < target) {
        if (codeFirst || rng.below(25) === 0) body += this.#codeBlock(rng, codeFirst ? target - size() : 400);
        else body += this.#englishSentence(rng);
        body += rng.below(5) === 0 ? "\n" : " ";
      }
    }
    return { title, body, titleFold: fold(title), bodyFold: fold(body), kind };
  }

  #englishWords(rng, n, capital) {
    const out = [];
    for (let i = 0; i < n; i++) {
      let w = this.englishWords[this.englishRank(rng)];
      if (capital && (i === 0 || rng.below(3) === 0)) w = w[0].toUpperCase() + w.slice(1);
      out.push(w);
    }
    return out.join(" ");
  }

  #englishSentence(rng) {
    let s = this.#englishWords(rng, 6 + rng.below(14), false);
    s = s[0].toUpperCase() + s.slice(1);
    const mid = s.indexOf(" ", Math.floor(s.length / 2));
    if (mid >= 0 && rng.below(6) === 0) s = s.slice(0, mid) + "," + s.slice(mid);
    if (rng.below(12) === 0) s += " " + rng.below(2030);
    return s + (rng.below(10) === 0 ? "?" : ".");
  }

  #persianWord(rng) {
    const rank = this.persianRank(rng);
    let w = this.persianWords[rank];
    // The particles at the top of the list take no affixes.
    const r = rank < 20 ? 1 : rng.unit();
    if (r < 0.12) w += ZWNJ + "ها";
    else if (r < 0.17) w += ZWNJ + "های";
    else if (r < 0.24) w = "می" + ZWNJ + w;
    else if (r < 0.27) w += ZWNJ + (rng.below(2) ? "تر" : "ترین");
    else if (r < 0.37) w += "ی";
    // Written with the Arabic forms of yeh and kaf, as some keyboards type them.
    if (rng.below(30) === 0) w = w.replaceAll("ی", "\u064A").replaceAll("ک", "\u0643");
    return w;
  }

  #persianWords(rng, n) {
    return Array.from({ length: n }, () => this.#persianWord(rng)).join(" ");
  }

  #persianSentence(rng) {
    let s = this.#persianWords(rng, 6 + rng.below(12));
    if (rng.below(10) === 0) {
      s += " ";
      for (let i = 0; i < 4; i++) s += String.fromCharCode(0x06f0 + rng.below(10));
    }
    return s + (rng.below(8) === 0 ? "؟" : rng.below(5) === 0 ? "، " : ".");
  }

  #identifier(rng) {
    const a = this.englishWords[this.englishRank(rng)];
    const b = this.englishWords[this.englishRank(rng)];
    return rng.below(2) ? a + b[0].toUpperCase() + b.slice(1) : `${a}_${b}`;
  }

  #codeBlock(rng, bytes) {
    const forms = ["const % = %(%, %);", "if (% > %) return %;", "for (let % = 0; % < %; %++) {", "}", "def %(%, %):", "    return %.%(%)", "// % % %", "% = %[%] + %;", 'import { % } from "./%";', "SELECT % FROM % WHERE % = ?;"];
    let out = "";
    while (Buffer.byteLength(out) < bytes) {
      let line = forms[rng.below(forms.length)];
      while (line.includes("%")) line = line.replace("%", rng.below(5) === 0 ? String(rng.below(1000)) : this.#identifier(rng));
      out += line + "\n";
    }
    return out;
  }
}
