/*
 * Decides what a quit, a window close or an update does while the page still has to save, and
 * carries the decision out. An input goes through run, which steps the shared record under its
 * lock and then hands the resulting effects to apply. The request hooks turn those effects into
 * the direct answer for their caller. Until page_ready has been called, quit and close requests go
 * straight through, because nobody would answer "quit:save".
 */
#include "quit/quit.hpp"

#include <memory>

namespace nuvel::quit {

const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::Quit:
      return "quit";
    case Reason::Close:
      return "close";
    case Reason::Update:
      return "update";
  }
  return "quit";
}

namespace {

// Replaces the whole phase and the reason, so a retry after a failed save forgets the earlier
// reason: a failed close followed by a quit saves as "quit".
Effects start_save(Quit& s, Reason reason, bool reply_owed) {
  s.phase = {PhaseKind::Saving, reply_owed};
  s.reason = reason;
  Effects e;
  e.hide = true;
  if (reason != Reason::Update) e.save = reason;  // the page starts an update's save itself
  return e;
}

Effects termination_request(Quit& s) {
  Effects e;  // answered Now unless a save holds it
  if (!s.ready) return e;
  switch (s.phase.kind) {
    case PhaseKind::Idle:
    case PhaseKind::SaveFailed:
      e = start_save(s, Reason::Quit, true);
      break;
    case PhaseKind::Saving:
      // The running save keeps its reason, so a close that became a quit ends with the reply.
      s.phase.reply_owed = true;
      break;
    case PhaseKind::Done:
      // The effects are still the defaults, so the answer is Now: the save is over and nothing is
      // left to wait for.
      return e;
  }
  e.terminate = TerminateAnswer::Later;
  return e;
}

Effects close_request(Quit& s) {
  Effects e;
  if (!s.ready) return e;
  switch (s.phase.kind) {
    case PhaseKind::Idle:
    case PhaseKind::SaveFailed:
      e = start_save(s, Reason::Close, false);
      break;
    case PhaseKind::Saving:
      // No second save starts; the window is only kept open until the running one ends.
      break;
    case PhaseKind::Done:
      return e;
  }
  e.prevent_close = true;
  return e;
}

Effects saved(Quit& s) {
  Effects e;
  // Read before the phase is overwritten below, which clears reply_owed.
  const bool owed = s.phase.kind == PhaseKind::Saving && s.phase.reply_owed;
  // SaveFailed is accepted too, so a save that succeeds after an earlier failure still ends the
  // process.
  if (s.phase.kind != PhaseKind::Saving && s.phase.kind != PhaseKind::SaveFailed) return e;
  s.phase = {PhaseKind::Done, false};
  if (s.reason == Reason::Update) return e;  // the installer relaunches the app
  // A waiting termination request ends the process through its reply, so exit is set only when
  // none is owed.
  if (owed) e.reply = Reply::Yes;
  else e.exit = true;
  return e;
}

}  // namespace

Effects step(Quit& s, Input input) {
  Effects e;
  switch (input) {
    case Input::TerminationRequest:
      return termination_request(s);
    case Input::CloseRequest:
      return close_request(s);
    case Input::UpdateBegin:
      // Does not look at `ready`: the update install saves whether or not the page said it listens.
      if (s.phase.kind == PhaseKind::Idle || s.phase.kind == PhaseKind::SaveFailed)
        e = start_save(s, Reason::Update, false);
      return e;
    case Input::Saved:
      return saved(s);
    case Input::SaveFailed:
      if (s.phase.kind != PhaseKind::Saving) return e;
      e.show = true;
      if (s.phase.reply_owed) e.reply = Reply::No;
      s.phase = {PhaseKind::SaveFailed, false};
      return e;
    case Input::Anyway:
      if (s.phase.kind != PhaseKind::SaveFailed) return e;
      s.phase = {PhaseKind::Done, false};
      // As after a successful save, an update moves to Done without exiting.
      e.exit = s.reason != Reason::Update;
      return e;
    case Input::UpdateFailed:
      if (s.phase.kind == PhaseKind::Idle) return e;
      if (s.phase.kind == PhaseKind::Saving && s.phase.reply_owed) e.reply = Reply::No;
      s.phase = {PhaseKind::Idle, false};
      e.show = true;
      return e;
    case Input::Reactivated:
      if (s.phase.kind != PhaseKind::Saving) return e;
      if (s.phase.reply_owed) e.reply = Reply::No;
      s.phase = {PhaseKind::Idle, false};
      e.show = true;
      e.cancelled = true;
      return e;
  }
  return e;
}

void apply(const Effects& e, AppHandle& app) {
  // Holding the shared_ptr keeps the shell alive through all the calls below.
  std::shared_ptr<Shell> shell = app.states().get<Shell>();
  if (e.hide && shell) shell->hide_app();
  if (e.save) app.emit("quit:save", reason_text(*e.save));
  if (e.reply != Reply::None && shell) shell->reply_to_termination(e.reply == Reply::Yes);
  if (e.show && shell) shell->show_app();
  if (e.cancelled) app.emit("quit:cancelled", nullptr);
  if (e.exit) app.exit(0);
}

Guarded<Quit>& QUIT() {
  static Guarded<Quit> quit;
  return quit;
}

Effects run(Input input, AppHandle& app) {
  Effects effects;
  {
    // The inner block ends the lock before apply runs, so an effect that leads back into run does
    // not wait for a lock this call still holds.
    auto lock = QUIT().lock_ignoring_poison();
    effects = step(*lock, input);
  }
  apply(effects, app);
  return effects;
}

TerminateAnswer on_termination_requested(AppHandle& app) { return run(Input::TerminationRequest, app).terminate; }

bool on_close_requested(AppHandle& app) { return !run(Input::CloseRequest, app).prevent_close; }

void on_reactivated(AppHandle& app) { run(Input::Reactivated, app); }

void page_ready() {
  auto lock = QUIT().lock_ignoring_poison();
  lock->ready = true;
}

}  // namespace nuvel::quit
