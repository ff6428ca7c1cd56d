#pragma once
// The raw inputs of the application configuration, as the build compiled them in (cmake/Config.cmake
// generates the one definition). Read only through app().
#include <string_view>

namespace nuvel::config {

struct BuildSettings {
  std::string_view identifier;
  std::string_view cloud_url;  // empty: cloud off
  std::string_view cloud_key;
  std::string_view updater_endpoint;  // empty: derived from the cloud address
  std::string_view updater_pubkey;
  std::string_view web_domain;  // empty: none
  std::string_view config_source_path;
  std::string_view config_json;  // the text of config/app.json
};

extern const BuildSettings BUILD_SETTINGS;

}  // namespace nuvel::config
