#pragma once
// What the page may know about the system it runs on, and the release stage shown with the version.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvel::platform_info {

struct PlatformInfo {
  std::string platform = "linux";
  std::optional<std::string> os_version;  // at most three dot-separated numbers
  // {"platform", "os_version"} in that order, os_version null when unknown.
  nlohmann::ordered_json to_json() const;
};

// Reduces a version text to at most three numeric parts: "14.2b" -> "14.2", "x14" -> nothing.
std::optional<std::string> normalize_os_version(std::string_view raw);

// VERSION_ID of an os-release file's text, unquoted; nothing when absent.
std::optional<std::string> os_release_version_id(std::string_view text);

// Reads /etc/os-release, or /usr/lib/os-release when the first is missing. Never fails.
PlatformInfo platform_info();

// The release-stage document compiled into the program (a copy of release_stage.json, which the web
// UI reads; a test keeps the two equal).
extern const std::string_view RELEASE_STAGE_DOC;

// The trimmed "stage" of a release-stage document; empty when it does not parse or has none.
std::string release_stage_of(std::string_view doc);
std::string release_stage();

}  // namespace nuvel::platform_info
