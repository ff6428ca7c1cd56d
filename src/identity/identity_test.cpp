/*
 * Checks the stage decision against the compiled-in configuration, so the identifiers and the
 * refusal text expected here must change together with it.
 */
#include "identity/identity.hpp"

#include <gtest/gtest.h>

namespace nuvel::identity {
namespace {

TEST(Identity, DecidesStageByteForByte) {
  struct Case {
    std::string identifier;
    std::string stage;
    bool refused;
  };
  // The NUL case is built with an explicit length of 14, which keeps one byte after the 13 of the
  // retired identifier; a comparison that stopped at the NUL would take the two for equal.
  const Case cases[] = {
      {"app.nuvel.desk", "release", false},
      {"app.nuvel.desk.dev", "test", false},
      {"app.nuvel.mac", "", true},
      {"app.nuvel.mac.dev", "", true},
      // Near misses are not the identifiers they resemble.
      {"APP.nuvel.desk", "test", false},
      {"app.nuvel.desk ", "test", false},
      {"app.nuvel.mac.dev.x", "test", false},
      {std::string("app.nuvel.mac\0", 14), "test", false},
      {"", "test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const Decision d = decide(c.identifier);
    EXPECT_EQ(d.stage, c.stage);
    EXPECT_EQ(d.refused(), c.refused);
  }
}

TEST(Identity, RefusalLineNamesTheIdentifierTheRealOneAndTheConfigFile) {
  EXPECT_EQ(decide("app.nuvel.mac.dev").refusal,
            "[nuvel] refusing to start: this build carries a retired identifier (app.nuvel.mac.dev). The real "
            "Nuvel is app.nuvel.desk and every other build is Nuvel Jr. — build from config/app.json (NUV-102).");
  EXPECT_EQ(REFUSED_EXIT_STATUS, 1);
}

// An identifier that the configuration also listed as retired would make this very build refuse to
// start.
TEST(Identity, CompiledInIdentifierIsNeverRetired) { EXPECT_FALSE(decide(config::app().identifier).refused()); }

}  // namespace
}  // namespace nuvel::identity
