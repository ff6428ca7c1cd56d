/*
 * Stores the page's wish first, then hands it to the hook when one is set.
 */
#include "commands/table.hpp"
#include "traffic_lights/traffic_lights.hpp"

namespace nuvel::traffic_lights {

NUVEL_COMMAND(set_traffic_light_shadow) {
  NUVEL_TRY(bool on, in.arg<bool>("on"));
  ON().store(on);
  if (ON_WISH()) ON_WISH()(on);
  return commands::Answer::null();
}

}  // namespace nuvel::traffic_lights
