#include "commands/table.hpp"
#include "files/pending_open_files.hpp"

namespace nuvel::files {

NUVEL_COMMAND(take_pending_open_files) {
  NUVEL_TRY(auto pending, in.state<PendingOpenFiles>("pending"));
  NUVEL_TRY(auto batches, pending->batches.lock());
  std::vector<std::vector<std::string>> out;
  out.swap(*batches);
  return commands::Answer::json(out);
}

}  // namespace nuvel::files
