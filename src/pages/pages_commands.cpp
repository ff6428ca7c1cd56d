// The page-row, workspace and content-cache commands: decode, lock the store for the whole command,
// call the store function, answer.
#include <optional>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "pages/answer.hpp"
#include "core/base64.hpp"
#include "pages/cache.hpp"
#include "pages/docs.hpp"
#include "pages/ids.hpp"
#include "pages/workspace.hpp"
#include "search/search.hpp"
#include "store/states.hpp"
#include "update_log/holds.hpp"

namespace nuvel::pages {
namespace {

using commands::Answer;
using std::optional;
using std::string;

// Gives the search index's write the signature that `create_doc` expects from its writer. It runs
// inside `create_doc`, on the connection that is already locked.
Status write_search_text(store::Db& db, std::string_view id, const SearchText& s) {
  return search::write_search_text(db, std::string(id), s.body_text, s.body_text_v, s.body_fold, s.fold_version);
}

NUVEL_COMMAND(docs_create) {
  // Each NUVEL_TRY ends the command with the error when its step fails, so the first bad argument
  // is the one reported.
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NewDoc doc;
  NUVEL_TRY(doc.id, in.arg<string>("id"));
  NUVEL_TRY(doc.workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(doc.parent_id, in.arg<optional<string>>("parentId"));
  NUVEL_TRY(doc.title, in.arg<string>("title"));
  NUVEL_TRY(doc.icon, in.arg<optional<string>>("icon"));
  NUVEL_TRY(doc.icon_symbol, in.arg<optional<string>>("iconSymbol"));
  NUVEL_TRY(doc.order, in.arg<double>("order"));
  NUVEL_TRY(auto crdt_b64, in.arg<string>("crdtStateB64"));
  NUVEL_TRY(doc.created_at, in.arg<optional<std::int64_t>>("createdAt"));
  NUVEL_TRY(doc.updated_at, in.arg<optional<std::int64_t>>("updatedAt"));
  NUVEL_TRY(auto body_text, in.arg<optional<string>>("bodyText"));
  NUVEL_TRY(auto body_text_v, in.arg<optional<std::int64_t>>("bodyTextV"));
  NUVEL_TRY(auto body_fold, in.arg<optional<string>>("bodyFold"));
  NUVEL_TRY(auto fold_version, in.arg<optional<std::int64_t>>("foldVersion"));
  // Decoding the state and checking the search values come before the lock, so bad input is
  // refused without waiting for the store or holding it up.
  NUVEL_TRY(doc.crdt_state, base64::decode(crdt_b64));
  NUVEL_TRY(auto search, search_text_from(std::move(body_text), body_text_v, std::move(body_fold), fold_version));
  NUVEL_TRY(auto lock, db->db.lock());
  // The clock is read once the lock is held. Time spent waiting for it therefore does not make the
  // page look older than writes that went first.
  NUVEL_CHECK(create_doc(*lock, doc, search, write_search_text, now_ms()));
  return Answer::null();
}

// One page's details, or with `rows` many pages' in one write (a move renumbers its siblings).
NUVEL_COMMAND(docs_save_meta) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  // `rows` is read first because it decides the form of the call. When it is present the
  // single-page arguments are not looked at, and an empty list still counts as present.
  NUVEL_TRY(auto rows, in.arg<optional<std::vector<DocDetails>>>("rows"));
  if (rows) {
    NUVEL_TRY(auto lock, db->db.lock());
    // The whole batch shares one clock reading. It is stored in full or not at all.
    NUVEL_CHECK(save_meta_many(*lock, *rows, now_ms()));
    return Answer::null();
  }
  DocDetails d;
  NUVEL_TRY(d.id, in.arg<string>("id"));
  NUVEL_TRY(d.parent_id, in.arg<optional<string>>("parentId"));
  NUVEL_TRY(d.title, in.arg<string>("title"));
  NUVEL_TRY(d.icon, in.arg<optional<string>>("icon"));
  NUVEL_TRY(d.icon_symbol, in.arg<optional<string>>("iconSymbol"));
  NUVEL_TRY(d.order, in.arg<double>("order"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(save_meta(*lock, d, now_ms()));
  return Answer::null();
}

// Shared by the live and the trash listing. Without `columns` the answer is one record per row.
// With it the listing goes by column, and a live list may come from the lists made ahead.
Answer list_docs(commands::Invocation& in, bool trashed) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto columns, in.arg<optional<bool>>("columns"));
  // Only the first rows, for a list that draws those first (by column only).
  NUVEL_TRY(auto first, in.arg<optional<std::int64_t>>("first"));
  // Refused rather than ignored: a caller that asked for the first rows would otherwise get the
  // full list without noticing.
  if (first && !columns.value_or(false)) return Answer::fail("`first` lists by column only");
  NUVEL_TRY(auto lock, db->db.lock());
  if (columns.value_or(false)) {
    // Lists made ahead are live and complete, so a trash listing or one limited by `first` goes to
    // the store. A malformed workspace id skips this branch too and gets its error from the query
    // below.
    if (!trashed && !first && check_workspace_id(workspace_id).ok()) {
      // The state may be absent, in which case the listing is simply queried.
      if (auto ahead = in.app().states().get<ListsAhead>()) {
        // `take` runs under the store lock, so no other command can write between its check that
        // the store is unchanged and the answer. It hands a list out once, so a second request
        // runs the query.
        if (auto made = ahead->take(*lock, workspace_id))
          return commands::Answer(commands::Answer::Kind::Json, std::move(*made), {});
      }
    }
    // The query already produces JSON text, which is passed on as it is, without building records
    // first.
    NUVEL_TRY(auto text, query_docs_columns(*lock, workspace_id, trashed, first));
    return commands::Answer(commands::Answer::Kind::Json, std::move(text), {});
  }
  NUVEL_TRY(auto text, query_docs_rows(*lock, workspace_id, trashed));
  return commands::Answer(commands::Answer::Kind::Json, std::move(text), {});
}

NUVEL_COMMAND(docs_list) { return list_docs(in, false); }
NUVEL_COMMAND(docs_list_trashed) { return list_docs(in, true); }

// The answer can be shorter than the list of ids, since unknown pages are left out, and a page may
// appear twice when its id was repeated far apart.
NUVEL_COMMAND(docs_lookup) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, in.arg<std::vector<string>>("ids"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto rows, lookup_docs(*lock, ids));
  return ordered_answer(rows);
}

NUVEL_COMMAND(doc_info) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  NUVEL_TRY(auto lock, db->db.lock());
  // Qualified because the command has the same name as the store function it calls.
  NUVEL_TRY(auto info, pages::doc_info(*lock, id));
  // An unknown page answers null, so the caller can tell it from a failure.
  if (!info) return Answer::null();
  return ordered_answer(*info);
}

