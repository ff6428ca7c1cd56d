/*
 * Turns the manifest's JSON text into a Manifest for one platform. The required parts are checked
 * in order and the first fault ends the parse with an error; optional parts that don't fit are
 * left empty. The parsed JSON is moved into the result at the end, after the lookups that read it.
 */
#include "updater/manifest.hpp"

#include <cmath>

namespace nuvel::updater {

namespace {

Error bad_manifest(const std::string& why) { return error("the update manifest is not valid: " + why); }

// An absent key and a value that is not a string look the same to the caller, so a numeric
// "version" is reported as missing.
std::optional<std::string> text_field(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Chosen by the build target, not the running machine: a 32-bit x86 build on a 64-bit system still
// asks for "linux-i686".
std::string_view this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return bad_manifest("it is not JSON");
  if (!json.is_object()) return bad_manifest("it is not a JSON object");

  Manifest m;
  auto version = text_field(json, "version");
  if (!version) return bad_manifest("\"version\" is missing");
  auto parsed = parse_version(*version);
  if (!parsed) return bad_manifest("\"version\" is not a release version");
  m.version = *version;
  m.parsed_version = *parsed;

  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return bad_manifest("\"platforms\" is missing");
  // No entry is not an error: the parse succeeds with an empty entry. An entry that is present but
  // incomplete refuses the whole manifest.
  if (auto it = platforms->find(std::string(platform)); it != platforms->end()) {
    if (!it->is_object()) return bad_manifest("the entry of " + std::string(platform) + " is not an object");
    auto url = text_field(*it, "url");
    auto signature = text_field(*it, "signature");
    if (!url || url->empty()) return bad_manifest("the entry of " + std::string(platform) + " has no \"url\"");
    if (!signature || signature->empty())
      return bad_manifest("the entry of " + std::string(platform) + " has no \"signature\"");
    m.entry = PlatformEntry{*url, *signature};
  }

  m.notes = text_field(json, "notes");
  m.pub_date = text_field(json, "pub_date");
  if (auto it = json.find("size"); it != json.end() && it->is_number()) {
    // The parser stores non-negative integers as unsigned. 0 and -5 fail this test and then the
    // float test below, so both leave size empty. 100.0 and 1e3 are floats and pass as 100 and
    // 1000, while 12.5 fails the floor comparison. The 9.0e15 bound lies below 2^53, where a
    // double still holds each whole number exactly.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) m.size = it->get<std::uint64_t>();
    else if (double d = it->get<double>(); it->is_number_float() && d >= 1 && d < 9.0e15 && d == std::floor(d))
      m.size = std::uint64_t(d);
  }
  if (auto it = json.find("mandatory"); it != json.end() && it->is_boolean()) m.mandatory = it->get<bool>();
  m.min_version = text_field(json, "minVersion");
  m.highest_mandatory_version = text_field(json, "highestMandatoryVersion");
  // Moved last, since the iterators and lookups above need json intact. The other fields are
  // copies and don't point into it.
  m.raw = std::move(json);
  return m;
}

}  // namespace nuvel::updater
