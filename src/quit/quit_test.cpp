/*
 * Tests the save-on-quit machine on two levels. A table feeds single inputs to the pure step
 * function and compares the whole state and all effects. The QuitRun tests then go through the
 * process-wide record and the hooks, with a fake app and a fake shell that write to one shared
 * log, so that the log shows what was done and in which order. Since the record outlives each
 * test, the fixture resets it before and after.
 */
#include "quit/quit.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/app_handle.hpp"

namespace nuvel::quit {
namespace {

// Records emits and exits, and the shell's calls below, in one log so the order across both shows.
class FakeApp : public AppHandle {
 public:
  commands::States& states() override { return states_; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // A null payload is left out, and dump() writes strings as JSON, so the reason shows with its
    // quotes: emit quit:save "close".
    log.push_back("emit " + std::string(event) + (payload.is_null() ? "" : " " + payload.dump()));
  }
  // Only logged, so the test process goes on and can check what came before the exit.
  void exit(int status) override { log.push_back("exit " + std::to_string(status)); }
  // Declared before states_, so it is destroyed after it; the shell registered there holds a
  // reference to this log.
  std::vector<std::string> log;

 private:
  commands::States states_;
};

// The defaults describe a fresh record apart from the phase, so table rows name only what matters
// to them.
Quit at(bool ready, PhaseKind kind, bool owed = false, Reason reason = Reason::Quit) {
  return Quit{ready, Phase{kind, owed}, reason};
}

// Builds expected effects by chaining: E{}.hide_().save_(Q).later() is a hide, a "quit" save and
// the answer Later, with the rest at their defaults. The underscores keep the setters apart from
// the fields they set. E adds no fields, so nothing is lost when it is copied into the plain
// Effects of a Case.
struct E : Effects {
  E& hide_() { hide = true; return *this; }
  E& save_(Reason r) { save = r; return *this; }
  E& reply_(Reply r) { reply = r; return *this; }
  E& show_() { show = true; return *this; }
  E& cancelled_() { cancelled = true; return *this; }
  E& exit_() { exit = true; return *this; }
  E& later() { terminate = TerminateAnswer::Later; return *this; }
  E& prevent() { prevent_close = true; return *this; }
};

// One transition: the record before, the input, and the full record and effects expected after it.
struct Case {
  const char* name;
  Quit before;
  Input input;
  Quit after;
  Effects effects;
};

// Short names that keep each table row readable. Q, C and U are reasons, and the rest are phases.
constexpr auto Q = Reason::Quit;
constexpr auto C = Reason::Close;
constexpr auto U = Reason::Update;
constexpr auto Idle = PhaseKind::Idle;
constexpr auto Saving = PhaseKind::Saving;
constexpr auto Failed = PhaseKind::SaveFailed;
constexpr auto Done = PhaseKind::Done;

// Rows are grouped by input and then go through the phases. Many start with a reason that differs
// from the one the input would set, which shows whether the reason is replaced or kept: a quit
// from Idle turns C into Q, while a quit during a save leaves C alone.
TEST(QuitStep, EveryTransitionOfTheTable) {
  const Case cases[] = {
      // termination request before the page listens: always Now, nothing changes
      {"term, not ready, idle", at(false, Idle), Input::TerminationRequest, at(false, Idle), E{}},
      {"term, not ready, saving", at(false, Saving, false, U), Input::TerminationRequest, at(false, Saving, false, U), E{}},
      {"term, not ready, failed", at(false, Failed), Input::TerminationRequest, at(false, Failed), E{}},
      {"term, not ready, done", at(false, Done), Input::TerminationRequest, at(false, Done), E{}},
      // termination request while ready
      {"term, idle", at(true, Idle, false, C), Input::TerminationRequest, at(true, Saving, true, Q),
       E{}.hide_().save_(Q).later()},
      {"term, saving keeps reason", at(true, Saving, false, C), Input::TerminationRequest, at(true, Saving, true, C),
       E{}.later()},
      {"term, saving owed", at(true, Saving, true, Q), Input::TerminationRequest, at(true, Saving, true, Q), E{}.later()},
      {"term, failed", at(true, Failed, false, C), Input::TerminationRequest, at(true, Saving, true, Q),
       E{}.hide_().save_(Q).later()},
      {"term, done", at(true, Done, false, U), Input::TerminationRequest, at(true, Done, false, U), E{}},
      // close request
      {"close, not ready, idle", at(false, Idle), Input::CloseRequest, at(false, Idle), E{}},
      {"close, not ready, saving", at(false, Saving, false, U), Input::CloseRequest, at(false, Saving, false, U), E{}},
      {"close, not ready, failed", at(false, Failed), Input::CloseRequest, at(false, Failed), E{}},
      {"close, not ready, done", at(false, Done), Input::CloseRequest, at(false, Done), E{}},
      {"close, idle", at(true, Idle), Input::CloseRequest, at(true, Saving, false, C), E{}.hide_().save_(C).prevent()},
      {"close, saving", at(true, Saving, true, Q), Input::CloseRequest, at(true, Saving, true, Q), E{}.prevent()},
      {"close, failed", at(true, Failed, false, Q), Input::CloseRequest, at(true, Saving, false, C),
       E{}.hide_().save_(C).prevent()},
      {"close, done", at(true, Done), Input::CloseRequest, at(true, Done), E{}},
      // quit_update_begin ignores `ready` and sends no "quit:save"
      {"update, idle, not ready", at(false, Idle), Input::UpdateBegin, at(false, Saving, false, U), E{}.hide_()},
      {"update, idle", at(true, Idle), Input::UpdateBegin, at(true, Saving, false, U), E{}.hide_()},
      {"update, saving", at(true, Saving, true, C), Input::UpdateBegin, at(true, Saving, true, C), E{}},
      {"update, failed", at(true, Failed, false, Q), Input::UpdateBegin, at(true, Saving, false, U), E{}.hide_()},
      {"update, done", at(true, Done, false, Q), Input::UpdateBegin, at(true, Done, false, Q), E{}},
      // quit_saved
      {"saved, idle", at(true, Idle), Input::Saved, at(true, Idle), E{}},
      {"saved, saving owed", at(true, Saving, true, Q), Input::Saved, at(true, Done, false, Q), E{}.reply_(Reply::Yes)},
      {"saved, close became quit", at(true, Saving, true, C), Input::Saved, at(true, Done, false, C),
       E{}.reply_(Reply::Yes)},
      {"saved, saving not owed", at(true, Saving, false, C), Input::Saved, at(true, Done, false, C), E{}.exit_()},
      {"saved, saving update", at(true, Saving, false, U), Input::Saved, at(true, Done, false, U), E{}},
      {"saved, saving update owed", at(true, Saving, true, U), Input::Saved, at(true, Done, false, U), E{}},
      {"saved, failed", at(true, Failed, false, Q), Input::Saved, at(true, Done, false, Q), E{}.exit_()},
      {"saved, failed update", at(true, Failed, false, U), Input::Saved, at(true, Done, false, U), E{}},
      {"saved, done", at(true, Done), Input::Saved, at(true, Done), E{}},
      // quit_save_failed
      {"failed, idle", at(true, Idle), Input::SaveFailed, at(true, Idle), E{}},
      {"failed, saving owed", at(true, Saving, true, Q), Input::SaveFailed, at(true, Failed, false, Q),
       E{}.reply_(Reply::No).show_()},
      {"failed, saving", at(true, Saving, false, C), Input::SaveFailed, at(true, Failed, false, C), E{}.show_()},
      {"failed, failed", at(true, Failed), Input::SaveFailed, at(true, Failed), E{}},
      {"failed, done", at(true, Done), Input::SaveFailed, at(true, Done), E{}},
      // quit_anyway
      {"anyway, idle", at(true, Idle), Input::Anyway, at(true, Idle), E{}},
      {"anyway, saving", at(true, Saving, true, Q), Input::Anyway, at(true, Saving, true, Q), E{}},
      {"anyway, failed", at(true, Failed, false, Q), Input::Anyway, at(true, Done, false, Q), E{}.exit_()},
      {"anyway, failed update", at(true, Failed, false, U), Input::Anyway, at(true, Done, false, U), E{}},
      {"anyway, done", at(true, Done), Input::Anyway, at(true, Done), E{}},
      // quit_update_failed
      {"update failed, idle", at(true, Idle), Input::UpdateFailed, at(true, Idle), E{}},
      {"update failed, saving owed", at(true, Saving, true, U), Input::UpdateFailed, at(true, Idle, false, U),
       E{}.reply_(Reply::No).show_()},
      {"update failed, saving", at(true, Saving, false, U), Input::UpdateFailed, at(true, Idle, false, U), E{}.show_()},
      {"update failed, failed", at(true, Failed, false, U), Input::UpdateFailed, at(true, Idle, false, U), E{}.show_()},
      {"update failed, done", at(true, Done, false, U), Input::UpdateFailed, at(true, Idle, false, U), E{}.show_()},
      // reactivation
      {"reactivated, idle", at(true, Idle), Input::Reactivated, at(true, Idle), E{}},
      {"reactivated, saving owed", at(true, Saving, true, Q), Input::Reactivated, at(true, Idle, false, Q),
       E{}.reply_(Reply::No).show_().cancelled_()},
      {"reactivated, saving", at(true, Saving, false, C), Input::Reactivated, at(true, Idle, false, C),
       E{}.show_().cancelled_()},
      {"reactivated, failed", at(true, Failed), Input::Reactivated, at(true, Failed), E{}},
      {"reactivated, done", at(true, Done), Input::Reactivated, at(true, Done), E{}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure, since each row fails at the same source line.
    SCOPED_TRACE(c.name);
    // step changes its argument, so it works on a copy and leaves the table as it is.
    Quit s = c.before;
    Effects e = step(s, c.input);
    // Both comparisons cover each field, so a transition that also touches something it should
    // leave alone fails as well.
    EXPECT_EQ(s, c.after);
    EXPECT_EQ(e, c.effects);
  }
}

// Records the shell's effects into the app's log so the order across both is visible.
class RecordingShell : public Shell {
 public:
  // Keeps a reference, not a copy, so the calls land in the app's own log; that log has to outlive
  // the shell.
  explicit RecordingShell(std::vector<std::string>& log) : log_(log) {}
  void hide_app() override { log_.push_back("hide"); }
  void show_app() override { log_.push_back("show"); }
  void reply_to_termination(bool terminate) override { log_.push_back(terminate ? "reply yes" : "reply no"); }

 private:
  std::vector<std::string>& log_;
};

class QuitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    *QUIT().lock_ignoring_poison() = Quit{};
    // Registered under the interface type Shell, because apply looks it up by that type.
    app.states().manage<Shell>(std::make_shared<RecordingShell>(app.log));
  }
  // Leaves a fresh record for tests outside this fixture that run later in the same process.
  void TearDown() override { *QUIT().lock_ignoring_poison() = Quit{}; }
  FakeApp app;
};

// Calls apply directly with an invented set of effects. No single step asks for all of these
// together, but setting them at once pins down the complete order.
TEST_F(QuitRun, EffectsAreAppliedInTheirFixedOrder) {
  Effects all;
  all.hide = true;
  all.save = Reason::Close;
  all.reply = Reply::No;
  all.show = true;
  all.cancelled = true;
  all.exit = true;
  apply(all, app);
  // The hide comes before the save request, and the exit comes last because nothing after it could
  // be relied on to run in a real process.
  EXPECT_EQ(app.log, (std::vector<std::string>{"hide", "emit quit:save \"close\"", "reply no", "show",
                                               "emit quit:cancelled", "exit 0"}));
}

TEST_F(QuitRun, QuitBeforeThePageIsReadyEndsAtOnceWithoutEvents) {
  // The fixture's fresh record has ready false, so both requests are let through and the phase
  // stays Idle.
  EXPECT_EQ(on_termination_requested(app), TerminateAnswer::Now);
  EXPECT_TRUE(on_close_requested(app));
  EXPECT_TRUE(app.log.empty());
}

TEST_F(QuitRun, CloseThenSavedExitsOnlyAfterTheSave) {
  page_ready();
  page_ready();  // twice is harmless
  EXPECT_FALSE(on_close_requested(app));
  // Up to here there is no exit: the close was refused and the process waits for the page.
  EXPECT_EQ(app.log, (std::vector<std::string>{"hide", "emit quit:save \"close\""}));
  run(Input::Saved, app);
  // A close owes no reply, so the saved input ends the process through exit.
  EXPECT_EQ(app.log.back(), "exit 0");
  EXPECT_TRUE(on_close_requested(app));  // after Done a close goes ahead
}

// The first request starts the save and the second only finds it running. Both are told Later, and
// one reply settles them, because reply_owed is a flag and not a count.
TEST_F(QuitRun, TwoRequestsDuringOneSaveSendOneSaveAndOneReply) {
  page_ready();
  EXPECT_EQ(on_termination_requested(app), TerminateAnswer::Later);
  EXPECT_EQ(on_termination_requested(app), TerminateAnswer::Later);
  run(Input::Saved, app);
  // No "exit 0" follows: with a reply owed, ending the process is left to the shell's answer.
  EXPECT_EQ(app.log, (std::vector<std::string>{"hide", "emit quit:save \"quit\"", "reply yes"}));
}

TEST_F(QuitRun, ReactivationDuringASaveCancelsIt) {
  page_ready();
  on_termination_requested(app);
  // Drops the hide and the save request, so the check below sees only what the reactivation did.
  app.log.clear();
  on_reactivated(app);
  // The waiting request is refused before the window returns, and the page hears last that its
  // save no longer leads to a quit.
  EXPECT_EQ(app.log, (std::vector<std::string>{"reply no", "show", "emit quit:cancelled"}));
  // Back in Idle, a later quit or close starts a new save from the beginning.
  EXPECT_EQ(QUIT().lock_ignoring_poison()->phase.kind, PhaseKind::Idle);
}

TEST_F(QuitRun, FailedSaveThenQuitAnywayExits) {
  page_ready();
  on_close_requested(app);
  // The failure brings the window back and moves to SaveFailed, the only phase in which Anyway has
  // an effect.
  run(Input::SaveFailed, app);
  run(Input::Anyway, app);
  // There is no reply in the log, because the save began with a close request and not a
  // termination request.
  EXPECT_EQ(app.log, (std::vector<std::string>{"hide", "emit quit:save \"close\"", "show", "exit 0"}));
}

TEST_F(QuitRun, WithoutARegisteredShellEventsAndExitStillHappen) {
  // Undoes the registration made in SetUp, so apply finds no shell and gets a null pointer.
  app.states().unmanage<Shell>();
  page_ready();
  EXPECT_FALSE(on_close_requested(app));
  run(Input::Saved, app);
  // The hide is dropped without an error, while the event and the exit go through the app handle
  // and do not need the shell.
  EXPECT_EQ(app.log, (std::vector<std::string>{"emit quit:save \"close\"", "exit 0"}));
}

}  // namespace
}  // namespace nuvel::quit
