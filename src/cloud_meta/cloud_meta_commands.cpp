// Cloud page details and the cloud's page lists: decode, lock the store for the whole command,
// call the store function, answer.
#include <optional>
#include <string>
#include <vector>

#include "cloud_meta/cloud_meta.hpp"
#include "commands/table.hpp"
#include "pages/ids.hpp"
#include "purge/purge.hpp"
#include "store/states.hpp"

namespace nuvel::commands {
// A cloud row may also come as an array of its values, so the record reads itself.
template <>
struct Decode<cloud_meta::CloudMetaRow, void> {
  // Vector arguments decode element by element through here, so each entry of a batch may be an
  // object or a ten-value array on its own.
  static Result<cloud_meta::CloudMetaRow> run(const Json& v) { return cloud_meta::CloudMetaRow::from_json(v); }
};
}  // namespace nuvel::commands

namespace nuvel::cloud_meta {
namespace {

using commands::Answer;
using std::optional;
using std::string;

// Takes the row as ten separate named arguments rather than one record, so the positional array
// form does not apply here. Answers true when the row was written; false is no error, it means the
// merge rule kept the stored details.
NUVEL_COMMAND(docs_upsert_cloud_meta) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  CloudMetaRow row;
  NUVEL_TRY(row.id, in.arg<string>("id"));
  NUVEL_TRY(row.workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(row.parent_id, in.arg<optional<string>>("parentId"));
  NUVEL_TRY(row.title, in.arg<string>("title"));
  NUVEL_TRY(row.icon, in.arg<optional<string>>("icon"));
  NUVEL_TRY(row.icon_symbol, in.arg<optional<string>>("iconSymbol"));
  NUVEL_TRY(row.order, in.arg<double>("order"));
  NUVEL_TRY(row.deleted_at, in.arg<optional<std::int64_t>>("deletedAt"));
  NUVEL_TRY(row.cloud_meta_at, in.arg<optional<std::int64_t>>("cloudMetaAt"));
  NUVEL_TRY(row.created_at, in.arg<optional<std::int64_t>>("createdAt"));
  // Taken only after every argument has decoded, so a malformed call returns without waiting for
  // the store. The lock lives until the return and so covers the whole upsert, which relies on its
  // caller for it.
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool applied, upsert(*lock, row, pages::now_ms()));
  return Answer::json(applied);
}

NUVEL_COMMAND(docs_upsert_cloud_meta_batch) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rows, in.arg<std::vector<CloudMetaRow>>("rows"));
  NUVEL_TRY(auto lock, db->db.lock());
  // One clock reading serves the whole batch, so pages inserted together share the same time.
  NUVEL_TRY(auto outcomes, upsert_batch(*lock, rows, pages::now_ms()));
  // Ordered JSON keeps the fields as written, "applied" before "error", with one outcome for each
  // row.
  return Answer::ordered(outcomes);
}

NUVEL_COMMAND(doc_drop_gone) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  NUVEL_TRY(auto lock, db->db.lock());
  // An id that matches no page still succeeds, with both flags false.
  NUVEL_TRY(auto dropped, drop_gone(*lock, id));
  return Answer::ordered(dropped);
}

NUVEL_COMMAND(ydoc_list_unsynced) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto ids, list_unsynced(*lock));
  return Answer::ordered(ids);
}

NUVEL_COMMAND(docs_known_to_cloud) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto ids, purge::known_to_cloud(*lock, workspace_id));
  return Answer::ordered(ids);
}

NUVEL_COMMAND(docs_trashed_unsynced) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto ids, purge::trashed_unsynced(*lock, workspace_id));
  return Answer::ordered(ids);
}

}  // namespace
}  // namespace nuvel::cloud_meta
