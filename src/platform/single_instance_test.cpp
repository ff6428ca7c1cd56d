/*
 * Calls the release command first without a guard and then with a counting one, expecting the same
 * null answer both times.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/test_host.hpp"

namespace nuvel::single_instance {
namespace {

class CountingGuard : public Guard {
 public:
  void release() override { ++released; }
  int released = 0;
};

TEST(SingleInstance, ReleasesTheGuardOnlyWhereThereIsOne) {
  commands::TestApp app;
  EXPECT_EQ(commands::call(app, "release_single_instance_lock").answer.text, "null");  // a test build
  // The test keeps its own pointer to read the count after the command has run.
  auto guard = std::make_shared<CountingGuard>();
  app.states().manage<Guard>(guard);
  EXPECT_EQ(commands::call(app, "release_single_instance_lock").answer.text, "null");
  EXPECT_EQ(guard->released, 1);
}

}  // namespace
}  // namespace nuvel::single_instance
