// The page's side of the save-on-quit handshake. None of these can fail: a step that does not fit
// the phase changes nothing and still answers null.
#include "commands/table.hpp"
#include "quit/quit.hpp"

namespace nuvel::quit {

NUVEL_COMMAND(quit_page_ready) {
  page_ready();
  return commands::Answer::null();
}

NUVEL_COMMAND(quit_saved) {
  run(Input::Saved, in.app());
  return commands::Answer::null();
}

NUVEL_COMMAND(quit_save_failed) {
  run(Input::SaveFailed, in.app());
  return commands::Answer::null();
}

NUVEL_COMMAND(quit_anyway) {
  run(Input::Anyway, in.app());
  return commands::Answer::null();
}

NUVEL_COMMAND(quit_update_begin) {
  run(Input::UpdateBegin, in.app());
  return commands::Answer::null();
}

NUVEL_COMMAND(quit_update_failed) {
  run(Input::UpdateFailed, in.app());
  return commands::Answer::null();
}

}  // namespace nuvel::quit
