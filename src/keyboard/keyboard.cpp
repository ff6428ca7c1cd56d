/*
 * Turns language tags into a writing direction and keeps the last direction seen in the managed
 * state. A tag is classified by its script or its primary language; refresh compares such a result
 * with the stored one under the lock and, only after a change, emits its text form to the page.
 */
#include "keyboard/keyboard.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace nuvel::keyboard {

const char* direction_text(KeyboardDirection direction) {
  switch (direction) {
    case KeyboardDirection::Rtl:
      return "rtl";
    case KeyboardDirection::Ltr:
      return "ltr";
    case KeyboardDirection::Unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

namespace {

constexpr std::array<std::string_view, 9> RTL_SCRIPTS = {"arab", "hebr", "thaa", "syrc", "nkoo",
                                                         "adlm", "rohg", "mand", "samr"};
constexpr std::array<std::string_view, 18> RTL_LANGUAGES = {"ar", "dv", "fa", "he",  "iw",  "ks",  "ps",  "sd",  "ug",
                                                            "ur", "yi", "ckb", "lrc", "mid", "mzn", "nqo", "rhg", "syr"};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

KeyboardDirection direction_of_languages(const std::vector<std::string>& tags) {
  if (tags.empty()) return KeyboardDirection::Unknown;
  std::string_view tag = tags.front();
  std::vector<std::string_view> subtags;
  // Splits at either separator and keeps empty pieces: "pa-Arab-PK" gives pa, Arab and PK, while
  // "-fa" gives an empty first piece, which the check below answers with Unknown.
  for (std::size_t start = 0;;) {
    std::size_t sep = tag.find_first_of("-_", start);
    subtags.push_back(tag.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  std::string_view primary = subtags.front();
  if (primary.empty() || !std::all_of(primary.begin(), primary.end(), ascii_letter)) return KeyboardDirection::Unknown;
  // The first script found decides, so "ar-Latn" is Ltr although ar is a listed language. In
  // "ks-12ab-Hebr" the piece 12ab has digits and is passed over, and Hebr gives Rtl.
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    std::string_view s = subtags[i];
    if (s.size() == 4 && std::all_of(s.begin(), s.end(), ascii_letter))
      return contains(RTL_SCRIPTS, lower(s)) ? KeyboardDirection::Rtl : KeyboardDirection::Ltr;
  }
  return contains(RTL_LANGUAGES, lower(primary)) ? KeyboardDirection::Rtl : KeyboardDirection::Ltr;
}

bool refresh(KeyboardDirection now, AppHandle& app) {
  auto state = app.states().get<KeyboardDirectionState>();
  if (!state) return false;
  {
    auto lock = state->direction.lock();
    if (!lock) return false;
    if (**lock == now) return false;
    **lock = now;
  }
  // The block above has released the lock by now, so a listener that reads the state does not wait
  // on it.
  app.emit("keyboard-direction", direction_text(now));
  return true;
}

}  // namespace nuvel::keyboard
