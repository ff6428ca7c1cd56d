/*
 * Compares the menu data with a flattened table, then sends events through the handler and looks
 * at two recorders, the test app for the page and a fake host for the rest. The quit and paste
 * states are shared by the whole process, so the event tests reset what they use; otherwise a
 * result could depend on which test ran before.
 */
#include "menu/menu.hpp"

#include <gtest/gtest.h>

#include "commands/test_host.hpp"
#include "platform/pasteboard.hpp"
#include "quit/quit.hpp"

namespace nuvel::menu {
namespace {

// One line per entry: "label | accelerator | action", "---" for a separator.
std::vector<std::string> rows(const Menu& m) {
  // An empty accelerator leaves two spaces between the bars, as in "About Nuvel |  | about", so
  // the expected rows must keep them.
  std::vector<std::string> out;
  for (const auto& e : m.entries)
    out.push_back(e ? e->label + " | " + e->accelerator + " | " + action_name(e->action) : "---");
  return out;
}

TEST(MenuBar, MatchesTheTableWithLinuxShortcuts) {
  auto bar = menu_bar("Nuvel");
  ASSERT_EQ(bar.size(), 4u);
  using V = std::vector<std::string>;
  EXPECT_EQ(bar[0].title, "Nuvel");
  EXPECT_EQ(rows(bar[0]), (V{"About Nuvel |  | about", "---", "Hide Nuvel |  | hide", "---",
                             "Quit Nuvel | <Primary>q | quit"}));
  EXPECT_EQ(bar[1].title, "Edit");
  EXPECT_EQ(rows(bar[1]), (V{"Undo | <Primary>z | undo", "Redo | <Primary><Shift>z | redo", "---",
                             "Cut | <Primary>x | cut", "Copy | <Primary>c | copy", "Paste | <Primary>v | paste",
                             "Paste and Match Style | <Primary><Shift><Alt>v | paste-and-match-style",
                             "Select All | <Primary>a | select-all"}));
  EXPECT_EQ(bar[2].title, "View");
  EXPECT_EQ(rows(bar[2]), (V{"Full Screen | F11 | full-screen"}));
  EXPECT_EQ(bar[3].title, "Window");
  EXPECT_EQ(rows(bar[3]), (V{"Minimize |  | minimize", "Maximize |  | maximize", "---",
                             "Close Window | <Primary>w | close-window"}));
  // Separators count as entries: About is 0, Hide is 2 and Quit is 4, with dividers at 1 and 3.
  // The second name shows that the label follows the argument.
  EXPECT_EQ(menu_bar("Nuvel Jr.")[0].entries[4]->label, "Quit Nuvel Jr.");
}

// Keeps the actions in call order without carrying them out, so a test can see what was passed on
// and what was held back.
class RecordingHost : public Host {
 public:
  void perform(Action a) override { performed.push_back(a); }
  std::vector<Action> performed;
};

// Sees whether the paste window is armed at the moment the page is told.
class ArmCheckingApp : public commands::TestApp {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // Read inside emit, because a look at the slot after the handler returned could not tell
    // whether the arming came before or after the event.
    if (event == "paste-and-match-style") armed_when_told = pasteboard::ARMED().slot.lock_ignoring_poison()->has_value();
    commands::TestApp::emit(event, payload);
  }
  bool armed_when_told = false;
};

TEST(MenuEvents, CustomItemsReachThePageAndTheRestTheHost) {
  *quit::QUIT().lock_ignoring_poison() = quit::Quit{};
  ArmCheckingApp app;
  RecordingHost host;
  on_menu_event(Action::SelectAll, app, host);
  on_menu_event(Action::PasteAndMatchStyle, app, host);
  on_menu_event(Action::Copy, app, host);
  on_menu_event(Action::CloseWindow, app, host);
  // Two events here and two host actions below account for the four calls, so no item went both
  // ways.
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[0].first, "select-all");
  EXPECT_EQ(app.events()[1].first, "paste-and-match-style");
  EXPECT_TRUE(app.armed_when_told);
  EXPECT_EQ(host.performed, (std::vector<Action>{Action::Copy, Action::CloseWindow}));
  *pasteboard::ARMED().slot.lock_ignoring_poison() = std::nullopt;

  on_menu_event(Action::Quit, app, host);  // the page has not said it listens: ends at once
  EXPECT_EQ(app.exit_status, 0);
}

TEST(MenuEvents, QuitWhileThePageListensStartsASave) {
  *quit::QUIT().lock_ignoring_poison() = quit::Quit{};
  // Marks the page as listening, so the quit below has to ask for a save instead of ending the
  // program at once.
  quit::page_ready();
  commands::TestApp app;
  RecordingHost host;
  on_menu_event(Action::Quit, app, host);
  EXPECT_FALSE(app.exit_status);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0], (std::pair<std::string, nlohmann::json>{"quit:save", "quit"}));
  *quit::QUIT().lock_ignoring_poison() = quit::Quit{};
}

}  // namespace
}  // namespace nuvel::menu
