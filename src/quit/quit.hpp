#pragma once
// The native half of the save-on-quit handshake: once the page takes part, a quit or a window close
// hides the app and asks the page to save, and the process ends only when the page reports back.
//
// The machine is a pure step `(Quit, Input) -> (Quit, Effects)`; `QUIT` holds the process's one
// record. Every step takes QUIT's mutex only to compute the transition and applies the effects after
// releasing it. A poisoned mutex is used as it is: quitting must keep working after a fault.
#include <optional>
#include <string_view>

#include "commands/app_handle.hpp"
#include "core/guarded.hpp"

namespace nuvel::quit {

enum class Reason { Quit, Close, Update };
// "quit", "close", "update": the payload of "quit:save".
const char* reason_text(Reason reason);

enum class PhaseKind { Idle, Saving, SaveFailed, Done };

struct Phase {
  PhaseKind kind = PhaseKind::Idle;
  bool reply_owed = false;  // Saving only: a termination request waits for its answer
  bool operator==(const Phase&) const = default;
};

struct Quit {
  bool ready = false;  // set by quit_page_ready, never cleared
  Phase phase;
  Reason reason = Reason::Quit;
  bool operator==(const Quit&) const = default;
};

enum class Input {
  TerminationRequest,  // Quit in the menu (Ctrl+Q), SIGTERM/SIGINT, the session ending
  CloseRequest,        // the main window's close button or Close Window
  UpdateBegin,
  Saved,
  SaveFailed,
  Anyway,
  UpdateFailed,
  Reactivated,  // the app activated again: a second launch, or files opened with it
};

enum class TerminateAnswer { Now, Later };
enum class Reply { None, No, Yes };

// What one transition asks for; applied in the order of the fields.
struct Effects {
  bool hide = false;
  std::optional<Reason> save;  // emit "quit:save" with this reason
  Reply reply = Reply::None;   // answer a termination request that was told Later
  bool show = false;
  bool cancelled = false;  // emit "quit:cancelled"
  bool exit = false;       // exit with status 0
  // Only for the request inputs: how the request itself is answered.
  TerminateAnswer terminate = TerminateAnswer::Now;
  bool prevent_close = false;
  bool operator==(const Effects&) const = default;
};

// The transition table. Pure: no locking, no side effects.
Effects step(Quit& state, Input input);

// The shell's half of the effects. The shell implements it and registers it as a managed state
// (`states().manage<quit::Shell>(...)`). Each call may come from inside a signal handler or a
// command, so implementations post their GTK work to the main loop instead of doing it inline.
class Shell {
 public:
  virtual ~Shell() = default;
  // Hides the main window (the app keeps running; the window is kept for a later show).
  virtual void hide_app() = 0;
  // Shows the main window again, un-minimised, and focuses it.
  virtual void show_app() = 0;
  // Answers a termination request that was answered Later: true ends the process with status 0,
  // false keeps it running.
  virtual void reply_to_termination(bool terminate) = 0;
};

// Applies effects in their fixed order: hide, "quit:save", reply, show, "quit:cancelled", exit.
// Emits and exits go through the app handle; the rest through the managed Shell, skipped when the
// shell has registered none.
void apply(const Effects& effects, AppHandle& app);

// QUIT: the process-wide record.
Guarded<Quit>& QUIT();

// Locks QUIT, steps it and applies the effects once the lock is released. Answers the effects.
Effects run(Input input, AppHandle& app);

// The shell's hooks (main thread).
// A termination request: Now means end the process at once; Later means wait for
// Shell::reply_to_termination.
TerminateAnswer on_termination_requested(AppHandle& app);
// A close request of the main window: true lets the close go ahead, false prevents it.
bool on_close_requested(AppHandle& app);
// The app was activated again while running.
void on_reactivated(AppHandle& app);

// quit_page_ready: the page listens for "quit:save" and "quit:cancelled" from now on.
void page_ready();

}  // namespace nuvel::quit
