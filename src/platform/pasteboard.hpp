#pragma once
// Paste and match style: the page may read the clipboard's plain text only right after the user
// asked for it, by its key (Ctrl+Shift+V, Alt optional) or its menu item. Either records the moment
// ("arming"); `clipboard_text` hands out the text within 2 seconds of it, one read per arming.
#include <chrono>
#include <optional>
#include <string>

#include "commands/app_handle.hpp"
#include "core/guarded.hpp"

namespace nuvel::pasteboard {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::duration ARMING_WINDOW = std::chrono::seconds(2);  // both ends included

class Arming {
 public:
  // Records `now`; when poisoned, records nothing.
  void arm(Clock::time_point now);
  // Takes the arming out (every call consumes it) and answers whether it was at most ARMING_WINDOW
  // before `now`; an arming in the future counts as just now. Poisoned: false, arming left in place.
  bool take(Clock::time_point now);

  Guarded<std::optional<Clock::time_point>> slot;  // none at start
};

// ARMED: the process's arming.
Arming& ARMED();
inline void arm() { ARMED().arm(Clock::now()); }

// One key press as the window saw it.
struct KeyPress {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  char32_t character = 0;         // the key's character without modifiers, 0 when none
  unsigned hardware_keycode = 0;  // evdev code + 8, as X11 and Wayland report it
};
// The V key of a US layout, whatever the active layout puts there.
inline constexpr unsigned V_KEYCODE = 55;

// Ctrl+Shift+V and Ctrl+Shift+Alt+V arm, by the key in the V position or by the key that gives v;
// Super+Ctrl+Shift+V and Ctrl+V do not.
bool arms(const KeyPress& key);

// The clipboard's plain text. The shell registers an implementation as a managed state
// (src/platform/gtk_clipboard.hpp is the GTK one).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> plain_text() = 0;
};

// The clipboard_text command: the text when ARMED within the window, else nothing.
std::optional<std::string> clipboard_text(AppHandle& app, Clock::time_point now = Clock::now());

}  // namespace nuvel::pasteboard
