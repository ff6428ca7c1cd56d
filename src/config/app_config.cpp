/*
 * Turns the compiled-in JSON text and build settings into one AppConfig. app() first settles the
 * cloud address and key through cloud_setting(), puts them into a copy of the settings and passes
 * that to build(), so the policy, the derived updater feed and the stored address follow the same
 * choice. origin_of() is the shared test for addresses: its callers take an empty result as "no
 * origin" and drop the policy source, the derived feed or the environment's address.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <stdexcept>

#include "core/log.hpp"

namespace nuvel::config {
namespace {

using Json = nlohmann::ordered_json;

// A source in the policy file may name a build setting; one that is not set drops out.
std::string expand_source(const std::string& source, const BuildSettings& settings) {
  // Empty when the cloud is unset or its address has no http(s) origin; build_policy() then skips
  // the source.
  const std::string cloud = origin_of(settings.cloud_url);
  if (source == "{cloud-origin}") return cloud;
  if (source == "{cloud-socket-origin}") {
    if (cloud.starts_with("https://")) return "wss://" + cloud.substr(8);
    if (cloud.starts_with("http://")) return "ws://" + cloud.substr(7);
    return "";
  }
  if (source == "{web-domain-origin}") {
    return settings.web_domain.empty() ? "" : "https://" + std::string(settings.web_domain);
  }
  // An unknown placeholder throws here, so it cannot end up as literal text in the policy.
  if (source.starts_with("{")) throw std::logic_error("config: unknown policy source " + source);
  return source;
}

// Directives keep the order of the file because Json is ordered_json; a plain nlohmann::json would
// sort them by name.
std::string build_policy(const Json& directives, const BuildSettings& settings) {
  std::string policy;
  for (const auto& [directive, sources] : directives.items()) {
    std::string line = directive;
    bool any = false;
    for (const auto& source : sources) {
      std::string expanded = expand_source(source.get<std::string>(), settings);
      if (expanded.empty()) continue;
      line += ' ' + expanded;
      any = true;
    }
    // A directive whose every source is unset must still deny, not fall back to default-src.
    if (!any) line += " 'none'";
    if (!policy.empty()) policy += "; ";
    policy += line;
  }
  return policy;
}

}  // namespace

std::string origin_of(std::string_view url) {
  std::string_view scheme;
  if (url.starts_with("https://")) {
    scheme = "https://";
  } else if (url.starts_with("http://")) {
    scheme = "http://";
  } else {
    return "";
  }
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // With an '@' the text starts with user information instead of the host, so the address is
  // refused as a whole.
  if (rest.empty() || rest.find('@') != std::string_view::npos) return "";
  std::string origin(scheme);
  for (char c : rest) origin += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return origin;
}

AppConfig build(const BuildSettings& settings) {
  const Json file = Json::parse(settings.config_json);
  const Json& identity = file.at("identity");
  const Json& window = file.at("window");

  AppConfig config;
  config.identifier = settings.identifier;
  config.product_name = identity.at("product_name").get<std::string>();
  config.version = identity.at("version").get<std::string>();
  config.package_name = identity.at("package_name").get<std::string>();
  config.description = identity.at("description").get<std::string>();
  config.authors = identity.at("authors").get<std::string>();
  config.production_identifier = identity.at("production_identifier").get<std::string>();
  const Json& retired = identity.at("retired_identifiers");
  // Checked before indexing, since operator[] past the end of a const JSON array is undefined.
  if (retired.size() != 2) throw std::logic_error("config: there must be exactly two retired identifiers");
  config.retired_identifiers = {retired[0].get<std::string>(), retired[1].get<std::string>()};
  config.config_source_path = settings.config_source_path;

  config.window = WindowConfig{
      .label = window.at("label").get<std::string>(),
      .title = window.at("title").get<std::string>(),
      .width = window.at("width").get<int>(),
      .height = window.at("height").get<int>(),
      .min_width = window.at("min_width").get<int>(),
      .min_height = window.at("min_height").get<int>(),
  };

  config.csp = build_policy(file.at("csp"), settings);

  // Joins area and command into the exact form allows() compares: "is_maximized" under "window"
  // becomes "window.is_maximized".
  for (const auto& [area, commands] : file.at("capabilities").items()) {
    for (const auto& command : commands) config.capabilities.push_back(area + "." + command.get<std::string>());
  }
  for (const auto& pattern : file.at("opener_url_patterns")) {
    config.opener_url_patterns.push_back(pattern.get<std::string>());
  }

  config.cloud_url = settings.cloud_url;
  config.cloud_key = settings.cloud_key;
  config.updater_pubkey = settings.updater_pubkey;
  config.updater_endpoint = settings.updater_endpoint;
  const std::string cloud = origin_of(settings.cloud_url);
  // The feed lives in the cloud's public storage; only ever fetched over HTTPS.
  if (config.updater_endpoint.empty() && cloud.starts_with("https://")) {
    // The origin ends without a slash, so endpoint_path has to begin with one.
    config.updater_endpoint = cloud + file.at("updater").at("endpoint_path").get<std::string>();
  }
  return config;
}

// Null means unset and falls back separately for address and key; an empty string counts as set. A
// refused address or key clears both and fills problem.
CloudSetting cloud_setting(const BuildSettings& settings, const char* env_url, const char* env_key) {
  CloudSetting cloud{std::string(env_url ? std::string_view(env_url) : settings.cloud_url),
                     std::string(env_key ? std::string_view(env_key) : settings.cloud_key), ""};
  // The compiled-in address was checked when the program was built.
  if (!env_url || cloud.url.empty()) return cloud;
  const std::string origin = origin_of(cloud.url);
  const std::string host = origin.starts_with("http://") ? origin.substr(7, origin.find(':', 7) - 7) : "";
  const bool loopback = host == "127.0.0.1" || host == "localhost";
  // Plain http would hand the session to anyone on the path; it is only for a stand-in on this computer.
  const bool usable = origin.starts_with("https://") || (origin.starts_with("http://") && loopback);
  // origin_of() ignores what follows the host, so quotes, spaces and the like in the path are
  // caught here, as they are in the key.
  const bool clean = cloud.url.find_first_of(" \t\r\n\"'\\<>") == std::string::npos &&
                     cloud.key.find_first_of(" \t\r\n\"'\\<>") == std::string::npos;
  if (!usable || !clean) {
    cloud.problem = "the cloud address \"" + cloud.url +
                    "\" is not an https address (or http to 127.0.0.1 or localhost); the cloud is off";
    cloud.url.clear();
    cloud.key.clear();
  }
  return cloud;
}

const AppConfig& app() {
  // A function-local static is initialized once even when threads race to the first call; if
  // build() throws, the next call tries again.
  static const AppConfig config = [] {
    static const CloudSetting cloud =
        cloud_setting(BUILD_SETTINGS, std::getenv("NUVEL_CLOUD_URL"), std::getenv("NUVEL_CLOUD_KEY"));
    if (!cloud.problem.empty()) log::line("[nuvel] " + cloud.problem);
    BuildSettings settings = BUILD_SETTINGS;
    // BuildSettings holds views, so cloud must stay alive until build() has copied the text into
    // the strings of AppConfig.
    settings.cloud_url = cloud.url;
    settings.cloud_key = cloud.key;
    return build(settings);
  }();
  return config;
}

bool allows(const AppConfig& config, std::string_view capability) {
  return std::find(config.capabilities.begin(), config.capabilities.end(), capability) != config.capabilities.end();
}

}  // namespace nuvel::config
