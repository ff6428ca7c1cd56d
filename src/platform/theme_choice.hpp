#pragma once
// The colour mode the user chose, read from "settings.json" in the data folder the way the page
// reads it, so that the window is drawn in that mode before the page has run: `prefs.themeMode`
// when it is "light", "dark" or "system"; else the mode the theme id begins with ("dark-…" is
// dark, any other text light); without a readable file, the page's default theme, which is dark.
#include <filesystem>
#include <string_view>

namespace nuvel::platform {

enum class ThemeMode { Light, Dark, System };

ThemeMode theme_mode_of_settings(std::string_view settings_json);
// Reads the file; a missing or unreadable one gives the default.
ThemeMode theme_mode_in(const std::filesystem::path& data_dir);

// The page's background in each mode (its neutral themes), as 0xRRGGBB.
inline constexpr unsigned DARK_BACKGROUND = 0x171717;
inline constexpr unsigned LIGHT_BACKGROUND = 0xF7F7F7;

}  // namespace nuvel::platform
