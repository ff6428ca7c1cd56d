/*
 * Has the managed Guard, where there is one, release its hold; the answer is null either way.
 */
#include "commands/table.hpp"
#include "platform/single_instance.hpp"

namespace nuvel::single_instance {

NUVEL_COMMAND(release_single_instance_lock) {
  if (auto guard = in.app().states().get<Guard>()) guard->release();
  return commands::Answer::null();
}

}  // namespace nuvel::single_instance
