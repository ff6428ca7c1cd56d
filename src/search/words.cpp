#include "search/words.hpp"

#include <glib.h>

#include <cstdint>
#include <string>

namespace nuvel::search {

namespace {

// Inlined into the word reader, which decodes every character of a hit's text.
inline char32_t decode(std::string_view s, std::size_t& at) {
  auto b0 = std::uint8_t(s[at]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + std::size_t(len) > s.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = std::uint8_t(s[at + std::size_t(k)]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  at += std::size_t(len);
  return cp;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& at) { return decode(s, at); }

namespace {

constexpr char32_t ZWNJ = 0x200C;

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool letter_type(GUnicodeType type) {
  return type == G_UNICODE_LOWERCASE_LETTER || type == G_UNICODE_MODIFIER_LETTER || type == G_UNICODE_OTHER_LETTER ||
         type == G_UNICODE_TITLECASE_LETTER || type == G_UNICODE_UPPERCASE_LETTER;
}

// The Arabic block's letters (all of them Lo), which Persian text is mostly made of, without asking
// the character tables.
bool is_arabic_letter(char32_t c) {
  return (c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x0671 && c <= 0x06D3);
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  if (is_arabic_letter(c)) return true;
  return letter_type(g_unichar_type(gunichar(c)));
}

// Letters, marks, numbers and private-use characters.
bool is_word_char(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
  if (is_arabic_letter(c)) return true;
  switch (GUnicodeType type = g_unichar_type(gunichar(c))) {
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_PRIVATE_USE:
      return true;
    default:
      return letter_type(type);
  }
}

// The web view's white space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_arabic_script(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Characters the fold removes: Arabic short vowels and signs, tatweel, Latin accents.
bool fold_drops(char32_t c) {
  return (c >= 0x064B && c <= 0x0652) || c == 0x0654 || c == 0x0670 || c == 0x0640 || (c >= 0x0300 && c <= 0x036F);
}

// The fold's single-character map, for the Arabic block.
char32_t fold_map(char32_t c) {
  switch (c) {
    case 0x064A:
    case 0x0649:
      return 0x06CC;
    case 0x0643:
      return 0x06A9;
    case 0x0623:
    case 0x0625:
      return 0x0627;
    case 0x06C0:
      return 0x0647;
    default:
      if (c >= 0x06F0 && c <= 0x06F9) return '0' + (c - 0x06F0);
      if (c >= 0x0660 && c <= 0x0669) return '0' + (c - 0x0660);
      return c;
  }
}

std::string normalized(std::string_view s, GNormalizeMode mode) {
  gchar* out = g_utf8_normalize(s.data(), gssize(s.size()), mode);
  if (!out) return {};
  std::string text(out);
  g_free(out);
  return text;
}

// The fold of a short part written in the Arabic block (and Latin accents), exactly as the page
// folds it; empty for any other part, which can be no affix.
std::string affix_fold(std::string_view part) {
  // Every affix is two to four letters and begins with meem, noon, heh or teh; most words are
  // passed over here, before any normalisation.
  if (part.size() > 48) return {};
  std::size_t letters = 0;
  for (std::size_t at = 0; at < part.size();) {
    char32_t c = decode(part, at);
    if (!(c >= 0x0600 && c <= 0x06FF) && !(c >= 0x0300 && c <= 0x036F)) return {};
    if (fold_drops(c)) continue;
    if (letters++ == 0 && c != 0x0645 && c != 0x0646 && c != 0x0647 && c != 0x06C0 && c != 0x06D5 && c != 0x062A)
      return {};
  }
  if (letters < 2 || letters > 5) return {};
  std::string composed = normalized(part, G_NORMALIZE_NFC), mapped;
  for (std::size_t at = 0; at < composed.size();) {
    char32_t c = decode(composed, at);
    if (c == 0x0640 || (c >= 0x064B && c <= 0x0652) || c == 0x0654 || c == 0x0670) continue;
    char bytes[6];
    mapped.append(bytes, std::size_t(g_unichar_to_utf8(gunichar(fold_map(c)), bytes)));
  }
  std::string decomposed = normalized(mapped, G_NORMALIZE_NFD), bare;
  for (std::size_t at = 0; at < decomposed.size();) {
    std::size_t from = at;
    char32_t c = decode(decomposed, at);
    if (!(c >= 0x0300 && c <= 0x036F)) bare.append(decomposed, from, at - from);
  }
  return normalized(bare, G_NORMALIZE_NFC);
}

bool is_join_prefix(const std::string& fold) { return fold == "\u0645\u06CC" || fold == "\u0646\u0645\u06CC"; }

bool is_join_suffix(const std::string& fold) {
  return fold == "\u0647\u0627" || fold == "\u0647\u0627\u06CC" || fold == "\u0647\u0627\u06CC\u06CC" ||
         fold == "\u062A\u0631" || fold == "\u062A\u0631\u06CC\u0646";
}

struct Word {
  std::size_t start = 0, end = 0;
  std::size_t parts = 0;
  std::size_t segments = 0;         // its stretches between ZWNJs that are not empty
  WordSpan part{0, 0};              // its first part
  bool after_joinable_gap = false;  // only spaces and ZWNJs, at least one, since the run before it
};

class Reader {
 public:
  // Reads on from `from`, the end of a word read before (or 0).
  explicit Reader(std::string_view text, std::size_t from = 0) : text_(text), at_(from), last_end_(from) {}

  // The next word; false at the end of the text.
  bool next(Word& word) {
    for (;;) {
      std::size_t start = text_.size();
      while (at_ < text_.size()) {
        std::size_t here = at_;
        auto b = std::uint8_t(text_[at_]);
        // Most text is ASCII: its bytes are read here once, without decoding.
        if (b < 0x80) {
          ++at_;
          if (!is_ascii_alnum(b)) continue;
        } else if (!is_word_char(decode(text_, at_))) {
          continue;
        }
        start = here;
        break;
      }
      if (start == text_.size()) return false;
      std::size_t ascii_end = at_;
      while (ascii_end < text_.size() && is_ascii_alnum(std::uint8_t(text_[ascii_end]))) ++ascii_end;
      std::size_t end =
          ascii_end < text_.size() && std::uint8_t(text_[ascii_end]) >= 0x80 ? run_end(ascii_end) : ascii_end;
      at_ = end;
      word = Word{start, end};
      word.after_joinable_gap = joinable(text_.substr(last_end_, start - last_end_));
      last_end_ = end;  // a run that makes no word still ends the next word's gap
      if (end == ascii_end && std::uint8_t(text_[start]) < 0x80) {
        // ASCII letters and digits alone: one stretch, one script, nothing the fold drops.
        word.segments = word.parts = 1;
        word.part = {start, end};
        return true;
      }
      split(word);
      if (word.parts > 0) return true;
    }
  }

 private:
  // Where a run that has reached `at` ends: it goes on over word characters, and over ZWNJs that
  // a word character follows.
  std::size_t run_end(std::size_t at) const {
    for (;;) {
      std::size_t after = at;
      if (at >= text_.size()) return at;
      char32_t c = decode(text_, after);
      if (is_word_char(c)) {
        at = after;
        continue;
      }
      if (c != ZWNJ) return at;
      while (after < text_.size()) {
        std::size_t probe = after;
        if (decode(text_, probe) != ZWNJ) break;
        after = probe;
      }
      if (after >= text_.size()) return at;
      std::size_t probe = after;
      if (!is_word_char(decode(text_, probe))) return at;
      at = probe;
    }
  }

  static bool joinable(std::string_view gap) {
    if (gap.empty()) return false;
    if (gap.size() == 1) return std::uint8_t(gap[0]) < 0x80 && is_space(char32_t(gap[0]));
    for (std::size_t at = 0; at < gap.size();) {
      char32_t c = decode(gap, at);
      if (c != ZWNJ && !is_space(c)) return false;
    }
    return true;
  }

  void split(Word& word) const {
    std::size_t segment = word.start;
    for (std::size_t at = word.start;;) {
      std::size_t here = at;
      bool done = at >= word.end;
      if (!done && decode(text_, at) != ZWNJ) continue;
      if (here > segment) {
        ++word.segments;
        split_scripts(word, segment, here);
      }
      if (done) return;
      segment = at;
    }
  }

  // A new part starts before a letter whose script is not the last letter's.
  void split_scripts(Word& word, std::size_t start, std::size_t end) const {
    int script = -1;
    std::size_t part = start;
    for (std::size_t at = start; at < end;) {
      std::size_t here = at;
      char32_t c = decode(text_, at);
      if (!is_letter(c)) continue;
      int next = is_arabic_script(c) ? 1 : 0;
      if (script >= 0 && next != script) {
        add_part(word, part, here);
        part = here;
      }
      script = next;
    }
    add_part(word, part, end);
  }

  void add_part(Word& word, std::size_t start, std::size_t end) const {
    bool empty = true;
    for (std::size_t at = start; empty && at < end;) empty = fold_drops(decode(text_, at));
    if (empty) return;
    if (word.parts++ == 0) word.part = {start, end};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t last_end_ = 0;
};

}  // namespace

std::vector<WordSpan> first_words(std::string_view text, std::size_t count, std::vector<WordSpan> known) {
  if (known.size() >= count) {
    known.resize(count);
    return known;
  }
  std::vector<WordSpan> out = std::move(known);
  Reader reader(text, out.empty() ? 0 : out.back().end);
  Word word;
  while (out.size() < count && reader.next(word)) out.push_back({word.start, word.end});
  return out;
}

namespace {

// Reads the next word, noting its span where asked.
bool read_next(Reader& reader, Word& word, std::vector<WordSpan>* read) {
  if (!reader.next(word)) return false;
  if (read) read->push_back({word.start, word.end});
  return true;
}

}  // namespace

std::optional<std::size_t> word_at(std::string_view text, std::size_t at, std::vector<WordSpan>* read) {
  Reader reader(text);
  Word word;
  for (std::size_t index = 0; read_next(reader, word, read); ++index)
    if (word.end > at) return index;
  return std::nullopt;
}

std::optional<std::size_t> word_of_part(std::string_view text, std::size_t part, std::vector<WordSpan>* read) {
  Reader reader(text);
  Word word;
  for (std::size_t index = 0; read_next(reader, word, read); ++index) {
    if (part < word.parts) return index;
    part -= word.parts;
  }
  return std::nullopt;
}

std::optional<std::size_t> word_of_join(std::string_view text, std::size_t entry, std::vector<WordSpan>* read) {
  Reader reader(text);
  Word word, next;
  if (!read_next(reader, word, read)) return std::nullopt;
  for (std::size_t index = 0;; ++index) {
    bool more = read_next(reader, next, read);
    if (word.segments >= 2 && word.parts >= 2 && entry-- == 0) return index;
    if (more && word.parts == 1 && next.parts == 1 && next.after_joinable_gap &&
        (is_join_prefix(affix_fold(text.substr(word.part.start, word.part.end - word.part.start))) ||
         is_join_suffix(affix_fold(text.substr(next.part.start, next.part.end - next.part.start)))) &&
        entry-- == 0)
      return index;
    if (!more) return std::nullopt;
    word = next;
  }
}

}  // namespace nuvel::search
