#include "commands/table.hpp"
#include "search_text_sync/search_text_sync.hpp"
#include "store/states.hpp"

namespace nuvel::search_text_sync {

using commands::Answer;

NUVEL_COMMAND(search_text_missing) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace, in.arg<std::string>("workspace"));
  NUVEL_TRY(auto limit, in.arg<std::int64_t>("limit"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto answer, missing(*db, workspace, limit));
  return Answer::ordered(answer.to_json());
}

NUVEL_COMMAND(search_text_apply) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rows, in.arg<std::vector<ServerText>>("rows"));
  // Search text from the cloud is a background write: a page being opened reads first.
  NUVEL_TRY(auto db, store->lock_after_reads());
  NUVEL_TRY(std::uint64_t count, search_text_sync::apply(*db, rows));
  return Answer::json(count);
}

}  // namespace nuvel::search_text_sync
