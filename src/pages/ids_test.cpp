#include <gtest/gtest.h>

#include "pages/base64.hpp"
#include "pages/ids.hpp"

namespace nuvel::pages {
namespace {

TEST(Ids, PageIdsAreUlids) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},   // the largest ULID
      {"8ZZZZZZZZZZZZZZZZZZZZZZZZZ", false},  // over 128 bits
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", false},   // 25 characters
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", false},
      {"01arz3ndektsv4rrffq69g5fav", false},  // lower case would make a second row for one page
      {"01ARZ3NDEKTSV4RRFFQ69G5FAI", false},  // I, L, O, U are not Crockford
      {"01ARZ3NDEKTSV4RRFFQ69G5FAU", false},
      {"../../../../../etc/passwd0", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5F/V", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5F%V", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_id(c.id), c.ok) << c.id;
  auto refused = check_page_id("../x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(),
            "not a valid page id: \"../x\" (expected a ULID: 26 characters of upper-case Crockford base 32)");
  EXPECT_LT(check_page_id(std::string(5000, 'x')).error_text().size(), 300u);  // echoed, but cut short
}

TEST(Ids, WorkspaceIdsAreSafeFolderNames) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", true}, {"my-space_2", true}, {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},        {"", false},          {".", false},
      {"..", false},                        {"a/b", false},       {"a b", false},
      {"a\\b", false},                      {"é", false},         {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_workspace_id(c.id), c.ok) << c.id;
  EXPECT_EQ(check_workspace_id("..", "source workspace id").error_text(),
            "not a valid source workspace id: \"..\" (expected 1 to 64 letters, digits, \"-\" or \"_\")");
}

TEST(Base64, StrictStandardAlphabet) {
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
    auto r = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error_text();
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error_text(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace nuvel::pages
