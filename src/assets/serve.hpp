#pragma once
// Answers the main window's requests to the app's own origin from an asset table. Every path the table
// does not hold shows the app's page, so the web UI's own routes survive a reload.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace nuvel::assets {

struct Response {
  int status;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// `path` is the request's path as the web view hands it over, still percent-encoded. HTML answers carry
// the configured content-security policy with the table's script hashes added to script-src.
Response serve(const AssetTable& table, std::string_view path);
// The same with an explicit policy.
Response serve(const AssetTable& table, std::string_view path, std::string_view policy);

// The key serve() answers for `path` (after the fallbacks), or empty when even "/index.html" is absent.
std::string resolve_key(const AssetTable& table, std::string_view path);

// The content type of a key by its file kind.
std::string content_type_for(std::string_view key);

// `policy` with `sources` appended to its script-src directive; other directives, style-src in
// particular, stay as they are. A policy without script-src is left alone: a new directive holding only
// hashes would stop the page's own scripts that default-src admits.
std::string with_script_sources(std::string_view policy, const std::vector<std::string>& sources);

}  // namespace nuvel::assets
