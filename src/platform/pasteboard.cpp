/*
 * Lets at most one read of the clipboard's text follow an arming: arm stores a time in the guarded
 * slot, and take empties that slot before it checks the age, so a late read spends the arming too.
 */
#include "platform/pasteboard.hpp"

#include <memory>
#include <utility>

namespace nuvel::pasteboard {

void Arming::arm(Clock::time_point now) {
  auto lock = slot.lock();
  if (lock) **lock = now;
}

bool Arming::take(Clock::time_point now) {
  std::optional<Clock::time_point> armed;
  {
    auto lock = slot.lock();
    if (!lock) return false;
    armed = std::exchange(**lock, std::nullopt);
  }
  if (!armed) return false;
  // An arming 5 s ahead of now counts as zero elapsed, not negative.
  auto elapsed = now > *armed ? now - *armed : Clock::duration::zero();
  return elapsed <= ARMING_WINDOW;
}

Arming& ARMED() {
  static Arming armed;
  return armed;
}

bool arms(const KeyPress& key) {
  if (!key.shift || !key.control || key.super) return false;
  return key.hardware_keycode == V_KEYCODE || key.character == U'v' || key.character == U'V';
}

std::optional<std::string> clipboard_text(AppHandle& app, Clock::time_point now) {
  if (!ARMED().take(now)) return std::nullopt;
  auto clipboard = app.states().get<Clipboard>();
  if (!clipboard) return std::nullopt;
  return clipboard->plain_text();
}

}  // namespace nuvel::pasteboard
