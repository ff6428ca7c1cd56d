/*
 * Checks the configuration through app() for values that no cloud setting changes, and through
 * build() or cloud_setting() with chosen inputs where the cloud address or web domain matters.
 * with_cloud() supplies those inputs, so the cloud a build was made with does not alter the
 * results. Identity, window size, policy text and the number of capabilities are pinned, so a
 * change to them in the configuration file needs a matching change here.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

namespace nuvel::config {
namespace {

// Keeps the real configuration text and replaces only the settings that steer the policy and the
// feed. Both arguments are stored as views and must outlive the result, which the string literals
// passed here do. The updater endpoint is emptied so that build() derives it from the cloud
// address.
BuildSettings with_cloud(std::string_view cloud_url, std::string_view web_domain = "") {
  BuildSettings settings = BUILD_SETTINGS;
  settings.cloud_url = cloud_url;
  settings.web_domain = web_domain;
  settings.updater_endpoint = "";
  return settings;
}

TEST(AppConfig, IdentityAndMainWindow) {
  const AppConfig& c = app();
  EXPECT_EQ(c.product_name, "Nuvel");
  EXPECT_EQ(c.version, "1.34.0");
  EXPECT_EQ(c.production_identifier, "app.nuvel.desk");
  EXPECT_EQ(c.production_identifier.size(), 14u);
  EXPECT_EQ(c.retired_identifiers[0], "app.nuvel.mac");
  EXPECT_EQ(c.retired_identifiers[1], "app.nuvel.mac.dev");
  EXPECT_EQ(c.config_source_path, "config/app.json");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Nuvel");
  EXPECT_EQ(c.window.width, 1100);
  EXPECT_EQ(c.window.height, 720);
  EXPECT_EQ(c.window.min_width, 768);
  EXPECT_EQ(c.window.min_height, 480);
}

// Compares the whole string, so the order of the directives counts too. The only source of
// media-src is the web domain, which is unset here, hence 'none'.
TEST(AppConfig, PolicyWithoutCloudOrWebDomainDeniesWhatTheyWouldAdmit) {
  EXPECT_EQ(build(with_cloud("")).csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
            "img-src 'self' data: natt:; media-src 'none'; font-src 'self'; worker-src 'self'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'; frame-src 'none'; object-src 'none'");
}

TEST(AppConfig, PolicyAdmitsTheCloudOverHttpsAndWssAndTheWebDomain) {
  // The capitals and the path in the address show that the policy receives the normalized origin,
  // not the raw setting.
  const std::string csp = build(with_cloud("https://Cloud.Example.test/rest/v1", "nuvel.example.test")).csp;
  // The semicolons at both ends pin the complete directive; one more source in it would break the
  // match.
  EXPECT_NE(csp.find("; connect-src 'self' https://cloud.example.test wss://cloud.example.test;"), std::string::npos)
      << csp;
  EXPECT_NE(csp.find("; img-src 'self' data: natt: https://nuvel.example.test;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("; media-src https://nuvel.example.test;"), std::string::npos) << csp;
  // The local cloud stand-in runs over plain HTTP; its socket origin follows.
  EXPECT_NE(build(with_cloud("http://127.0.0.1:54321"))
                .csp.find("connect-src 'self' http://127.0.0.1:54321 ws://127.0.0.1:54321;"),
            std::string::npos);
}

TEST(AppConfig, OriginOfAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://a.example.test", "https://a.example.test"},
      {"https://a.example.test:8443/x?y#z", "https://a.example.test:8443"},
      {"http://127.0.0.1:54321/", "http://127.0.0.1:54321"},
      {"HTTPS://a.example.test", ""},
      {"ftp://a.example.test", ""},
      {"https://", ""},
      {"https://user@a.example.test", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(AppConfig, UpdaterEndpointComesFromTheCloudHostUnlessSet) {
  EXPECT_EQ(build(with_cloud("https://cloud.example.test")).updater_endpoint,
            "https://cloud.example.test/storage/v1/object/public/updates/key2/latest.json");
  // Plain http to loopback is a valid origin and gets into connect-src, yet no feed is derived
  // from it because that needs https.
  EXPECT_EQ(build(with_cloud("http://127.0.0.1:54321")).updater_endpoint, "");
  EXPECT_EQ(build(with_cloud("")).updater_endpoint, "");
  BuildSettings explicit_feed = with_cloud("https://cloud.example.test");
  explicit_feed.updater_endpoint = "https://feed.example.test/latest.json";
  EXPECT_EQ(build(explicit_feed).updater_endpoint, "https://feed.example.test/latest.json");
}

TEST(AppConfig, CapabilitiesAreTheResolvedGrant) {
  const AppConfig& c = app();
  // The count catches a command added to or dropped from the file even when none of the names
  // below is affected.
  EXPECT_EQ(c.capabilities.size(), 101u);
  EXPECT_TRUE(allows(c, "window.is_maximized"));
  EXPECT_TRUE(allows(c, "window.start_dragging"));
  EXPECT_TRUE(allows(c, "opener.open_url"));
  EXPECT_TRUE(allows(c, "updater.download_and_install"));
  EXPECT_FALSE(allows(c, "window.close"));
  EXPECT_FALSE(allows(c, "window.set_size"));
  EXPECT_FALSE(allows(c, "dialog.open"));
  // The trailing space shows that names are compared exactly, without trimming.
  EXPECT_FALSE(allows(c, "window.is_maximized "));
  EXPECT_EQ(c.opener_url_patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(AppConfig, CloudSettingTakesTheEnvironmentFirst) {
  BuildSettings built = with_cloud("https://built.example.test");
  built.cloud_key = "built-key";
  struct Case {
    const char *url, *key;
    std::string want_url, want_key;
    bool problem;
  };
  const Case cases[] = {
      {nullptr, nullptr, "https://built.example.test", "built-key", false},
      {"http://127.0.0.1:40123", "k", "http://127.0.0.1:40123", "k", false},
      {"http://localhost:8000/", "k", "http://localhost:8000/", "k", false},
      {"https://other.example.test", nullptr, "https://other.example.test", "built-key", false},
      {"", nullptr, "", "built-key", false},  // set but empty: the cloud is off
      {"http://cloud.example.test", "k", "", "", true},
      {"http://127.0.0.1.example.test", "k", "", "", true},
      {"ftp://127.0.0.1", "k", "", "", true},
      {"https://x.example.test/\"onload", "k", "", "", true},
      {"https://x.example.test", "k'", "", "", true},
  };
  for (const Case& c : cases) {
    const CloudSetting got = cloud_setting(built, c.url, c.key);
    // Streaming a null char pointer is not allowed, so an unset address is printed as "(unset)".
    EXPECT_EQ(got.url, c.want_url) << (c.url ? c.url : "(unset)");
    EXPECT_EQ(got.key, c.want_key) << (c.url ? c.url : "(unset)");
    EXPECT_EQ(!got.problem.empty(), c.problem) << (c.url ? c.url : "(unset)");
  }
}

}  // namespace
}  // namespace nuvel::config
