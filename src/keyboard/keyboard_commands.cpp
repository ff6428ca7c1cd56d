/*
 * Answers the stored direction as text; a poisoned lock reads as "unknown", whereas a state that
 * was not registered is an error.
 */
#include "commands/table.hpp"
#include "keyboard/keyboard.hpp"

namespace nuvel::keyboard {

NUVEL_COMMAND(keyboard_direction) {
  NUVEL_TRY(auto state, in.state<KeyboardDirectionState>("state"));
  auto lock = state->direction.lock();
  return commands::Answer::json(direction_text(lock ? **lock : KeyboardDirection::Unknown));
}

}  // namespace nuvel::keyboard
