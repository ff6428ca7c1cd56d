#pragma once
// Whether the internet looks reachable, by the reachability flag rule: the platform's network
// monitor is mapped onto the flags, and the rule decides. Any failure counts as reachable.
#include <cstdint>
#include <optional>

namespace nuvel::reachability {

inline constexpr std::uint32_t REACHABLE = 1u << 1;
inline constexpr std::uint32_t CONNECTION_REQUIRED = 1u << 2;
inline constexpr std::uint32_t CONNECTION_ON_TRAFFIC = 1u << 3;
inline constexpr std::uint32_t INTERVENTION_REQUIRED = 1u << 4;
inline constexpr std::uint32_t CONNECTION_ON_DEMAND = 1u << 5;

bool reachable_from_flags(std::uint32_t flags);

// What a network monitor reports: no route at all, a route that does not reach the internet
// (local), one that seems to reach it only partly (limited), one held by a captive portal, or full.
enum class Connectivity { Local, Limited, Portal, Full };

// No network: no flags. Local: not reachable. Portal: reachable only after the user signs in to the
// portal (connection and intervention required). Limited and full: a default route exists, which is
// what the rule asks about.
std::uint32_t flags_of(bool network_available, Connectivity connectivity);

// The platform's monitor; the shell registers one as a managed state. Nothing when it cannot answer.
class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual std::optional<std::uint32_t> flags() = 0;
};

}  // namespace nuvel::reachability
