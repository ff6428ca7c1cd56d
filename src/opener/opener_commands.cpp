// Built-in shell plugin commands the page uses besides the updater: the app's version, and opening
// an address in the system's default program (only the configured schemes).
#include <gio/gio.h>

#include <string>

#include "commands/plugins.hpp"
#include "config/app_config.hpp"

namespace nuvel::opener {

namespace {

// "http://*" style patterns: the scheme before ":" must match exactly; everything after is free.
bool url_allowed(const std::string& url) {
  for (const auto& pattern : config::app().opener_url_patterns) {
    auto star = pattern.find('*');
    std::string prefix = pattern.substr(0, star);
    if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

NUVEL_PLUGIN_COMMAND(app, version) { return commands::Answer::json(config::app().version); }

NUVEL_PLUGIN_COMMAND(opener, open_url) {
  NUVEL_TRY(auto url, in.arg<std::string>("url"));
  if (url.find('\0') != std::string::npos || !url_allowed(url))
    return Error{"refused: Nuvel does not open " + std::string(url.substr(0, url.find(':'))) + " addresses"};
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no program opens this address";
    if (err) g_error_free(err);
    return Error{text};
  }
  return commands::Answer::null();
}

}  // namespace nuvel::opener
