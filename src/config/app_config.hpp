#pragma once
// The application configuration, fixed when the program is built. app() builds it once, on first use,
// from the compiled-in configuration file and build settings (the cloud's from the environment, see
// cloud_setting); nothing changes it afterwards.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_settings.hpp"

namespace nuvel::config {

struct WindowConfig {
  std::string label, title;
  int width, height, min_width, min_height;
};

struct AppConfig {
  std::string identifier, product_name, version, csp, production_identifier, config_source_path;
  std::array<std::string, 2> retired_identifiers;
  WindowConfig window;
  // Built-in shell commands the page may call, as "area.command" (e.g. "window.is_maximized").
  std::vector<std::string> capabilities;
  std::string updater_endpoint, updater_pubkey, cloud_url, cloud_key;
  std::string package_name, description, authors;
  // URL patterns the URL opener accepts ("mailto:*", "https://*", ...).
  std::vector<std::string> opener_url_patterns;
};

// The cloud address and key of this run: NUVEL_CLOUD_URL and NUVEL_CLOUD_KEY when set (even empty),
// else the compiled-in values. An address from the environment that is not https (or http to this
// computer) leaves the cloud off and says why in `problem`.
struct CloudSetting {
  std::string url, key, problem;
};
CloudSetting cloud_setting(const BuildSettings& settings, const char* env_url, const char* env_key);

// Thread-safe; the first call parses the compiled-in configuration. A parse failure means the build
// compiled in something cmake/Config.cmake should have refused: it throws, like any bug.
const AppConfig& app();

// Builds a configuration from explicit inputs; app() is build(BUILD_SETTINGS).
AppConfig build(const BuildSettings& settings);

// "scheme://host[:port]" of an http(s) address, or empty when it is not one.
std::string origin_of(std::string_view url);

// True when `capability` ("area.command") is on the allow-list.
bool allows(const AppConfig& config, std::string_view capability);

}  // namespace nuvel::config
