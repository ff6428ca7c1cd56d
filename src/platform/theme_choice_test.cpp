/*
 * One table drives theme_mode_of_settings with settings texts, and a second test takes
 * theme_mode_in through a real folder, first without the file and then with it.
 */
#include "platform/theme_choice.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "store/test_support.hpp"

namespace nuvel::platform {
namespace {

// In the second row the two fields disagree and `prefs.themeMode` wins; "sepia" is no known mode,
// so "light-green" decides.
TEST(ThemeChoice, TheModeIsReadAsThePageReadsIt) {
  struct Case {
    const char* settings;
    ThemeMode mode;
  } cases[] = {
      {R"({"theme":"light-blue","prefs":{"themeMode":"light"}})", ThemeMode::Light},
      {R"({"theme":"light-blue","prefs":{"themeMode":"dark"}})", ThemeMode::Dark},
      {R"({"theme":"dark-red","prefs":{"themeMode":"system"}})", ThemeMode::System},
      {R"({"theme":"light-green","prefs":{"themeMode":"sepia"}})", ThemeMode::Light},
      {R"({"theme":"dark-green","prefs":{}})", ThemeMode::Dark},
      {R"({"theme":"unknown-id"})", ThemeMode::Light},
      {R"({"theme":7})", ThemeMode::Dark},
      {R"({"prefs":"x"})", ThemeMode::Dark},
      {"[1,2]", ThemeMode::Dark},
      {"{not json", ThemeMode::Dark},
      {"", ThemeMode::Dark},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_mode_of_settings(c.settings), c.mode) << c.settings;
}

TEST(ThemeChoice, AMissingFileGivesThePagesDefault) {
  auto dir = store::make_test_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(theme_mode_in(*dir), ThemeMode::Dark);
  // The stream is a temporary that closes at the end of this statement, so the text is written out
  // before the next line reads it.
  std::ofstream(std::filesystem::path(*dir) / "settings.json") << R"({"theme":"light-neutral"})";
  EXPECT_EQ(theme_mode_in(*dir), ThemeMode::Light);
}

}  // namespace
}  // namespace nuvel::platform
