#include "commands/plugins.hpp"

#include <gtest/gtest.h>


#include "commands/plugin_test_host.hpp"
#include "config/app_config.hpp"
#include "updater/updater.hpp"

namespace nuvel::commands {
namespace {

using testing::call_plugin;

TEST(Plugins, TheUpdaterCommandsAreRegisteredAndAllowed) {
  for (const char* name : {"updater.check", "updater.download", "updater.install", "updater.download_and_install"}) {
    EXPECT_NE(find_plugin_command(name), nullptr) << name;
    EXPECT_TRUE(config::allows(config::app(), name)) << name;
  }
  // Exact names only.
  EXPECT_EQ(find_plugin_command("updater.Check"), nullptr);
  EXPECT_EQ(find_plugin_command("updater.check "), nullptr);
  EXPECT_EQ(find_plugin_command("check"), nullptr);
}

TEST(Plugins, RefusesNamesOutsideTheAllowListOrNotBuilt) {
  TestApp app;
  struct Row {
    const char* name;
    const char* error;
  };
  const Row rows[] = {
      {"updater.uninstall", "plugin command updater.uninstall is not allowed"},
      {"meta_get", "plugin command meta_get is not allowed"},  // the command table is not reachable here
      {"", "plugin command  is not allowed"},
      {"tray.new", "tray.new is not built yet"},  // allowed, but no plugin of ours has it
  };
  for (const auto& row : rows) {
    auto a = call_plugin(app, row.name);
    EXPECT_FALSE(a.ran) << row.name;
    EXPECT_EQ(a.answers, 1) << row.name;
    EXPECT_TRUE(a.answer.is_error());
    EXPECT_EQ(a.answer.text, row.error);
  }
}

TEST(Plugins, RegisteredCommandsRunOnTheAsyncRuntimeAndAnswerOnce) {
  TestApp app;
  app.states().manage(std::make_shared<updater::Updater>(updater::Options{}));  // updates off
  auto a = call_plugin(app, "updater.check");
  EXPECT_TRUE(a.ran);
  EXPECT_EQ(a.answers, 1);
  // A build without a feed says so rather than answering "nothing newer".
  EXPECT_TRUE(a.answer.is_error());
  EXPECT_EQ(a.answer.text, "updates are not set up: this build has no update feed");
}

}  // namespace
}  // namespace nuvel::commands
