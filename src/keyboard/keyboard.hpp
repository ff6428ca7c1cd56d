#pragma once
// The writing direction of the keyboard the user types with, kept for the page and announced with
// "keyboard-direction" whenever it changes. The platform watcher (src/platform/gtk_keyboard.cpp)
// reads the keyboard and calls `refresh` on the main thread.
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "core/guarded.hpp"

namespace nuvel::keyboard {

enum class KeyboardDirection { Rtl, Ltr, Unknown };

// "rtl", "ltr", "unknown".
const char* direction_text(KeyboardDirection direction);

// Managed state, registered holding Unknown. The mutex is held only to compare and store.
struct KeyboardDirectionState {
  Guarded<KeyboardDirection> direction{KeyboardDirection::Unknown};
};

// Classifies an input source by its first language tag ("fa", "ar-SA", "pa-Arab-PK", "az_Cyrl"):
// a script subtag decides when there is one, else the primary language.
KeyboardDirection direction_of_languages(const std::vector<std::string>& tags);

// Stores the direction just read and emits "keyboard-direction" when it changed. Does nothing when
// the state is not managed or its mutex is poisoned. Answers whether it emitted.
bool refresh(KeyboardDirection now, AppHandle& app);

}  // namespace nuvel::keyboard
