/*
 * Turns a seed and a page number into a page with a title, a body and the folded form of each.
 * Building a Pages object fills two ranked word lists and a table of cumulative weights for each;
 * page() then seeds a generator of its own, picks the kind of page and adds sentences or code
 * until a byte target is reached, and folds the result last. The one generator is passed by
 * reference through the helpers, so the order and number of draws are part of the output: one draw
 * added or skipped changes the rest of that page.
 */
#pragma once
// Pages of text as users write them, made from a seed: English prose over a vocabulary of tens of
// thousands of words drawn by rank (so a few words are everywhere and most are rare), Persian with
// its affixes joined by ZWNJ and a few Arabic letter forms, and code. Each page is made from the
// seed and its number alone, so a store of any size is the same wherever it is made; the page-side
// twin is pages_text.js (same generator, same kinds of pages, not byte for byte the same).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace bench_text {

// A 32-bit generator whose whole state is one word, so building it costs nothing and page() can
// make a fresh one for each page.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    // Unsigned overflow wraps here and in the multiplications below, and the mixing relies on it;
    // a wider or signed type would give another sequence.
    std::uint32_t z = (state_ += 0x6D2B79F5u);
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    return z ^ (z >> 14);
  }
  // Divides by 2^32, so the result is at least 0 and always below 1; below(n) therefore stays
  // under n and can index an array of n directly. below(0) gives 0, which is no valid index.
  double unit() { return next() / 4294967296.0; }
  std::size_t below(std::size_t n) { return std::size_t(unit() * double(n)); }

 private:
  std::uint32_t state_;
};

