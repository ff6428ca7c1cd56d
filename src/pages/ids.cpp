/*
 * Decides whether a string may serve as a page or workspace id, and words the refusal. The two
 * checks return success or an error that quotes the input, cut to a bounded length, with the
 * expected form.
 */
#include "pages/ids.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace nuvel::pages {

namespace {

bool is_crockford(char c) {
  if (c >= '0' && c <= '9') return true;
  if (c < 'A' || c > 'Z') return false;
  return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

// Bad input is echoed for the user to recognise, but never at any length.
std::string shown(std::string_view id) {
  constexpr std::size_t MAX_SHOWN = 80;
  std::string out;
  // The 6 extra bytes cover the two quotes and the three-byte ellipsis.
  out.reserve(std::min(id.size(), MAX_SHOWN) + 6);
  out.push_back('"');
  out.append(id.substr(0, MAX_SHOWN));
  if (id.size() > MAX_SHOWN) out.append("…");
  out.push_back('"');
  return out;
}

}  // namespace

bool is_page_id(std::string_view id) {
  if (id.size() != 26) return false;
  if (id[0] < '0' || id[0] > '7') return false;  // a ULID holds 128 bits: 26 × 5 = 130
  for (char c : id)
    if (!is_crockford(c)) return false;
  return true;
}

bool is_workspace_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // The ranges are spelled out to keep the answer independent of the locale. Dots and slashes
    // fail, so an id cannot be ".." or contain a path separator, and bytes outside ASCII fail too.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status check_page_id(std::string_view id, std::string_view what) {
  if (is_page_id(id)) return {};
  return error("not a valid " + std::string(what) + ": " + shown(id) +
               " (expected a ULID: 26 characters of upper-case Crockford base 32)");
}

Status check_workspace_id(std::string_view id, std::string_view what) {
  if (is_workspace_id(id)) return {};
  return error("not a valid " + std::string(what) + ": " + shown(id) +
               " (expected 1 to 64 letters, digits, \"-\" or \"_\")");
}

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A negative count is clamped to 0.
  return ms < 0 ? 0 : std::int64_t(ms);
}

}  // namespace nuvel::pages
