#pragma once
// Release versions of the update feed: "MAJOR.MINOR.PATCH", an optional "-pre.release" and an
// optional "+build" (ignored for ordering), an optional leading "v". Ordering follows semantic
// versioning: numbers compare as numbers, a pre-release sorts before its release.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvel::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers between '-' and '+'

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Nothing when the text (surrounding spaces allowed) is not such a version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace nuvel::updater
