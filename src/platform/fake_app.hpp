#pragma once
// Test double of the application handle: records emitted events and exits in call order.
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

namespace nuvel::testing {

class FakeApp : public AppHandle {
 public:
  commands::States& states() override { return states_; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    log.push_back("emit " + std::string(event) + (payload.is_null() ? "" : " " + payload.dump()));
  }
  void exit(int status) override { log.push_back("exit " + std::to_string(status)); }

  std::vector<std::string> log;  // shared with doubles of the shell's interfaces, to check order

 private:
  commands::States states_;
};

}  // namespace nuvel::testing
