#pragma once
// What commands may ask of the running application. The GTK shell implements it; tests use a fake.
#include <nlohmann/json.hpp>

#include <string_view>

#include "commands/states.hpp"

namespace nuvel {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The registry of managed states.
  virtual commands::States& states() = 0;
  // Sends an event to every window's page. Safe from any thread; failures are ignored.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the process after the event loop unwinds (main thread only).
  virtual void exit(int status) = 0;
};

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string_view label() const = 0;
};

}  // namespace nuvel
