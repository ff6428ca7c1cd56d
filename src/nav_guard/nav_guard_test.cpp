/*
 * Runs the guard over a table of addresses, then checks the scheme text that a refusal would log.
 */
#include "nav_guard/nav_guard.hpp"

#include <gtest/gtest.h>

namespace nuvel::nav_guard {
namespace {

TEST(NavGuard, OnlyTheAppOriginPasses) {
  // The refused rows include the right host under the wrong scheme, the right name as the start of
  // a longer host, and the alias standing only in the path of a foreign host.
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"nuvel://localhost/", true},
      {"nuvel://localhost/index.html?x=1#frag", true},
      {"nuvel://localhost:8080/deep/path", true},
      {"https://nuvel.localhost/", true},
      {"http://nuvel.localhost/a?b#c", true},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"nuvel://elsewhere/", false},
      {"nuvel://localhost.evil.com/", false},
      {"https://nuvel.localhost.evil.com/", false},
      {"https://user@evil.com/nuvel.localhost", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"natt://localhost/%2Fa.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.url), c.allowed) << c.url;
}

TEST(NavGuard, RefusalLogsOnlyTheScheme) {
  // The path and query of this address must not survive into the logged text.
  EXPECT_EQ(scheme_of("https://example.com/secret?q=1"), "https");
  EXPECT_EQ(scheme_of("about:blank"), "about");
  EXPECT_EQ(scheme_of("data:text/html,x"), "data");
  EXPECT_EQ(scheme_of("file:///x"), "file");
}

}  // namespace
}  // namespace nuvel::nav_guard
