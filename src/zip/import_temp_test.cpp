/*
 * Builds a data folder with a live leftover, older ones and unrelated data, then checks that one
 * clearing removes just the leftovers and a second changes nothing.
 */
#include "zip/import_temp.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "store/test_support.hpp"

namespace fs = std::filesystem;
using namespace nuvel;

TEST(ImportTemp, AStartClearsWhatAnImportCutShortLeftAndNothingElse) {
  fs::path data = fs::canonical(store::make_test_dir().value());
  fs::create_directories(data / "import-temp" / "slite-import-2026" / "channels");
  std::ofstream(data / "import-temp" / "slite-import-2026" / "channels" / "a.md") << "a";
  fs::create_directories(data / "import-temp.stale-1" / "x");  // a removal cut short before
  fs::create_directories(data / "workspaces" / "W1");
  std::ofstream(data / "settings.json") << "{}";
  // The name matches the prefix but the target is real data, so a deletion that followed links
  // would take "W1" with it.
  fs::create_directory_symlink(data / "workspaces", data / "import-temp.stale-2");

  // Deletion happens on the returned thread, so the folder can be judged only after joining it.
  zip::clear_stale_imports(data).join();
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(data)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"settings.json", "workspaces"}));
  EXPECT_TRUE(fs::exists(data / "workspaces" / "W1"));  // a link is removed, never followed

  zip::clear_stale_imports(data).join();  // nothing to clear
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  fs::remove_all(data);
}
