/*
 * Keeps the wish and its hook in function-local statics, each built on first use.
 */
#include "traffic_lights/traffic_lights.hpp"

namespace nuvel::traffic_lights {

std::atomic<bool>& ON() {
  static std::atomic<bool> on{false};
  return on;
}

std::function<void(bool)>& ON_WISH() {
  static std::function<void(bool)> hook;
  return hook;
}

}  // namespace nuvel::traffic_lights
