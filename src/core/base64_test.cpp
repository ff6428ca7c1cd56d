/*
 * Tests decode() with accepted and refused texts, first with the exact error wording, then with a
 * round trip through encode(). The round trip relies on decode() taking canonical text only: the
 * bytes must encode back to the very same characters.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace nuvel::base64 {
namespace {

// strlen() stops at the first NUL, so an expected value written this way cannot contain a zero
// byte.
std::vector<std::uint8_t> bytes(const char* s) { return std::vector<std::uint8_t>(s, s + std::strlen(s)); }

TEST(Base64, StrictStandardAlphabetWithTheFault) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string error;
  } cases[] = {
      {"", std::vector<std::uint8_t>{}, ""},
      {"AQID", std::vector<std::uint8_t>{1, 2, 3}, ""},
      {"AQI=", std::vector<std::uint8_t>{1, 2}, ""},
      {"/+8=", std::vector<std::uint8_t>{0xff, 0xef}, ""},
      {"AQ==", std::vector<std::uint8_t>{1}, ""},
      {"AQ", std::nullopt, "invalid Base64: the length 2 is not a multiple of 4"},  // padding required
      {"AR==", std::nullopt, "invalid Base64: the last symbol carries stray bits"},
      {"AQ-_", std::nullopt, "invalid Base64: unexpected character at offset 2"},  // URL alphabet
      {"AQ I", std::nullopt, "invalid Base64: unexpected character at offset 2"},
      {"A===", std::nullopt, "invalid Base64: misplaced padding at offset 1"},
      {"AQ==AQID", std::nullopt, "invalid Base64: misplaced padding at offset 2"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.text);
    if (c.bytes) {
      // ASSERT ends the test here, because dereferencing a failed result on the next line would be
      // wrong.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error_text();
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error_text(), c.error) << c.text;
    }
  }
}

TEST(Base64, CanonicalStandardAlphabetOnlyAndEncodeRoundTrips) {
  // An empty {} means the text must be refused, while "" means it decodes to no bytes.
  struct Case {
    const char* text;
    std::optional<const char*> decoded;
  } cases[] = {
      {"", ""},          {"QQ==", "A"},           {"QUI=", "AB"},     {"QUJD", "ABC"},   {"+/8=", "\xfb\xff"},
      {"QQ=", {}},       {"QQ", {}},              {"QR==", {}},       {"Q===", {}},      {"QUJD\n", {}},
      {"QU JD", {}},     {"-_8=", {}},            {"QQ==QQ==", {}},   {"=", {}},
  };
  for (const auto& c : cases) {
    auto r = decode(c.text);
    EXPECT_EQ(r.ok(), c.decoded.has_value()) << c.text;
    // A mismatch has been reported above without stopping the loop, so both sides are checked
    // before they are dereferenced.
    if (r && c.decoded) {
      EXPECT_EQ(*r, bytes(*c.decoded)) << c.text;
      EXPECT_EQ(encode(*r), c.text);
    }
  }
}

}  // namespace
}  // namespace nuvel::base64
