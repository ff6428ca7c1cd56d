/*
 * The tests follow one question, whether the network counts as reachable, through three layers.
 * They give the rule literal flag words, then words that flags_of builds from a monitor's state,
 * and last they call the network_reachable command with a FixedMonitor as managed state.
 */
#include "platform/reachability.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/test_host.hpp"

namespace nuvel::reachability {
namespace {

TEST(Reachability, FlagRule) {
  const struct {
    std::uint32_t flags;
    bool want;
  } cases[] = {
      {0, false},
      {CONNECTION_REQUIRED, false},
      {REACHABLE, true},
      {REACHABLE | INTERVENTION_REQUIRED, true},
      {REACHABLE | CONNECTION_REQUIRED, false},
      {REACHABLE | CONNECTION_REQUIRED | CONNECTION_ON_TRAFFIC, true},  // dial-up started by traffic
      {REACHABLE | CONNECTION_REQUIRED | CONNECTION_ON_DEMAND, true},
      {REACHABLE | CONNECTION_REQUIRED | CONNECTION_ON_TRAFFIC | INTERVENTION_REQUIRED, false},
      {REACHABLE | CONNECTION_REQUIRED | CONNECTION_ON_DEMAND | INTERVENTION_REQUIRED, false},
  };
  // The flag word is printed on a mismatch because the loop would otherwise not tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(reachable_from_flags(c.flags), c.want) << c.flags;
}

TEST(Reachability, MonitorStatesThroughTheRule) {
  // Full connectivity does not outweigh a false first argument.
  EXPECT_FALSE(reachable_from_flags(flags_of(false, Connectivity::Full)));
  EXPECT_FALSE(reachable_from_flags(flags_of(true, Connectivity::Local)));
  EXPECT_FALSE(reachable_from_flags(flags_of(true, Connectivity::Portal)));
  EXPECT_TRUE(reachable_from_flags(flags_of(true, Connectivity::Limited)));
  EXPECT_TRUE(reachable_from_flags(flags_of(true, Connectivity::Full)));
}

// Answers what it was built with, which lets a test tell std::nullopt (no answer) from 0 (an
// answer with no flag set).
class FixedMonitor : public Monitor {
 public:
  explicit FixedMonitor(std::optional<std::uint32_t> f) : f_(f) {}
  std::optional<std::uint32_t> flags() override { return f_; }

 private:
  std::optional<std::uint32_t> f_;
};

TEST(Reachability, CommandCountsFailuresAsReachable) {
  commands::TestApp app;
  EXPECT_EQ(commands::call(app, "network_reachable").answer.text, "true");  // no monitor
  app.states().manage<Monitor>(std::make_shared<FixedMonitor>(std::nullopt));
  EXPECT_EQ(commands::call(app, "network_reachable").answer.text, "true");
  // A word of 0 is a real answer, so the rule decides and gives false.
  app.states().manage<Monitor>(std::make_shared<FixedMonitor>(0));
  EXPECT_EQ(commands::call(app, "network_reachable").answer.text, "false");
}

}  // namespace
}  // namespace nuvel::reachability
