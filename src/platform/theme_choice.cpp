/*
 * Finds the colour mode by reading the settings file whole and passing its text to
 * theme_mode_of_settings. Each failure on the way ends in Dark and not in an error.
 */
#include "platform/theme_choice.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace nuvel::platform {

namespace {
// 4 << 20 is 4194304 bytes; a file of exactly that size is still parsed, a larger one gives Dark.
constexpr std::uint64_t MAX_SETTINGS_BYTES = 4 << 20;
}

ThemeMode theme_mode_of_settings(std::string_view settings_json) {
  // With exceptions off, bad JSON gives a discarded value, which is no object.
  auto settings = nlohmann::json::parse(settings_json, nullptr, false);
  if (!settings.is_object()) return ThemeMode::Dark;
  auto prefs = settings.find("prefs");
  if (prefs != settings.end() && prefs->is_object()) {
    auto mode = prefs->find("themeMode");
    if (mode != prefs->end() && mode->is_string()) {
      const auto& text = mode->get_ref<const std::string&>();
      if (text == "light") return ThemeMode::Light;
      if (text == "dark") return ThemeMode::Dark;
      if (text == "system") return ThemeMode::System;
    }
  }
  auto theme = settings.find("theme");
  if (theme == settings.end() || !theme->is_string()) return ThemeMode::Dark;
  return theme->get_ref<const std::string&>().starts_with("dark") ? ThemeMode::Dark : ThemeMode::Light;
}

ThemeMode theme_mode_in(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "settings.json", std::ios::binary);
  if (!in) return ThemeMode::Dark;
  std::string text;
  char buffer[64 * 1024];
  // The last, shorter block makes read fail, so gcount decides whether bytes are still to be
  // added.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, std::size_t(in.gcount()));
    if (text.size() > MAX_SETTINGS_BYTES) return ThemeMode::Dark;
  }
  return theme_mode_of_settings(text);
}

}  // namespace nuvel::platform
