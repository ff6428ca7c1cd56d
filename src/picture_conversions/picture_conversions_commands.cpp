/*
 * Offers the conversion journal to callers as commands that each fetch the database, read their
 * arguments, take the lock and make one journal call. Arguments are read first, so a bad call
 * fails without waiting for the lock. The lock lasts until the command returns, which keeps the
 * journal's write and read together.
 */
#include <string>

#include "commands/table.hpp"
#include "pages/ids.hpp"
#include "picture_conversions/picture_conversions.hpp"
#include "store/states.hpp"

namespace nuvel::picture_conversions {
namespace {

using commands::Answer;
using std::string;

// A picture without a row answers null, not an error.
NUVEL_COMMAND(picture_conversion_get) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto old_hash, in.arg<string>("oldHash"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto row, read(*lock, workspace_id, old_hash));
  return row ? Answer::ordered(row->to_json()) : Answer::null();
}

NUVEL_COMMAND(picture_conversion_begin) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto old_hash, in.arg<string>("oldHash"));
  NUVEL_TRY(auto old_rel, in.arg<string>("oldRel"));
  NUVEL_TRY(auto new_rel, in.arg<string>("newRel"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The caller must go on with the `newRel` in the answer, since an earlier row may hold another
  // path than the one passed in.
  NUVEL_TRY(auto row, begin(*lock, workspace_id, old_hash, old_rel, new_rel, pages::now_ms()));
  return Answer::ordered(row.to_json());
}

NUVEL_COMMAND(picture_conversion_stored) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto old_hash, in.arg<string>("oldHash"));
  NUVEL_TRY(auto new_hash, in.arg<string>("newHash"));
  NUVEL_TRY(auto lock, db->db.lock());
  // Null is answered both when the hash was recorded and when the row was already finished.
  NUVEL_CHECK(stored(*lock, workspace_id, old_hash, new_hash));
  return Answer::null();
}

NUVEL_COMMAND(picture_conversion_done) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto old_hash, in.arg<string>("oldHash"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(done(*lock, workspace_id, old_hash, pages::now_ms()));
  return Answer::null();
}

}  // namespace
}  // namespace nuvel::picture_conversions
