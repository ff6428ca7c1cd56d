#include "commands/table.hpp"
#include "files/pending_open_files.hpp"

namespace nuvel::files {

NUVEL_COMMAND(take_pending_open_files) {
  NUVEL_TRY(auto pending, in.state<PendingOpenFiles>("pending"));
  std::vector<std::vector<std::string>> out;
  // A poisoned queue answers nothing and stays as it is; the page simply has nothing to import.
  if (auto batches = pending->batches.lock()) out.swap(**batches);
  return commands::Answer::json(out);
}

}  // namespace nuvel::files
