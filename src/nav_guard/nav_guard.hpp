#pragma once
// Keeps the web view on the app's own page: only the app origin, in its scheme form or its
// http(s) alias form, may be navigated to.
#include <string>
#include <string_view>

namespace nuvel::nav_guard {

inline constexpr std::string_view APP_SCHEME = "nuvel";
inline constexpr std::string_view APP_HOST = "localhost";
// The host under which the same page would be reached over http or https.
inline constexpr std::string_view ALIAS_HOST = "nuvel.localhost";

bool allowed(std::string_view url);

// The text before the first ':' of the URL: all that a refusal may log.
std::string_view scheme_of(std::string_view url);

// The navigation hook: logs a refusal ("[nav-guard] refused a navigation to <scheme>") and answers false.
bool on_navigation(std::string_view url);

}  // namespace nuvel::nav_guard
