#pragma once
// The update manifest ("latest.json" in the cloud storage's public updates area), one JSON object:
//
//   {
//     "version": "1.35.0",                     required; release version (see version.hpp)
//     "notes": "…",                            optional text
//     "pub_date": "2025-03-01T12:00:00Z",      optional text
//     "platforms": {                           required object; keys "<system>-<machine>"
//       "linux-x86_64": {
//         "url": "https://…/nuvel-1.35.0-linux-x86_64",   the program file itself
//         "signature": "<minisign signature file, or its base64>"
//       }, …
//     },
//     "size": 48213760,                        optional; package bytes, used only when above 0
//     "mandatory": false,                      optional; true makes this version required
//     "minVersion": "1.30.0",                  optional; lowest version still allowed to run
//     "highestMandatoryVersion": "1.33.0"      optional; highest version ever marked mandatory
//   }
//
// The page reads the last four from the raw manifest and judges them itself; here they are only
// decoded leniently (a value of the wrong type counts as absent). Other platforms' entries are not
// looked at; this platform's entry must be whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "updater/version.hpp"

namespace nuvel::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;  // as written
  Version parsed_version;
  std::optional<std::string> notes, pub_date;
  std::optional<PlatformEntry> entry;  // this platform's; nothing when the release has none
  std::optional<std::uint64_t> size;   // only when above 0
  bool mandatory = false;
  std::optional<std::string> min_version, highest_mandatory_version;
  nlohmann::ordered_json raw;  // the manifest as served (key order kept), for the page
  std::optional<std::string> managed;  // set by the updater: why this copy cannot install it
};

// "linux-" and the machine this program was built for ("x86_64", "aarch64", ...).
std::string_view this_platform();

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform = this_platform());

}  // namespace nuvel::updater
