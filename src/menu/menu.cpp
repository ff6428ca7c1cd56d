/*
 * Describes the menu bar as plain data and routes a chosen item to the page, to the quit handshake
 * or to the host. The Action stored in each item ties the two halves together: it gives the item
 * its name and later selects the branch that handles the event.
 */
#include "menu/menu.hpp"

#include "platform/pasteboard.hpp"
#include "quit/quit.hpp"

namespace nuvel::menu {

const char* action_name(Action action) {
  switch (action) {
    case Action::About: return "about";
    case Action::Hide: return "hide";
    case Action::Quit: return "quit";
    case Action::Undo: return "undo";
    case Action::Redo: return "redo";
    case Action::Cut: return "cut";
    case Action::Copy: return "copy";
    case Action::Paste: return "paste";
    case Action::PasteAndMatchStyle: return "paste-and-match-style";
    case Action::SelectAll: return "select-all";
    case Action::FullScreen: return "full-screen";
    case Action::Minimize: return "minimize";
    case Action::Maximize: return "maximize";
    case Action::CloseWindow: return "close-window";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new action lacks a name.
  return "";
}

std::vector<Menu> menu_bar(std::string_view app_name) {
  const std::string name(app_name);
  // Holds no Item, which is what marks a divider; it is copied into each place that needs one.
  const Entry separator;
  return {
      {name,
       {
           Item{"About " + name, "", Action::About},
           separator,
           Item{"Hide " + name, "", Action::Hide},
           separator,
           Item{"Quit " + name, "<Primary>q", Action::Quit},
       }},
      {"Edit",
       {
           Item{"Undo", "<Primary>z", Action::Undo},
           Item{"Redo", "<Primary><Shift>z", Action::Redo},
           separator,
           Item{"Cut", "<Primary>x", Action::Cut},
           Item{"Copy", "<Primary>c", Action::Copy},
           Item{"Paste", "<Primary>v", Action::Paste},
           Item{"Paste and Match Style", "<Primary><Shift><Alt>v", Action::PasteAndMatchStyle},
           Item{"Select All", "<Primary>a", Action::SelectAll},
       }},
      {"View", {Item{"Full Screen", "F11", Action::FullScreen}}},
      {"Window",
       {
           Item{"Minimize", "", Action::Minimize},
           Item{"Maximize", "", Action::Maximize},
           separator,
           Item{"Close Window", "<Primary>w", Action::CloseWindow},
       }},
  };
}

void on_menu_event(Action action, AppHandle& app, Host& host) {
  switch (action) {
    case Action::SelectAll:
      app.emit("select-all", nullptr);
      return;
    case Action::PasteAndMatchStyle:
      // A page that pastes as soon as it hears the event must find the window armed already; the
      // reverse order would leave a gap.
      pasteboard::arm();
      app.emit("paste-and-match-style", nullptr);
      return;
    case Action::Quit:
      // Only the answer Now ends the program here. With any other answer it keeps running, as when
      // the page listens and is first asked to save.
      if (quit::on_termination_requested(app) == quit::TerminateAnswer::Now) app.exit(0);
      return;
    // An action added later also lands here unless it gets its own case, so the host has to know
    // it.
    default:
      host.perform(action);
  }
}

}  // namespace nuvel::menu
