#pragma once
// Tests only: commands called through the dispatcher on a store opened the way the app opens it,
// for a development build: an in-memory keychain, the instance lock and a fresh data folder.
// Construct with `open = false` to adjust `env` first, then call `open_store()`.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/test_host.hpp"
#include "store/open_store.hpp"
#include "store/test_support.hpp"

namespace nuvel::commands::testing {

struct OpenedApp {
  TestApp app;
  std::shared_ptr<store::MemoryKeychain> keychain = std::make_shared<store::MemoryKeychain>();
  store::InstanceLock lock;
  std::filesystem::path share = *store::make_test_dir();
  std::filesystem::path data = share / "app.nuvel.desk.dev" / "instances" / "default";
  std::shared_ptr<store::StoreEnv> env = std::make_shared<store::StoreEnv>();

  explicit OpenedApp(bool open = true) {
    env->app_identifier = "app.nuvel.desk.dev";
    env->ids = {"app.nuvel.desk", "app.nuvel.mac", "app.nuvel.mac.dev"};
    env->app_data_dir = [app = share / "app.nuvel.desk.dev"]() -> Result<std::filesystem::path> { return app; };
    env->env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    env->key_stores = keychain->factory();
    env->instance_lock = &lock;
    app.states().manage(env);
    if (open) open_store();
  }
  OpenedApp(const OpenedApp&) = delete;
  OpenedApp& operator=(const OpenedApp&) = delete;

  void open_store() { store::setup_store(app.states(), *env); }

  // The answer's text as the page receives it.
  std::string call(const std::string& name, Json args = Json::object()) {
    return commands::call(app, name, std::move(args)).answer.text;
  }
  // Runs SQL on the open store, failing the test on error.
  void exec(const std::string& text) {
    auto db = app.states().get<store::YDocDb>();
    auto conn = db->db.lock();
    auto done = (*conn)->exec(text);
    ASSERT_TRUE(done.ok()) << done.error_text();
  }
  // The first column of the first row, or "<none>".
  std::string one(const std::string& query) {
    auto db = app.states().get<store::YDocDb>();
    auto conn = db->db.lock();
    auto st = (*conn)->prepare(query);
    if (!st || !*st->step()) return "<none>";
    return st->text(0);
  }
};

}  // namespace nuvel::commands::testing
