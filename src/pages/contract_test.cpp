// The page calls of the shared table (contract.json) against the native commands on a real store;
// the page's stand-in of these commands runs the same table.
#include <algorithm>
#include <fstream>

#include "commands/store_fixture.hpp"

namespace nuvel::pages {
namespace {

using commands::Json;

class PageContract : public commands::testing::StoreCommandTest {};

// Listings promise no order: both sides are compared by id.
Json by_id(Json rows) {
  if (rows.is_array())
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
  return rows;
}

TEST_F(PageContract, EveryCaseOfTheSharedTable) {
  std::ifstream in(std::string(NUVEL_SOURCE_DIR) + "/src/pages/contract.json");
  ASSERT_TRUE(in) << "the table is readable";
  auto table = Json::parse(in);
  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Each case starts from an empty store.
    sql("DELETE FROM documents");
    for (const auto& step : c["steps"]) {
      std::string name = step["call"];
      SCOPED_TRACE(name + " " + step["args"].dump());
      auto answer = commands::call(app_, name, step["args"]).answer;
      if (step["expect"].contains("error")) {
        EXPECT_TRUE(answer.is_error()) << answer.text;
        continue;
      }
      ASSERT_FALSE(answer.is_error()) << answer.text;
      EXPECT_EQ(by_id(Json::parse(answer.text)), by_id(step["expect"]["answer"]));
    }
  }
}

}  // namespace
}  // namespace nuvel::pages