NUVEL_COMMAND(docs_touch_opened) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  NUVEL_TRY(auto lock, db->db.lock());
  // An unknown id is no error here: nothing is updated and the answer is null all the same.
  NUVEL_CHECK(touch_opened(*lock, id, now_ms()));
  return Answer::null();
}

NUVEL_COMMAND(docs_with_content) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  // No workspace argument: the rows span every workspace and include trashed pages.
  NUVEL_TRY(auto rows, pages::docs_with_content(*lock));
  return ordered_answer(rows);
}

NUVEL_COMMAND(workspace_purge) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The lock is held over the whole purge, so no other command sees the workspace partly deleted.
  NUVEL_TRY(auto deleted, pages::workspace_purge(*lock, workspace_id));
  return ordered_answer(deleted);
}

NUVEL_COMMAND(workspace_doc_count) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto count, pages::workspace_doc_count(*lock, workspace_id));
  return ordered_answer(count);
}

NUVEL_COMMAND(workspace_plan_stats) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto stats, pages::workspace_plan_stats(*lock, workspace_id));
  return ordered_answer(stats);
}

// All three ids are required, `parent` included. They are plain strings here and are passed on as
// received.
NUVEL_COMMAND(docs_move_workspace) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto source, in.arg<string>("source"));
  NUVEL_TRY(auto target, in.arg<string>("target"));
  NUVEL_TRY(auto parent, in.arg<string>("parent"));
  NUVEL_TRY(auto lock, db->db.lock());
  // Source and target follow each other and have the same type, so swapping them would compile and
  // move the pages the wrong way.
  NUVEL_TRY(auto moved, move_workspace(*lock, source, target, parent));
  return ordered_answer(moved);
}

NUVEL_COMMAND(cache_usage) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto usage, pages::cache_usage(*lock));
  return ordered_answer(usage);
}

NUVEL_COMMAND(cache_entries) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto rows, pages::cache_entries(*lock));
  return ordered_answer(rows);
}

NUVEL_COMMAND(ydoc_evict) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  // The lock must be taken before `evict` asks about holds and kept until it returns. Otherwise a
  // page could become held between the question and the drop.
  NUVEL_TRY(auto lock, db->db.lock());
  // Holds are taken and released only under the store lock, so none can appear before the update.
  NUVEL_TRY(bool dropped, evict(*lock, id, update_log::is_held));
  return ordered_answer(dropped);
}

NUVEL_COMMAND(docs_set_offline_available) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  // Required and not optional, so a call that leaves the flag out fails instead of switching the
  // page's offline copy off.
  NUVEL_TRY(bool available, in.arg<bool>("available"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(set_offline_available(*lock, id, available));
  return Answer::null();
}

NUVEL_COMMAND(docs_offline_available_ids) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<string>("workspaceId"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto ids, offline_available_ids(*lock, workspace_id));
  return ordered_answer(ids);
}

}  // namespace
}  // namespace nuvel::pages
