#include "traffic_lights/traffic_lights.hpp"

namespace nuvel::traffic_lights {

std::atomic<bool>& ON() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace nuvel::traffic_lights
