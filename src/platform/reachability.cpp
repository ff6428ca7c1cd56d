/*
 * Maps a monitor's answer onto flags, and decides from flags alone whether a connection can come
 * up without the user.
 */
#include "platform/reachability.hpp"

namespace nuvel::reachability {

bool reachable_from_flags(std::uint32_t flags) {
  if (!(flags & REACHABLE)) return false;
  if (!(flags & CONNECTION_REQUIRED)) return true;
  if (!(flags & (CONNECTION_ON_TRAFFIC | CONNECTION_ON_DEMAND))) return false;
  // A portal sets on-demand but also intervention, so it gets past the check above and fails here.
  return !(flags & INTERVENTION_REQUIRED);
}

std::uint32_t flags_of(bool network_available, Connectivity connectivity) {
  if (!network_available) return 0;
  switch (connectivity) {
    case Connectivity::Local:
      return 0;
    case Connectivity::Portal:
      return REACHABLE | CONNECTION_REQUIRED | CONNECTION_ON_DEMAND | INTERVENTION_REQUIRED;
    case Connectivity::Limited:
    case Connectivity::Full:
      return REACHABLE;
  }
  return REACHABLE;
}

}  // namespace nuvel::reachability
