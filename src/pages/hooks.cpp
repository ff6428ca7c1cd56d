/*
 * Keeps two process-wide callbacks behind one mutex. The getters return a copy, so a caller runs
 * it after the lock is released and a setter can replace it meanwhile.
 */
#include "pages/hooks.hpp"

#include <mutex>
#include <utility>

namespace nuvel::pages {

namespace {
std::mutex HOOKS_MUTEX;  // guards the two functions below
IsHeld IS_HELD;
SearchTextWriter SEARCH_TEXT_WRITER;
}  // namespace

void set_hold_check(IsHeld is_held) {
  std::lock_guard lock(HOOKS_MUTEX);
  IS_HELD = std::move(is_held);
}

IsHeld hold_check() {
  std::lock_guard lock(HOOKS_MUTEX);
  // An empty function counts as not installed, so setting one brings the default below back.
  if (IS_HELD) return IS_HELD;
  return [](std::string_view) { return true; };
}

void set_search_text_writer(SearchTextWriter writer) {
  std::lock_guard lock(HOOKS_MUTEX);
  SEARCH_TEXT_WRITER = std::move(writer);
}

SearchTextWriter search_text_writer() {
  std::lock_guard lock(HOOKS_MUTEX);
  if (SEARCH_TEXT_WRITER) return SEARCH_TEXT_WRITER;
  return [](store::Db&, std::string_view, const SearchText&) -> Status {
    return error("the search index is not available to store this page's search text");
  };
}

}  // namespace nuvel::pages
