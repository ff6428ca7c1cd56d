/*
 * Accepts or refuses an address by comparing its lower-cased scheme and host exactly with the
 * app's own; port, path and query play no part.
 */
#include "nav_guard/nav_guard.hpp"

#include <cstdio>

#include "core/log.hpp"

namespace nuvel::nav_guard {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Host of an absolute URL "scheme://[userinfo@]host[:port][/...]", lower-cased; empty when none.
std::string host_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") return {};
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return {};  // IP literals are never the app
  rest = rest.substr(0, rest.find(':'));
  return lower(rest);
}

}  // namespace

std::string_view scheme_of(std::string_view url) { return url.substr(0, url.find(':')); }

bool allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, colon));
  std::string host = host_of(url);
  if (scheme == APP_SCHEME && host == APP_HOST) return true;
  if ((scheme == "http" || scheme == "https") && host == ALIAS_HOST) return true;
  return false;
}

bool on_navigation(std::string_view url) {
  if (allowed(url)) return true;
  log::line("[nav-guard] refused a navigation to " + std::string(scheme_of(url)));
  return false;
}

}  // namespace nuvel::nav_guard
