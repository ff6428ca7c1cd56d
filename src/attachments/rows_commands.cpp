// The attachment-row commands: decode, lock the store for the whole command, answer.
#include <string>

#include "attachments/rows.hpp"
#include "commands/table.hpp"
#include "pages/ids.hpp"
#include "store/states.hpp"

namespace nuvel::attachments {
namespace {

using commands::Answer;
using std::string;

// An empty list becomes an empty JSON array, not null, so the page can loop over the answer
// without a check.
Answer texts_answer(const std::vector<string>& v) { return Answer::json(commands::Json(v)); }

// The order is the same throughout these commands: state, arguments, then the lock. Each step
// returns its error at once, so a missing argument is reported without waiting for the store. The
// lock lives until the command returns.
NUVEL_COMMAND(attachment_record) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rel_path, in.arg<string>("relPath"));
  NUVEL_TRY(auto hash, in.arg<string>("hash"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(record_attachment(*lock, rel_path, hash));
  return Answer::null();
}

// Forgetting a path that has no row also answers null, since deleting nothing is not an error.
NUVEL_COMMAND(attachment_forget) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rel_path, in.arg<string>("relPath"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(forget_attachment(*lock, rel_path));
  return Answer::null();
}

NUVEL_COMMAND(attachment_mark_uploaded) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rel_path, in.arg<string>("relPath"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The time is read after the lock is taken, so waiting for the store doesn't make it stale.
  NUVEL_CHECK(mark_uploaded(*lock, rel_path, pages::now_ms()));
  return Answer::null();
}

// Takes the hash and not a path, because the mark applies to every row with that content.
NUVEL_COMMAND(attachment_mark_too_large) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto hash, in.arg<string>("hash"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(mark_too_large(*lock, hash));
  return Answer::null();
}

NUVEL_COMMAND(attachment_paths_for_hash) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto hash, in.arg<string>("hash"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto paths, paths_for_hash(*lock, hash));
  return texts_answer(paths);
}

NUVEL_COMMAND(attachment_tracked_paths) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto paths, tracked_paths(*lock));
  return texts_answer(paths);
}

NUVEL_COMMAND(attachment_uploaded_hashes) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto hashes, uploaded_hashes(*lock));
  return texts_answer(hashes);
}

NUVEL_COMMAND(attachment_too_large_hashes) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto hashes, too_large_hashes(*lock));
  return texts_answer(hashes);
}

NUVEL_COMMAND(attachment_list_unuploaded) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto rows, list_unuploaded(*lock));
  // The ordered type keeps the fields in the order written here. Starting from an explicit array
  // makes an empty result "[]" where a default value would give null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back({{"relPath", r.rel_path}, {"hash", r.hash}});
  return Answer::ordered(out);
}

NUVEL_COMMAND(attachment_list_unuploaded_scoped) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  // Rows marked too large are listed as well, with the flag set, so the caller has to look at
  // "tooLarge" before trying an upload.
  NUVEL_TRY(auto rows, list_unuploaded_scoped(*lock));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows)
    out.push_back(
        {{"relPath", r.rel_path}, {"hash", r.hash}, {"workspaceId", r.workspace_id}, {"tooLarge", r.too_large}});
  return Answer::ordered(out);
}

}  // namespace
}  // namespace nuvel::attachments
