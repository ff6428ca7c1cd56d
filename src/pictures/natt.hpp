#pragma once
// The "natt" picture scheme: natt://localhost/<percent-encoded absolute path of a sealed file>
// answers the decrypted picture. Every answer carries the same four headers; only a 200 may be
// cached by the web view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/states.hpp"

namespace nuvel::path_guard {
class PathGuard;
}

namespace nuvel::pictures {

struct NattResponse {
  int status = 200;
  std::string content_type = "text/plain";  // sent as the first header, "content-type"
  // "cache-control", "x-content-type-options", "content-security-policy", in that order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

inline constexpr const char* NATT_CACHEABLE = "public, max-age=31536000, immutable";
inline constexpr const char* NATT_NOT_CACHEABLE = "no-store";
inline constexpr const char* NATT_POLICY = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// An answer with the scheme's headers. A status outside 100..999 or a content type a header cannot
// hold gives the empty answer (200, no headers, no body).
NattResponse natt_response(int status, std::string content_type, std::vector<std::uint8_t> body);
// The empty "text/plain" answer for a status (the shell's 500 and 503).
NattResponse natt_status(int status);

// The file path of a request: the address's path before any "?", leading "/" removed, percent-decoded,
// bad UTF-8 as U+FFFD. Nothing when the result is not absolute or holds NUL.
std::optional<std::string> natt_path_of(std::string_view uri);
// The content type by the path's extension.
std::string natt_content_type(std::string_view path);

// Serves one request (the whole address) with a copy of the attachment key. Runs off the main thread:
// the guard is asked on every request, the cache is keyed by the path the guard resolved.
NattResponse serve_natt(std::string_view uri, const store::KeyBytes& key, path_guard::PathGuard& guard);

}  // namespace nuvel::pictures
