/*
 * Turns a request path into a table key and the key into a complete response. resolve_key()
 * decodes the path and tries the fallbacks; serve() then unpacks the entry, picks a content type
 * from the key and, for HTML, adds the policy extended with that page's script hashes. An empty
 * key is the signal between the two for a 404. The shorter serve() supplies the policy from the
 * app configuration.
 */
#include "assets/serve.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/app_config.hpp"

namespace nuvel::assets {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input: in "/notes/a%2" the "%" is at index 8 of 10
    // characters, so it is copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the digits, while the loop's own step skips the "%". Output is not decoded again:
        // "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Folds only `s`, and only ASCII letters, so `suffix` must be given in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string resolve_key(const AssetTable& table, std::string_view path) {
  std::string rest = percent_decode(path);
  // The trailing slash goes first, so "/" becomes empty here and the next line has nothing left to
  // remove. At most one slash is taken from each end.
  if (rest.ends_with('/')) rest.pop_back();
  if (rest.starts_with('/')) rest.erase(0, 1);
  const std::string key = "/" + rest;
  // The exact key wins over the ".html" page, and that over the folder's index. For an empty rest
  // the key is "/", so the last candidate drops it to give "/index.html" rather than
  // "//index.html".
  for (const std::string& candidate : {key, key + ".html", (rest.empty() ? std::string() : key) + "/index.html"}) {
    if (table.find(candidate) != nullptr) return candidate;
  }
  if (std::getenv("NUVEL_DEBUG") != nullptr) {
    std::fprintf(stderr, "[nuvel] asset %s not found; serving /index.html\n", key.c_str());
  }
  return table.find("/index.html") != nullptr ? "/index.html" : "";
}

std::string content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [extension, type] : TYPES) {
    if (ends_with_ci(key, extension)) return std::string(type);
  }
  // Extension-less files of the folder are licence texts.
  const std::string_view name = key.substr(key.rfind('/') + 1);
  // Only the part after the last "/" is searched, so a dot in a folder name does not count.
  // Without any "/", npos + 1 wraps to 0 and the whole key is searched.
  if (name.find('.') == std::string_view::npos) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string with_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
  std::string out;
  std::size_t start = 0;
  // A start equal to the size, as after a trailing ";", gives one empty directive, which is
  // dropped. The last step sets start past the size and ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    while (directive.starts_with(' ')) directive.remove_prefix(1);
    while (directive.ends_with(' ')) directive.remove_suffix(1);
    if (!directive.empty()) {
      if (!out.empty()) out += "; ";
      out += directive;
      // The space is part of the match so that "script-src-elem" is not taken for script-src.
      if (directive == "script-src" || directive.starts_with("script-src ")) {
        for (const std::string& source : sources) out += " " + source;
      }
    }
    start = end + 1;
  }
  return out;
}

Response serve(const AssetTable& table, std::string_view path, std::string_view policy) {
  const std::string key = resolve_key(table, path);
  if (key.empty()) return Response{404, "text/plain; charset=utf-8", {}, {}};
  // Dereferencing is valid because resolve_key() returns a non-empty key only after finding it in
  // this same table. A corrupt stream still throws out of here.
  Response response{200, content_type_for(key), {}, *table.get(key)};
  if (key.ends_with(".html")) {
    response.headers.emplace_back("Content-Security-Policy", with_script_sources(policy, table.csp_hashes(key)));
  }
  return response;
}

Response serve(const AssetTable& table, std::string_view path) { return serve(table, path, config::app().csp); }

}  // namespace nuvel::assets
