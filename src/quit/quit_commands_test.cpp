#include <gtest/gtest.h>

#include "commands/test_host.hpp"
#include "quit/quit.hpp"

namespace nuvel::quit {
namespace {

using commands::call;

TEST(QuitCommands, PageDrivenHandshakeThroughTheCommandChannel) {
  *QUIT().lock_ignoring_poison() = Quit{};
  commands::TestApp app;
  EXPECT_EQ(call(app, "quit_saved").answer.text, "null");  // out of phase: no change
  EXPECT_EQ(call(app, "quit_page_ready").answer.text, "null");
  EXPECT_FALSE(on_close_requested(app));
  EXPECT_EQ(call(app, "quit_save_failed").answer.text, "null");
  EXPECT_FALSE(app.exit_status);
  EXPECT_EQ(call(app, "quit_anyway").answer.text, "null");
  EXPECT_EQ(app.exit_status, 0);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].first, "quit:save");
  EXPECT_EQ(app.events()[0].second, "close");

  // After an update's save the machine stays Done until the install fails.
  *QUIT().lock_ignoring_poison() = Quit{};
  call(app, "quit_update_begin");
  call(app, "quit_saved");
  EXPECT_EQ(QUIT().lock_ignoring_poison()->phase.kind, PhaseKind::Done);
  call(app, "quit_update_failed");
  EXPECT_EQ(QUIT().lock_ignoring_poison()->phase.kind, PhaseKind::Idle);
  EXPECT_EQ(app.events().size(), 1u);  // an update never sends "quit:save"
  *QUIT().lock_ignoring_poison() = Quit{};
}

}  // namespace
}  // namespace nuvel::quit
