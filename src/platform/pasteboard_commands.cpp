/*
 * Answers the page with the clipboard's text as a JSON string, or null when there is none to give.
 */
#include "commands/table.hpp"
#include "platform/pasteboard.hpp"

namespace nuvel::pasteboard {

NUVEL_COMMAND(clipboard_text) {
  auto text = clipboard_text(in.app());
  return commands::Answer::json(text ? commands::Json(*text) : commands::Json(nullptr));
}

}  // namespace nuvel::pasteboard
