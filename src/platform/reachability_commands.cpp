#include "commands/table.hpp"
#include "platform/reachability.hpp"

namespace nuvel::reachability {

// Never fails: without a monitor, or when it cannot answer, the network counts as reachable.
NUVEL_COMMAND(network_reachable) {
  auto monitor = in.app().states().get<Monitor>();
  auto flags = monitor ? monitor->flags() : std::nullopt;
  return commands::Answer::json(flags ? reachable_from_flags(*flags) : true);
}

}  // namespace nuvel::reachability
