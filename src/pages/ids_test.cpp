/*
 * Table tests for the id checks, with accepted and refused strings on both sides of each limit,
 * and the exact wording of the errors.
 */
#include <gtest/gtest.h>

#include "pages/ids.hpp"

namespace nuvel::pages {
namespace {

// The refused ids each break a rule: length, the first character's range, the alphabet or the
// letter case.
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
  // 80 of the 5000 characters are echoed. With quotes, ellipsis and the fixed wording this comes
  // to about 170 bytes.
  EXPECT_LT(check_page_id(std::string(5000, 'x')).error_text().size(), 300u);  // echoed, but cut short
}

TEST(Ids, WorkspaceIdsAreSafeFolderNames) {
  // `id` is a std::string built with an explicit length in the last case, so the zero byte inside
  // it reaches the check.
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
  // The second argument replaces the default name, so a command with two workspace ids can say
  // which one was refused.
  EXPECT_EQ(check_workspace_id("..", "source workspace id").error_text(),
            "not a valid source workspace id: \"..\" (expected 1 to 64 letters, digits, \"-\" or \"_\")");
}

}  // namespace
}  // namespace nuvel::pages
