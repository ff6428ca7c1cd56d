/*
 * Tests version ordering and manifest parsing on literal inputs, without network or files. Tables
 * pair each input with its expected order, size or error text, and the failing row is printed with
 * the failure. Parsing tests name the platform wherever an entry matters, so results don't depend
 * on the machine that builds them.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace nuvel::updater {
namespace {

// Covers both halves of the version code: how accepted versions order, and which texts are refused
// outright.
TEST(UpdaterVersion, ComparisonTable) {
  struct Row {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  };
  // The last row uses 2^64-1 and 2^64-2: compared as doubles both would round to 2^64 and look
  // equal, so it holds the parts to exact 64-bit integers.
  const Row rows[] = {
      {"1.34.0", "1.34.0", 0},
      {"1.34.0", "1.34.1", -1},
      {"1.35.0", "1.34.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.10.0", "1.9.0", 1},  // numbers, not text
      {"v1.34.0", "1.34.0", 0},
      {" 1.34.0 ", "1.34.0", 0},
      {"1.34.0+build.7", "1.34.0", 0},  // build metadata does not order
      {"1.35.0-beta.1", "1.35.0", -1},  // a pre-release before its release
      {"1.35.0-beta.1", "1.34.0", 1},
      {"1.35.0-alpha", "1.35.0-beta", -1},
      {"1.35.0-beta.2", "1.35.0-beta.11", -1},  // numeric identifiers as numbers
      {"1.35.0-beta", "1.35.0-beta.1", -1},     // fewer identifiers first
      {"1.35.0-1", "1.35.0-alpha", -1},         // numeric before alphanumeric
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const auto& row : rows) {
    auto a = parse_version(row.a), b = parse_version(row.b);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(a && b) << row.a << " / " << row.b;
    auto order = *a <=> *b;
    // Folds the ordering into -1, 0 or 1, since an ordering value can only be compared with a
    // literal zero and not with the table's int.
    int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, row.order) << row.a << " <=> " << row.b;
  }
  // Near misses of accepted forms. One leading "v" is fine but two are not, outer spaces are
  // dropped but an inner one is refused, and 2^64 must fail instead of wrapping to 0. Leading
  // zeros are refused in the main numbers and in numeric pre-release identifiers.
  for (const char* bad : {"", "1.34", "1.34.0.1", "1.x.0", "01.2.3", "1.2.-3", "1.2.3-", "1.2.3-beta..1",
                          "1.2.3-01", "1.2.3+", "1.2.3 4", "18446744073709551616.0.0", "vv1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdaterManifest, ReadsEveryField) {
  // Asks for the second of two entries, so taking the first entry or the build's own platform
  // would show in the url and signature below.
  auto m = parse_manifest(R"({
    "version": "1.35.0",
    "notes": "Faster search",
    "pub_date": "2025-03-01T12:00:00Z",
    "platforms": {
      "linux-x86_64": {"url": "https://example.test/nuvel-x86_64", "signature": "c2ln"},
      "linux-aarch64": {"url": "https://example.test/nuvel-aarch64", "signature": "c2lnMg"}
    },
    "size": 48213760,
    "mandatory": true,
    "minVersion": "1.30.0",
    "highestMandatoryVersion": "1.33.0",
    "extra": {"kept": [1, 2]}
  })",
                          "linux-aarch64");
  ASSERT_TRUE(m) << m.error_text();
  EXPECT_EQ(m->version, "1.35.0");
  EXPECT_EQ(m->notes, "Faster search");
  EXPECT_EQ(m->pub_date, "2025-03-01T12:00:00Z");
  ASSERT_TRUE(m->entry);
  EXPECT_EQ(m->entry->url, "https://example.test/nuvel-aarch64");
  EXPECT_EQ(m->entry->signature, "c2lnMg");
  EXPECT_EQ(m->size, 48213760u);
  EXPECT_TRUE(m->mandatory);
  EXPECT_EQ(m->min_version, "1.30.0");
  EXPECT_EQ(m->highest_mandatory_version, "1.33.0");
  // The raw manifest keeps everything, in its order, for the page.
  EXPECT_EQ(m->raw.dump(),
            R"({"version":"1.35.0","notes":"Faster search","pub_date":"2025-03-01T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://example.test/nuvel-x86_64","signature":"c2ln"},"linux-aarch64":{"url":"https://example.test/nuvel-aarch64","signature":"c2lnMg"}},"size":48213760,"mandatory":true,"minVersion":"1.30.0","highestMandatoryVersion":"1.33.0","extra":{"kept":[1,2]}})");
}

// A wrong type in an optional field must not cost the user the whole manifest; each row parses
// successfully and only the field is empty.
TEST(UpdaterManifest, OptionalFieldsOfTheWrongKindCountAsAbsent) {
  struct Row {
    const char* size;
    std::optional<std::uint64_t> expected;
  };
  // Each size is raw JSON text, so the row with inner quotes becomes a JSON string. 0 and -5 are
  // numbers but not above zero, and 100.0 counts because it is whole.
  const Row rows[] = {{"0", std::nullopt},         {"-5", std::nullopt},  {"\"100\"", std::nullopt},
                      {"12.5", std::nullopt},      {"null", std::nullopt}, {"100", 100u},
                      {"100.0", 100u}};
  for (const auto& row : rows) {
    std::string text = std::string(R"({"version":"1.35.0","platforms":{},"mandatory":"yes","minVersion":2,"size":)") +
                       row.size + "}";
    // Uses the default platform on purpose: "platforms" is empty, so entry is absent on whatever
    // machine runs this.
    auto m = parse_manifest(text);
    ASSERT_TRUE(m) << m.error_text();
    EXPECT_EQ(m->size, row.expected) << row.size;
    EXPECT_FALSE(m->mandatory);
    EXPECT_FALSE(m->min_version);
    EXPECT_FALSE(m->entry);  // no package for this platform
    EXPECT_FALSE(m->notes);
  }
}

TEST(UpdaterManifest, MalformedManifestsAreRefused) {
  // A complete entry, so the rows that use it fail only for their version.
  const std::string entry = R"("linux-x86_64":{"url":"https://e.test/p","signature":"s"})";
  struct Row {
    std::string text;
    std::string error;
  };
  // Rows follow the order of the parser's checks. A version written as the number 1.35 and a
  // "platforms" array both read as missing, because a wrong type is treated like absence in the
  // message.
  const Row rows[] = {
      {"<html>", "it is not JSON"},
      {"[1]", "it is not a JSON object"},
      {R"({"platforms":{)" + entry + "}}", "\"version\" is missing"},
      {R"({"version":1.35,"platforms":{)" + entry + "}}", "\"version\" is missing"},
      {R"({"version":"1.35","platforms":{)" + entry + "}}", "\"version\" is not a release version"},
      {R"({"version":"1.35.0"})", "\"platforms\" is missing"},
      {R"({"version":"1.35.0","platforms":[]})", "\"platforms\" is missing"},
      {R"({"version":"1.35.0","platforms":{"linux-x86_64":"https://e.test/p"}})",
       "the entry of linux-x86_64 is not an object"},
      {R"({"version":"1.35.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the entry of linux-x86_64 has no \"url\""},
      {R"({"version":"1.35.0","platforms":{"linux-x86_64":{"url":"https://e.test/p","signature":""}}})",
       "the entry of linux-x86_64 has no \"signature\""},
  };
  for (const auto& row : rows) {
    auto m = parse_manifest(row.text, "linux-x86_64");
    // A manifest that is wrongly accepted compares as "accepted", so the failure is readable and
    // error_text is not asked of a success.
    EXPECT_EQ(m.ok() ? "accepted" : m.error_text(), "the update manifest is not valid: " + row.error) << row.text;
  }
  // Another platform's broken entry is not ours to judge.
  auto m = parse_manifest(R"({"version":"1.35.0","platforms":{"linux-riscv64":7,)" + entry + "}}", "linux-x86_64");
  // The value 7 would be refused as "not an object" if it stood under the requested platform.
  EXPECT_TRUE(m && m->entry);
}

}  // namespace
}  // namespace nuvel::updater
