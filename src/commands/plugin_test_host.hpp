#pragma once
// Tests only: routes a call through dispatch_plugin like the shell does and waits for its answer.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "commands/plugins.hpp"
#include "commands/test_host.hpp"

namespace nuvel::commands::testing {

struct PluginAnswer {
  bool ran = false;  // what dispatch_plugin returned
  int answers = 0;
  Answer answer;
  Json json() const { return Json::parse(answer.text); }
};

inline PluginAnswer call_plugin(TestApp& app, std::string name, Json args = Json::object()) {
  struct Waiter : Responder {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;  // guarded by mutex
    Answer first;   // guarded by mutex
    void respond(Answer a) override {
      std::lock_guard lock(mutex);
      if (count++ == 0) first = std::move(a);
      done.notify_all();
    }
  };
  auto waiter = std::make_shared<Waiter>();
  Call c;
  c.name = std::move(name);
  c.payload = std::move(args);
  c.responder = waiter;
  c.app = &app;
  PluginAnswer out;
  out.ran = dispatch_plugin(std::move(c));
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait_for(lock, std::chrono::seconds(30), [&] { return waiter->count > 0; });
  out.answers = waiter->count;
  out.answer = waiter->first;
  return out;
}

}  // namespace nuvel::commands::testing
