#include "search/query.hpp"

#include <glib.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "search/words.hpp"

namespace nuvel::search {

namespace {

// glibc's C.UTF-8 classifies all of Unicode: alnum there is the Alphabetic property plus every
// decimal digit. Made once; a system without it falls back to ASCII.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  // Numbers that are no digits (superscripts, fractions, circled numbers) are numeric too, and the
  // index keeps them as words.
  switch (g_unichar_type(gunichar(cp))) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      break;
  }
  locale_t loc = unicode_ctype();
  return loc != locale_t(0) && iswalnum_l(wint_t(cp), loc) != 0;
}

}  // namespace

bool is_usable_term(std::string_view term) {
  for (std::size_t i = 0; i < term.size();)
    if (is_alnum(next_code_point(term, i))) return true;
  return false;
}

std::string fts_quote_term(std::string_view term) {
  std::string out;
  out.reserve(term.size() + 3);
  out += '"';
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += "\"*";
  return out;
}

TermGroups usable_groups(const TermGroups& groups) {
  TermGroups out;
  for (const auto& group : groups) {
    TermGroup kept;
    for (const auto& alternative : group) {
      Alternative terms;
      for (const auto& term : alternative)
        if (is_usable_term(term)) terms.push_back(term);
      if (!terms.empty()) kept.push_back(std::move(terms));
    }
    if (!kept.empty()) out.push_back(std::move(kept));
  }
  return out;
}

std::string fts_match_query(const TermGroups& groups) {
  std::string out;
  for (const auto& group : usable_groups(groups)) {
    std::string group_text;
    for (const auto& alternative : group) {
      std::string alt_text;
      for (const auto& term : alternative) alt_text += (alt_text.empty() ? "" : " AND ") + fts_quote_term(term);
      group_text += (group_text.empty() ? "(" : " OR (") + alt_text + ")";
    }
    out += (out.empty() ? "(" : " AND (") + group_text + ")";
  }
  return out;
}

std::string fts_any_word_query(const TermGroups& groups) {
  std::string out;
  for (const auto& group : usable_groups(groups))
    for (const auto& alternative : group)
      for (const auto& term : alternative) out += (out.empty() ? "" : " OR ") + fts_quote_term(term);
  return out;
}

}  // namespace nuvel::search
