/*
 * Keeps a count of holds per page id in one process-wide map behind a mutex. The functions here
 * lock the map for their whole body, so a lookup and the change that follows it are one step for
 * other threads.
 */
#include "update_log/holds.hpp"

#include <functional>
#include <limits>
#include <map>
#include <string>

#include "core/guarded.hpp"

namespace nuvel::update_log {

namespace {
// A page is in the map only while its count is at least 1.
using HoldMap = std::map<std::string, std::uint32_t, std::less<>>;

Guarded<HoldMap>& holds() {
  static Guarded<HoldMap> HOLDS;
  return HOLDS;
}
}  // namespace

bool is_held(std::string_view doc_id) {
  auto map = holds().lock_ignoring_poison();
  return map->find(doc_id) != map->end();
}

void add_hold(std::string_view doc_id) {
  auto map = holds().lock_ignoring_poison();
  auto it = map->find(doc_id);
  if (it == map->end()) map->emplace(std::string(doc_id), 1u);
  else if (it->second < std::numeric_limits<std::uint32_t>::max()) ++it->second;  // saturate, never wrap to 0
}

void release_hold(std::string_view doc_id) {
  auto map = holds().lock_ignoring_poison();
  auto it = map->find(doc_id);
  if (it == map->end()) return;
  // A count of 1 drops to 0 and its entry goes, which lets is_held answer from presence alone.
  if (--it->second == 0) map->erase(it);
}

std::uint32_t hold_count(std::string_view doc_id) {
  auto map = holds().lock_ignoring_poison();
  auto it = map->find(doc_id);
  return it == map->end() ? 0 : it->second;
}

}  // namespace nuvel::update_log
