// The file calls of the shared table (contract.json) against the native commands, with a real path
// guard and attachment key; the page's file stand-in runs the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "commands/test_host.hpp"
#include "path_guard/path_guard.hpp"
#include "pictures/test_pictures.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

namespace nuvel::files {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::Json;

// Holds the root folder of the test and the two folders of the current case. place() reads those
// two, so they must be set before a case's paths are translated.
class FileContract : public ::testing::Test {
 protected:
  // Made canonical, so that paths built on the root hold no symbolic links.
  void SetUp() override { root_ = fs::canonical(store::make_test_dir().value()); }
  void TearDown() override {
    // With an error code, a failed removal doesn't throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Each case gets folders of its own.
  std::string place(std::string text) const {
    // "$D" stands for data_ and "$O" for outside_: "$D/a.md" becomes the data folder followed by
    // "/a.md". Both marks are two characters long, hence the 2.
    for (auto [mark, dir] : {std::pair{"$D", data_}, std::pair{"$O", outside_}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, dir.string());
    }
    return text;
  }
  // Walks arrays and objects down to their strings; object keys, numbers, booleans and nulls stay
  // as they are.
  Json place(const Json& value) const {
    if (value.is_string()) return place(value.get<std::string>());
    Json out = value;
    if (value.is_object() || value.is_array())
      for (auto& item : out) item = place(item);
    return out;
  }

  fs::path root_, data_, outside_;
};

// "svg" gives a small text document, any other kind a PNG of 3 by 2 pixels. The colours vary by
// place: pixel (2, 1) is 100, 90, 1.
pictures::testing::Bytes picture(const std::string& kind) {
  if (kind == "svg") return pictures::testing::text_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>");
  return pictures::testing::png_of(3, 2, [](auto x, auto y) -> std::array<std::uint8_t, 3> {
    return {std::uint8_t(x * 50), std::uint8_t(y * 90), 1};
  });
}

TEST_F(FileContract, EveryCaseOfTheSharedTable) {
  std::ifstream in(std::string(NUVEL_SOURCE_DIR) + "/src/files/contract.json");
  ASSERT_TRUE(in) << "the table is readable";
  auto table = Json::parse(in);
  int number = 0;
  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    data_ = root_ / ("data" + std::to_string(++number));
    outside_ = root_ / ("outside" + std::to_string(number));
    fs::create_directories(data_);
    fs::create_directories(outside_);
    // A new app, key and guard for each case, so no grant carries over to the next.
    commands::TestApp app;
    auto key = std::make_shared<store::AttachKey>();
    {
      // The block releases the lock before the key is handed to the app, where commands can ask
      // for it.
      auto lock = key->key.lock();
      ASSERT_TRUE(lock.ok());
      (**lock).fill(7);
    }
    app.states().manage(key);
    auto guard = std::make_shared<path_guard::PathGuard>(data_);
    app.states().manage(guard);
    for (const auto& [path, content] : c["files"].items()) {
      fs::path p = place(path);
      fs::create_directories(p.parent_path());
      auto bytes = content.is_string() ? pictures::testing::text_bytes(content.get<std::string>())
                                       : picture(content["picture"].get<std::string>());
      // The stream is a temporary, closed at the end of the statement, so the file is complete
      // before the steps run.
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    if (c.contains("grants")) {
      for (const auto& g : c["grants"])
        ASSERT_TRUE(guard->record(g[0].get<std::string>(), place(g[1].get<std::string>())).ok());
    }

    for (const auto& step : c["steps"]) {
      std::string name = step["call"];
      SCOPED_TRACE(name + " " + step["args"].dump());
      // The steps of a case share one app and its folders, so a later step sees what earlier ones
      // changed.
      auto answer = commands::call(app, name, place(step["args"])).answer;
      const auto& expect = step["expect"];
      // Only the fact of an error is checked, not its text.
      if (expect.contains("error")) {
        EXPECT_TRUE(answer.is_error()) << answer.text;
        continue;
      }
      ASSERT_FALSE(answer.is_error()) << answer.text;
      Json got = Json::parse(answer.text);
      // An "answer" must match as a whole. "entries" are sorted by name on both sides, so listing
      // order doesn't count, and they don't go through place(), so marks stay untranslated there.
      // With neither, success is enough.
      if (expect.contains("answer")) {
        EXPECT_EQ(got, place(expect["answer"]));
      } else if (expect.contains("entries")) {
        auto by_name = [](const Json& a, const Json& b) { return a["name"] < b["name"]; };
        std::vector<Json> listed(got.begin(), got.end()), wanted(expect["entries"].begin(), expect["entries"].end());
        std::sort(listed.begin(), listed.end(), by_name);
        std::sort(wanted.begin(), wanted.end(), by_name);
        EXPECT_EQ(Json(listed), Json(wanted));
      }
    }
  }
}

}  // namespace
}  // namespace nuvel::files
