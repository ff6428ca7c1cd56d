#pragma once
// An in-process host for command tests: no window, a real state registry, captured events, and a
// call() that dispatches like the shell and waits for the single answer.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/call.hpp"

namespace nuvel::commands {

class TestApp : public AppHandle {
 public:
  States& states() override { return states_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int status) override { exit_status = status; }

  std::vector<std::pair<std::string, nlohmann::json>> events() const;
  std::optional<int> exit_status;

 private:
  States states_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;  // guarded by mutex_
};

struct TestAnswer {
  bool handled = false;  // false: the dispatcher did not know the name
  int answers = 0;       // how many times the responder was called
  Answer answer;
  Json json() const { return Json::parse(answer.text); }  // for Json answers
};

TestAnswer call(TestApp& app, std::string name, Json args = Json::object(), Headers headers = {});
TestAnswer call_raw(TestApp& app, std::string name, Bytes body, Headers headers = {});

}  // namespace nuvel::commands
