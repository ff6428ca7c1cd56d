#pragma once
// Page holds: a process-wide count of holds per page id (`HOLDS`). A held page is open in an
// editor, so its content must never be cleared from this machine while the hold lasts.
//
// Lock order: the store lock (`YDocDb`) first, then the hold map's own mutex. Every function here
// is called only while the caller holds the store lock, which is what makes "read, then hold" and
// "ask, then evict" atomic; never take the store lock while holding the map.
// A poisoned map is used anyway: each change to it is a single step.
#include <cstdint>
#include <string_view>

namespace nuvel::update_log {

// True while the page has at least one hold.
bool is_held(std::string_view doc_id);

// Adds one hold (callers check first that the page has content).
void add_hold(std::string_view doc_id);
// Gives back one hold; the page is forgotten at zero. A page without holds is left alone.
void release_hold(std::string_view doc_id);
// The page's count, 0 when absent.
std::uint32_t hold_count(std::string_view doc_id);

}  // namespace nuvel::update_log
