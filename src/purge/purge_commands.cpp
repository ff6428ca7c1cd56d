// The trash and purge commands: decode, lock the store for the whole command, call the module, answer.
#include <optional>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "pages/answer.hpp"
#include "pages/ids.hpp"
#include "purge/purge.hpp"
#include "store/states.hpp"

namespace nuvel::purge {
namespace {

using commands::Answer;
using pages::now_ms;
using pages::ordered_answer;
using std::optional;
using std::string;

// The pages a command acts on: many by `ids` (in one write), else one by `id`.
Result<std::vector<string>> ids_arg(commands::Invocation& in) {
  NUVEL_TRY(auto ids, in.arg<optional<std::vector<string>>>("ids"));
  // A list that is present wins even when empty: `id` is then not read and the command changes
  // nothing. Without a list, a missing `id` is an error.
  if (ids) return std::move(*ids);
  NUVEL_TRY(auto id, in.arg<string>("id"));
  return std::vector<string>{std::move(id)};
}

// The arguments are decoded before the lock is taken, so a bad one fails without waiting for the
// store. The time is read once, which gives all the pages the same deleted_at.
NUVEL_COMMAND(docs_set_deleted) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, ids_arg(in));
  NUVEL_TRY(bool deleted, in.arg<bool>("deleted"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(set_deleted_many(*lock, ids, deleted, now_ms()));
  return Answer::null();
}

NUVEL_COMMAND(docs_trash_owed) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The rows are read and the answer built while the lock is still held, as it lasts to the end of
  // the command.
  NUVEL_TRY(auto rows, trash_owed(*lock, workspace_id));
  return ordered_answer(rows);
}

NUVEL_COMMAND(docs_trash_pushed) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  NUVEL_TRY(auto owed, in.arg<string>("owed"));
  // Without `pushed`, a "meta" debt on the page is left as it is.
  NUVEL_TRY(auto pushed, in.arg<optional<DocMeta>>("pushed"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(trash_pushed(*lock, id, owed, pushed));
  return Answer::null();
}

NUVEL_COMMAND(docs_trashed_before) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  // The caller supplies the limit, in the same unit as the now_ms values that docs_set_deleted
  // stores.
  NUVEL_TRY(auto before, in.arg<std::int64_t>("before"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto ids, trashed_before(*lock, workspace_id, before));
  return ordered_answer(ids);
}

NUVEL_COMMAND(ydoc_delete) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, ids_arg(in));
  // Both may be absent; unless both are given, the pages are deleted here and no purge is queued
  // for the cloud.
  NUVEL_TRY(auto workspace_id, in.arg<optional<string>>("workspaceId"));
  NUVEL_TRY(auto account, in.arg<optional<string>>("account"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(delete_docs(*lock, ids, workspace_id, account, now_ms()));
  return Answer::null();
}

NUVEL_COMMAND(purge_outbox_pending) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  // Listing leaves the queue as it is, so the same rows come back until purge_outbox_settle
  // removes them.
  NUVEL_TRY(auto rows, pending(*lock));
  return ordered_answer(rows);
}

NUVEL_COMMAND(purge_outbox_attempt) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  // Unlike the trash commands, this one takes no single `id`; the list is required, though it may
  // be empty.
  NUVEL_TRY(auto ids, in.arg<std::vector<string>>("ids"));
  NUVEL_TRY(auto error_text, in.arg<string>("error"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(outbox_attempt(*lock, ids, error_text));
  return Answer::null();
}

NUVEL_COMMAND(purge_outbox_settle) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, in.arg<std::vector<string>>("ids"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The ids are removed in one transaction, so after a failure all of them are still pending.
  NUVEL_CHECK(outbox_settle(*lock, ids));
  return Answer::null();
}

}  // namespace
}  // namespace nuvel::purge
