/*
 * Turns a picture address into a complete answer with status, headers and body. serve_natt decodes
 * the path, asks the guard, then answers from the plaintext cache or opens, reads and decrypts the
 * sealed file and caches the result. Its answers are built by natt_response, which picks the cache
 * header from the status. Requests share the plaintext cache, so the guard must be asked before it
 * is looked up.
 */
#include "pictures/natt.hpp"

#include <algorithm>

#include "attachcrypt/attachcrypt.hpp"
#include "attachcrypt/plaintext_cache.hpp"
#include "attachments/sealed_file.hpp"
#include "path_guard/path_guard.hpp"
#include "store/store_errors.hpp"

namespace nuvel::pictures {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Control characters other than tab are refused; a CR or LF would end the header line.
bool header_safe(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

}  // namespace

NattResponse natt_response(int status, std::string content_type, std::vector<std::uint8_t> body) {
  NattResponse r;
  // The fresh response already has status 200, no headers and no body; only its default
  // "text/plain" has to be cleared.
  if (status < 100 || status > 999 || !header_safe(content_type)) {
    r.content_type.clear();
    return r;
  }
  r.status = status;
  r.content_type = std::move(content_type);
  r.headers = {{"cache-control", status == 200 ? NATT_CACHEABLE : NATT_NOT_CACHEABLE},
               {"x-content-type-options", "nosniff"},
               {"content-security-policy", NATT_POLICY}};
  r.body = std::move(body);
  return r;
}

NattResponse natt_status(int status) { return natt_response(status, "text/plain", {}); }

std::optional<std::string> natt_path_of(std::string_view uri) {
  // The address's path: after "scheme://authority", before "?" or "#".
  std::string_view rest = uri;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // The cut is made before decoding, so an encoded %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string raw;
  raw.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A broken escape is kept as it stands. Decoding runs once: "%252F" becomes "%2F", not a
    // slash.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += rest[i];
  }
  std::string path = store::lossy_utf8(raw);
  // Checked after decoding, because the leading slash and a NUL can arrive as %2F and %00. Literal
  // leading slashes were stripped above, so "/%2Fx.png" gives "/x.png" but "/x.png" gives "x.png"
  // and is refused.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string natt_content_type(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // Only the last path part is searched, so the dot in "/a.d/noext" does not count, and ".hidden"
  // is a name without an extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "avif") return "image/avif";
  return "application/octet-stream";
}

}  // namespace nuvel::pictures

namespace nuvel::pictures {

NattResponse serve_natt(std::string_view uri, const store::KeyBytes& key, path_guard::PathGuard& guard) {
  auto path = natt_path_of(uri);
  if (!path) return natt_status(404);
  std::string type = natt_content_type(*path);
  // The guard decides on every request, hit or miss: a grant may be gone, a folder moved.
  auto checked = guard.check(*path, path_guard::AccessMode::Read);
  if (!checked) return natt_status(404);
  const std::string cache_key = checked->resolved.string();
  // A hit never opens the file, so a picture deleted on disk is still answered while its entry
  // lasts.
  if (auto hit = attachcrypt::attach_cache_get(cache_key)) return natt_response(200, std::move(type), std::move(*hit));
  auto target = guard.open_checked(*checked, *path, path_guard::AccessMode::Read, false);
  if (!target) return natt_status(404);
  auto sealed = attachments::read_file_at(target->folder.get(), target->name);
  if (!sealed) return natt_status(404);
  auto plain = attachcrypt::decrypt(key, *sealed);
  // 422 tells a file that was read but did not decrypt from one that could not be reached, which
  // is 404.
  if (!plain) return natt_status(422);
  // This has to come before the return, which moves the plaintext into the answer.
  attachcrypt::attach_cache_put(cache_key, *plain);
  return natt_response(200, std::move(type), std::move(plain).value());
}

}  // namespace nuvel::pictures
