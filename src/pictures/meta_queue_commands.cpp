/*
 * Offers the metadata queue as three commands that mark, list and clear pages. Each fetches the
 * database state, then takes the lock and calls the queue function of its own name. Arguments are
 * read before the lock is taken.
 */
#include <string>

#include "commands/table.hpp"
#include "pages/ids.hpp"
#include "pictures/meta_queue.hpp"
#include "store/states.hpp"

namespace nuvel::pictures {
namespace {

using commands::Answer;
using std::string;

NUVEL_COMMAND(image_meta_mark) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc_id, in.arg<string>("docId"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The time is read under the lock, so marks are stamped in the order they got it.
  NUVEL_CHECK(image_meta_mark(*lock, doc_id, workspace_id, pages::now_ms()));
  return Answer::null();
}

NUVEL_COMMAND(image_meta_pending) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto rows, image_meta_pending(*lock));
  // Starting from an explicit array makes an empty queue answer [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back({{"docId", r.doc_id}, {"workspaceId", r.workspace_id}});
  return Answer::ordered(out);
}

NUVEL_COMMAND(image_meta_clear) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc_id, in.arg<string>("docId"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(image_meta_clear(*lock, doc_id));
  return Answer::null();
}

}  // namespace
}  // namespace nuvel::pictures
