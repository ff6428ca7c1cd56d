/*
 * Sends the wish through the command layer and checks the stored flag after each call.
 */
#include "traffic_lights/traffic_lights.hpp"

#include <gtest/gtest.h>

#include "commands/test_host.hpp"

namespace nuvel::traffic_lights {
namespace {

TEST(TrafficLights, TheWishIsKeptAndAnswered) {
  commands::TestApp app;
  EXPECT_EQ(commands::call(app, "set_traffic_light_shadow", {{"on", true}}).answer.text, "null");
  EXPECT_TRUE(ON().load());
  EXPECT_EQ(commands::call(app, "set_traffic_light_shadow", {{"on", false}}).answer.text, "null");
  EXPECT_FALSE(ON().load());
  // The number 1 is not taken for true: the call fails before the store, so the flag stays false.
  auto bad = commands::call(app, "set_traffic_light_shadow", {{"on", 1}});
  EXPECT_TRUE(bad.answer.is_error());
  EXPECT_FALSE(ON().load());
}

}  // namespace
}  // namespace nuvel::traffic_lights
