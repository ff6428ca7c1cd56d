#pragma once
// The application menu bar as data, and the handler of its events. The GTK builder
// (src/platform/gtk_menu.cpp) turns the data into a GMenu with one application action per item.
//
// Left out on Linux, having no equivalent there: Services, Hide Others and Show All.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"

namespace nuvel::menu {

enum class Action {
  About,
  Hide,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  PasteAndMatchStyle,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
  CloseWindow,
};

// The application action's name ("about", ..., "paste-and-match-style", "select-all").
const char* action_name(Action action);

struct Item {
  std::string label;
  std::string accelerator;  // GTK accelerator syntax ("<Primary>a"), empty when none
  Action action;
  bool operator==(const Item&) const = default;
};
using Entry = std::optional<Item>;  // nothing: a separator

struct Menu {
  std::string title;
  std::vector<Entry> entries;
};

// The four menus, left to right: the application menu (titled with the application name), Edit,
// View, Window.
std::vector<Menu> menu_bar(std::string_view app_name);

// The shell performs the items the toolkit or the web view carry out themselves: About, Hide (the
// main window is minimised: a hidden window would have no way back), the editing commands, full
// screen, minimise, maximise and Close Window (a close request, so it goes through the save-on-quit
// handshake).
class Host {
 public:
  virtual ~Host() = default;
  virtual void perform(Action action) = 0;
};

// One menu event, on the main thread. Select All and Paste and Match Style reach the page as events
// (the paste window is armed before the page is told); Quit is a termination request of the
// save-on-quit handshake; every other item goes to the host.
void on_menu_event(Action action, AppHandle& app, Host& host);

}  // namespace nuvel::menu
