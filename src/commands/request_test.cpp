/*
 * Checks how call_from_request chooses between raw and JSON payloads, and which headers it lets
 * through.
 */
#include "commands/request.hpp"

#include <gtest/gtest.h>

namespace nuvel::commands {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Request, TheBodyIsRawBytesByItsTypeElseJsonWithEmptyMeaningNoArguments) {
  // Broken JSON is used on purpose: it arrives unchanged only if the raw branch never parses.
  auto raw = call_from_request("ydoc_read", "application/octet-stream", bytes("{not json"), {});
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(std::get<Bytes>(raw->payload), bytes("{not json"));

  // Every type other than the raw one takes the JSON path, including an absent type and
  // text/plain.
  for (std::string_view type : {"application/json", "", "text/plain"}) {
    auto empty = call_from_request("docs_list", type, {}, {});
    ASSERT_TRUE(empty.ok()) << type;
    EXPECT_EQ(std::get<Json>(empty->payload), Json::object());
    auto args = call_from_request("docs_list", type, bytes(R"({"workspaceId":"w"})"), {});
    ASSERT_TRUE(args.ok()) << type;
    EXPECT_EQ(std::get<Json>(args->payload)["workspaceId"], "w");
  }
  // The text is cut off after the colon, so the parser has to reject it.
  auto bad = call_from_request("docs_list", "application/json", bytes(R"({"workspaceId":)"), {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_text(), "docs_list: the arguments are not valid JSON");
}

TEST(Request, OnlyTheCommandsOwnHeadersPassLowerCasedAndNeverTheKey) {
  // The key is tried in two spellings because filtering happens after lower-casing; x-nuvelish
  // lacks the hyphen that ends the prefix. The surviving two must keep their arrival order.
  auto call = call_from_request("update_log_append", "application/octet-stream", {},
                                {{"X-Nuvel-Doc", "A"},
                                 {"x-nuvel-invoke-key", "secret"},
                                 {"X-NUVEL-INVOKE-KEY", "secret"},
                                 {"Origin", "nuvel://localhost"},
                                 {"x-nuvelish", "no"},
                                 {"x-nuvel-first", "1"}});
  ASSERT_TRUE(call.ok());
  std::vector<std::pair<std::string, std::string>> want = {{"x-nuvel-doc", "A"}, {"x-nuvel-first", "1"}};
  EXPECT_EQ(call->headers.entries(), want);
  EXPECT_EQ(call->name, "update_log_append");
}

}  // namespace
}  // namespace nuvel::commands
