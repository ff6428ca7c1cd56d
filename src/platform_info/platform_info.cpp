/*
 * Gathers the system's version and the release stage for display. platform_info opens an
 * os-release file, os_release_version_id picks the raw value out of its text, and
 * normalize_os_version cuts that down to numbers. The release stage takes a separate path, parsed
 * from the document compiled in below. Missing or malformed input ends in an empty value in both.
 */
#include "platform_info/platform_info.hpp"

#include <fstream>
#include <iterator>

namespace nuvel::platform_info {

// A test compares this text with release_stage.json as a whole, so a change to either, even in
// spacing, must be made in both.
const std::string_view RELEASE_STAGE_DOC = R"({
  "$doc": "Release stage shown next to the version: in the About dialog (native side, read at start) and in the web UI (read when the web UI is built). Display only: never compare versions with it. Set \"stage\" to the empty text once the product is stable.",
  "stage": "beta"
}
)";

nlohmann::ordered_json PlatformInfo::to_json() const {
  nlohmann::ordered_json j;
  j["platform"] = platform;
  // The key is written even when the version is unknown, so the record keeps the same shape.
  j["os_version"] = os_version ? nlohmann::ordered_json(*os_version) : nlohmann::ordered_json(nullptr);
  return j;
}

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Takes the leading digits of each part and drops the rest of that part: "14.2b.3" gives "14",
// then "2" from "2b", then "3", so "14.2.3".
std::optional<std::string> normalize_os_version(std::string_view raw) {
  std::string_view text = trim(raw);
  std::string out;
  int kept = 0;
  while (kept < 3) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::size_t digits = 0;
    while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
    // A part of more than six digits ends the result and is not shortened: "14.1234567.1" gives
    // "14".
    if (digits == 0 || digits > 6) break;  // also stops at an empty part
    // The count is tested before it grows, so no dot precedes the first part.
    if (kept++) out += '.';
    out += part.substr(0, digits);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (kept == 0) return std::nullopt;
  return out;
}

std::optional<std::string> os_release_version_id(std::string_view text) {
  constexpr std::string_view key = "VERSION_ID=";
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The text moves on before the key is tested; otherwise a skipped line would be read again
    // without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

PlatformInfo platform_info() {
  PlatformInfo info;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file without the key, or with a value that does not begin with a number, leaves os_version
    // empty.
    if (auto id = os_release_version_id(text)) info.os_version = normalize_os_version(*id);
    break;  // the first file that exists is the only one used
  }
  return info;
}

std::string release_stage_of(std::string_view doc) {
  auto j = nlohmann::json::parse(doc, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto it = j.find("stage");
  if (it == j.end() || !it->is_string()) return {};
  // trim returns a view into the temporary string, so the copy must be made within this same
  // expression.
  return std::string(trim(it->get<std::string>()));
}

std::string release_stage() { return release_stage_of(RELEASE_STAGE_DOC); }

}  // namespace nuvel::platform_info
