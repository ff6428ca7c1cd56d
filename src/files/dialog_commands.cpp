/*
 * Answers a request for a file dialog: the kind selects the dialog, the host shows it, and the
 * chosen file comes back as a path. A cancelled dialog answers null and records nothing.
 */
#include "commands/table.hpp"
#include "files/dialogs.hpp"
#include "path_guard/path_guard.hpp"
#include "store/store_errors.hpp"

namespace nuvel::files {

NUVEL_COMMAND(dialog_pick) {
  NUVEL_TRY(auto kind, in.arg<std::string>("kind"));
  NUVEL_TRY(auto file_name, in.arg<std::optional<std::string>>("fileName"));
  auto request = dialog_for(kind, file_name);
  if (!request) return error("no such dialog: " + kind);
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  auto host = in.app().states().get<DialogHost>();
  if (!host) return error("file dialogs are not available");
  NUVEL_TRY(auto picked, host->pick(*request, in.window()));
  if (!picked) return commands::Answer::null();
  std::string path = picked->value;
  if (picked->is_url) {
    auto local = opened_url_to_path(picked->value);
    if (!local) return error("URL is not a valid path");
    path = *local;
  }
  // Recorded under the dialog's kind before the answer, so a path the guard refuses ends in an
  // error and isn't handed out.
  NUVEL_CHECK(guard->record(kind, path));
  return commands::Answer::json(store::lossy_utf8(path));
}

}  // namespace nuvel::files