// Word ranks drawn with weight 1/rank^s, as word counts in real text fall.
class Zipf {
 public:
  // Needs at least one word. With 3 words and s = 1 the weights 1, 0.5 and 0.333 add up to 1.833,
  // and the table becomes 0.545, 0.818, 1.
  Zipf(std::size_t words, double s) : cumulative_(words) {
    double sum = 0;
    for (std::size_t r = 0; r < words; ++r) cumulative_[r] = sum += 1.0 / std::pow(double(r + 1), s);
    // Dividing by the total makes the last entry 1, so a draw from unit() falls inside the table.
    for (auto& c : cumulative_) c /= sum;
  }
  std::size_t draw(Random& rng) const {
    // The first entry not below the draw is the rank: in the table of 3 words above, 0.6 passes
    // 0.545 and stops at 0.818, which is rank 1. The search is binary, so a draw from 40000 words
    // takes about 16 steps.
    auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), rng.unit());
    return std::min(std::size_t(at - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

// The position in this list is the word's rank, so reordering or inserting words changes how often
// each one comes up and the text of the generated pages. The words are lowercase; capitals are put
// on copies later.
inline const char* const ENGLISH_COMMON[] = {
    "the",    "of",      "and",      "to",      "in",      "a",       "is",      "that",   "for",   "it",
    "as",     "was",     "with",     "be",      "by",      "on",      "not",     "he",     "this",  "are",
    "or",     "his",     "from",     "at",      "which",   "but",     "have",    "an",     "had",   "they",
    "you",    "were",    "their",    "one",     "all",     "we",      "can",     "her",    "has",   "there",
    "been",   "if",      "more",     "when",    "will",    "would",   "who",     "so",     "no",    "she",
    "other",  "its",     "may",      "these",   "what",    "them",    "than",    "some",   "him",   "time",
    "into",   "only",    "do",       "could",   "new",     "about",   "two",     "also",   "first", "any",
    "like",   "our",     "should",   "because", "each",    "just",    "those",   "people", "how",   "too",
    "little", "state",   "good",     "very",    "make",    "world",   "still",   "own",    "see",   "men",
    "work",   "long",    "get",      "here",    "between", "both",    "life",    "being",  "under", "never",
    "day",    "same",    "another",  "know",    "while",   "last",    "might",   "us",     "great", "old",
    "year",   "off",     "come",     "since",   "against", "go",      "came",    "right",  "used",  "take",
    "three",  "garden",  "report",   "menu",    "plan",    "meeting", "project", "notes",  "list",  "week",
    "idea",   "draft",   "budget",   "recipe",  "travel",  "book",    "review",  "design", "team",  "client",
    "server", "release", "schedule", "summary"};

// Ordered by rank like the English list, with one more rule: persian_word() leaves the first 20
// entries, up to "شده", without affixes, so a word that should take them belongs after those.
inline const char* const PERSIAN_COMMON[] = {
    "و",      "در",    "به",      "از",     "که",    "این", "را",    "با",       "است",     "برای",  "آن",   "یک",
    "خود",    "تا",    "کرد",     "بر",     "هم",    "نیز", "شد",    "شده",      "دارد",    "کتاب",  "خانه", "دانش",
    "برنامه", "نوشتن", "یادداشت", "روز",    "شب",    "کار", "سفر",   "درس",      "پژوهش",   "گزارش", "جلسه", "فهرست",
    "خرید",   "آشپزی", "باغ",     "شهر",    "دریا",  "کوه", "آسمان", "زمین",     "رنگ",     "صدا",   "نامه", "پیام",
    "دفتر",   "قلم",   "میز",     "مهمانی", "بازار", "نان", "چای",   "کتابخانه", "دانشگاه", "مدرسه", "ایده", "طرح",
    "هفته",   "رفت",   "گفت",     "خواند",  "نوشت",  "دید", "بزرگ",  "خوب",      "زیبا",    "تازه",  "سخت",  "ساده"};

inline constexpr std::string_view ZWNJ = "\u200C";

// A vocabulary: the common words first, then made-up words, shorter ones at the better ranks.
inline std::vector<std::string> english_vocabulary(std::size_t size) {
  static const char* const onsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",  "p",
                                       "r",  "s",  "t",  "v",  "w",  "z",  "br", "ch", "cl", "cr", "dr", "fl",
                                       "gr", "pl", "pr", "sh", "sl", "sp", "st", "th", "tr", "qu", ""};
  static const char* const vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ee", "io", "ou", "y"};
  // Repeated entries act as weights: three of the 14 are empty, so about one coda drawn in five
  // adds nothing.
  static const char* const codas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ck", "ng", "x"};
  std::vector<std::string> out(std::begin(ENGLISH_COMMON), std::end(ENGLISH_COMMON));
  std::unordered_set<std::string> seen(out.begin(), out.end());
  // A fixed seed, apart from the one given to Pages: stores made from different seeds still share
  // one vocabulary, and a rank means the same word in each.
  Random rng(0x5EED);
  while (out.size() < size) {
    // Word 2999 still gets two syllables, word 3000 three and word 15000 four.
    std::size_t syllables = out.size() < 3000 ? 2 : out.size() < 15000 ? 3 : 4;
    std::string w;
    for (std::size_t i = 0; i < syllables; ++i) {
      w += onsets[rng.below(std::size(onsets))];
      w += vowels[rng.below(std::size(vowels))];
      // The last syllable draws a coda without the one-in-three test, and the short circuit then
      // skips that draw too.
      if (i + 1 == syllables || rng.below(3) == 0) w += codas[rng.below(std::size(codas))];
    }
    // A word already present is dropped and the loop tries again, so each rank has a word of its
    // own. A size below the length of the common list returns that list whole.
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

inline std::vector<std::string> persian_vocabulary(std::size_t size) {
  static const char* const letters[] = {"ا", "ب", "پ", "ت", "ج", "چ", "خ", "د", "ر", "ز", "س", "ش", "ف",
                                        "ق", "ک", "گ", "ل", "م", "ن", "و", "ه", "ی", "ا", "و", "ی", "ر",
                                        "ن", "م", "د", "س", "آ", "ژ", "ع", "غ", "ح", "ص", "ط"};
  std::vector<std::string> out(std::begin(PERSIAN_COMMON), std::end(PERSIAN_COMMON));
  std::unordered_set<std::string> seen(out.begin(), out.end());
  Random rng(0xFA51);
  while (out.size() < size) {
    // Counted in letters, not bytes: 3 or 4 for the better ranks, 4 to 6 after them. Each letter
    // here takes two bytes in UTF-8.
    std::size_t length = out.size() < 2000 ? 3 + rng.below(2) : 4 + rng.below(3);
    std::string w;
    for (std::size_t i = 0; i < length; ++i) {
      const char* l = letters[rng.below(std::size(letters))];
      if (i > 0 && std::string_view(l) == "آ") l = "ا";  // the long alef opens a word only
      w += l;
    }
    if (seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

struct Page {
  std::string title;
  std::string body;
  // The folds are what fold() gives for the finished title and body, so a change to either text
  // after page() leaves them stale.
  std::string title_fold;
  std::string body_fold;
  enum Kind { English, Persian, Code } kind;
};

// The search fold of the words made here: lowercase words; a word joined by ZWNJ is its parts, and
// once more whole on a line of its own after the rest; Arabic letter forms and digits read as
// Persian and ASCII ones.
inline std::string fold(std::string_view text) {
  auto is_break = [](std::string_view t, std::size_t at, std::size_t& width) {
    unsigned char c = static_cast<unsigned char>(t[at]);
    // The width tells the caller how far to step past a break. When the answer is false for a
    // multibyte character it is still 1, and the main loop sets the real width itself.
    width = 1;
    // An underscore is a break and a capital is not: "garden_plan" folds to two words,
    // "gardenPlan" to the single word "gardenplan".
    if (c < 0x80) return !std::isalnum(c);
    // Persian comma, semicolon and question mark; the rest of the Arabic block stays in words.
    for (std::string_view p : {"،", "؛", "؟", "«", "»"})
      if (t.substr(at, p.size()) == p) return width = p.size(), true;
    return false;
  };
  std::string parts, joins;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::string whole;
    int pieces = 0;
    // ZWNJ is no break, so it reaches this loop inside the word. "می", ZWNJ, "رود" adds "می رود"
    // to the parts and "میرود" to the joins; a ZWNJ at either end gives an empty piece, which is
    // skipped and not counted.
    for (std::size_t at = 0; at <= word.size();) {
      auto end = word.find(ZWNJ, at);
      if (end == std::string::npos) end = word.size();
      if (end > at) {
        if (!parts.empty()) parts += ' ';
        parts += word.substr(at, end - at);
        whole += word.substr(at, end - at);
        ++pieces;
      }
      at = end + ZWNJ.size();
    }
    if (pieces > 1) {
      if (!joins.empty()) joins += ' ';
      joins += whole;
    }
    word.clear();
  };
  for (std::size_t at = 0, width = 1; at < text.size(); at += width) {
    if (is_break(text, at, width)) {
      flush();
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      word += char(std::tolower(c));
      continue;
    }
    // The lead byte gives the length of the UTF-8 sequence, which assumes well-formed text.
    // Setting it here also moves the loop on by the whole character.
    width = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : 2;
    std::string_view ch = text.substr(at, width);
    // The digit branch below takes U+06F0 to U+06F9, encoded DB B0 to DB B9: "۵" is DB B5 and
    // becomes '5'. Other multibyte characters are copied as they are; only ASCII letters are
    // lowercased.
    if (ch == "\u064A")
      word += "\u06CC";
    else if (ch == "\u0643")
      word += "\u06A9";
    else if (ch.size() == 2 && static_cast<unsigned char>(ch[0]) == 0xDB && static_cast<unsigned char>(ch[1]) >= 0xB0 &&
             static_cast<unsigned char>(ch[1]) <= 0xB9)
      word += char('0' + (static_cast<unsigned char>(ch[1]) - 0xB0));  // Persian digits
    else
      word += ch;
  }
  // Text may end inside a word, with no break to flush it.
  flush();
  return joins.empty() ? parts : parts + "\n" + joins;
}

// Construction makes 60000 words and two weight tables, so build one object and reuse it. page()
// changes none of its members, so pages can be asked for in any order.
class Pages {
 public:
  // Sizes both the vocabulary and its Zipf table. The two must agree, since a drawn rank indexes
  // the vocabulary unchecked.
  static constexpr std::size_t ENGLISH_WORDS = 40000;
  static constexpr std::size_t PERSIAN_WORDS = 20000;

  explicit Pages(std::uint32_t seed = 1)
      : seed_(seed),
        english_(english_vocabulary(ENGLISH_WORDS)),
        persian_(persian_vocabulary(PERSIAN_WORDS)),
        english_ranks_(ENGLISH_WORDS, 1.05),
        persian_ranks_(PERSIAN_WORDS, 1.05) {}

  // The word at a rank (0 the most used), for queries of known frequency.
  const std::string& english(std::size_t rank) const { return english_[std::min(rank, english_.size() - 1)]; }
  // A rank past the end gives the rarest word. The word comes bare, while pages may also hold it
  // with affixes.
  const std::string& persian(std::size_t rank) const { return persian_[std::min(rank, persian_.size() - 1)]; }

  // Page n: about 2 KB of text (1.5 to 2.6 KB), six in ten English, a quarter Persian, the rest
  // mostly code; a fifth of the English pages hold a code block too.
  Page page(std::uint64_t n) const {
    // The multiplier is odd, so for one seed page numbers below 2^32 each start from a different
    // state; the last term brings in the upper half of larger numbers.
    Random rng(seed_ ^ std::uint32_t(n * 0x9E3779B1u) ^ std::uint32_t(n >> 32));
    rng.next();
    Page p;
    double kind = rng.unit();
    p.kind = kind < 0.6 ? Page::English : kind < 0.85 ? Page::Persian : Page::Code;
    // A target in bytes, from 1500 to 2599, which the last sentence or block may overrun. Persian
    // letters take two bytes, so a Persian page has roughly half the characters of an English one.
    std::size_t target = 1500 + rng.below(1100);
    if (p.kind == Page::Persian) {
      p.title = persian_words(rng, 2 + rng.below(3));
      while (p.body.size() < target) {
        p.body += persian_sentence(rng);
        p.body += rng.below(4) == 0 ? "\n" : " ";
      }
    } else {
      p.title = english_words(rng, 2 + rng.below(4), true);
      bool code_first = p.kind == Page::Code;
      if (code_first) p.body += english_sentence(rng) + "\n";
      // A code page goes round once, as its block fills all that is left; the loop condition keeps
      // that subtraction from wrapping. An English page has a 1 in 25 chance of a block of about
      // 400 bytes at each step.
      while (p.body.size() < target) {
        if (code_first || rng.below(25) == 0)
          p.body += code_block(rng, code_first ? target - p.body.size() : 400);
        else
          p.body += english_sentence(rng);
        p.body += rng.below(5) == 0 ? "\n" : " ";
      }
    }
    p.title_fold = fold(p.title);
    p.body_fold = fold(p.body);
    return p;
  }

 private:
  std::string english_words(Random& rng, std::size_t n, bool capital) const {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      std::string w = english_[english_ranks_.draw(rng)];
      // The word is a copy, so the capital never reaches the vocabulary. With capitals on, the
      // first word always gets one and later words one time in three.
      if (capital && (i == 0 || rng.below(3) == 0)) w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
      out += w;
    }
    return out;
  }

  std::string english_sentence(Random& rng) const {
    std::string s = english_words(rng, 6 + rng.below(14), false);
    s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    // Looks for the first space from the middle on and puts the comma before it. The draw is made
    // only when there is such a space.
    if (auto mid = s.find(' ', s.size() / 2); mid != std::string::npos && rng.below(6) == 0) s.insert(mid, ",");
    if (rng.below(12) == 0) s += " " + std::to_string(rng.below(2030));
    return s + (rng.below(10) == 0 ? "?" : ".");
  }

  std::string persian_word(Random& rng) const {
    std::size_t rank = persian_ranks_.draw(rng);
    std::string w = persian_[rank];
    // The particles at the top of the list take no affixes.
    double r = rank < 20 ? 1.0 : rng.unit();
    // The bands are cumulative: 12% take the first plural, 5% the second, 7% the prefix, 3% a
    // comparative or superlative, 10% a plain "ی" without ZWNJ, and 63% stay bare. The 1.0 given
    // to the top ranks falls past them all.
    if (r < 0.12)
      w += std::string(ZWNJ) + "ها";
    else if (r < 0.17)
      w += std::string(ZWNJ) + "های";
    else if (r < 0.24)
      w = "می" + std::string(ZWNJ) + w;
    else if (r < 0.27)
      w += std::string(ZWNJ) + (rng.below(2) ? "تر" : "ترین");
    else if (r < 0.37)
      w += "ی";
    // Done after the affixes, so their letters change as well. fold() maps both forms back, so the
    // folded text is the same either way.
    if (rng.below(30) == 0) {
      // Written with the Arabic forms of yeh and kaf, as some keyboards type them.
      for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"ی", "\u064A"}, {"ک", "\u0643"}})
        for (auto at = w.find(from); at != std::string::npos; at = w.find(from, at + to.size()))
          w.replace(at, from.size(), to);
    }
    return w;
  }

  std::string persian_words(Random& rng, std::size_t n) const {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += persian_word(rng);
    }
    return out;
  }

  std::string persian_sentence(Random& rng) const {
    std::string s = persian_words(rng, 6 + rng.below(12));
    if (rng.below(10) == 0) {
      static const char* const digits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
      s += " ";
      for (int i = 0; i < 4; ++i) s += digits[rng.below(10)];
    }
    // The second draw happens only when the first fails, so the comma ends 7 sentences in 40.
    return s + (rng.below(8) == 0 ? "؟" : rng.below(5) == 0 ? "، " : ".");
  }

  std::string identifier(Random& rng) const {
    std::string a = english_[english_ranks_.draw(rng)], b = english_[english_ranks_.draw(rng)];
    if (rng.below(2)) {
      b[0] = char(std::toupper(static_cast<unsigned char>(b[0])));
      return a + b;
    }
    return a + "_" + b;
  }

  // Adds whole lines until the size is reached, so it returns at least the bytes asked for and
  // overruns by less than a line. The lines are drawn independently, and braces need not pair up.
  std::string code_block(Random& rng, std::size_t bytes) const {
    static const char* const forms[] = {"const % = %(%, %);",
                                        "if (% > %) return %;",
                                        "for (let % = 0; % < %; %++) {",
                                        "}",
                                        "def %(%, %):",
                                        "    return %.%(%)",
                                        "// % % %",
                                        "% = %[%] + %;",
                                        "import { % } from \"./%\";",
                                        "SELECT % FROM % WHERE % = ?;"};
    std::string out;
    while (out.size() < bytes) {
      std::string line = forms[rng.below(std::size(forms))];
      // Each pass fills the first placeholder left, with a number one time in five. Neither
      // numbers nor identifiers contain '%', so the loop ends.
      for (auto at = line.find('%'); at != std::string::npos; at = line.find('%')) {
        line.replace(at, 1, rng.below(5) == 0 ? std::to_string(rng.below(1000)) : identifier(rng));
      }
      out += line + "\n";
    }
    return out;
  }

  std::uint32_t seed_;
  std::vector<std::string> english_, persian_;
  Zipf english_ranks_, persian_ranks_;
};

}  // namespace bench_text
