/*
 * Keeps the local side of trashing and permanent deletion, and the record of what the cloud must
 * still be told. Trashing sets deleted_at and a debt in trash_owed; cloud sync lists the debts
 * with trash_owed and clears them through trash_pushed. Permanent deletion goes through
 * purge_steps, which can leave a row in purge_outbox; that row is listed by pending, counted up by
 * outbox_attempt and removed by outbox_settle. Functions that write check their ids first and then
 * work in one transaction, so a bad id stops the call before a row changes.
 */
#include "purge/purge.hpp"

#include <utility>

#include "commands/invocation.hpp"
#include "pages/ids.hpp"
#include "store/json_text.hpp"
#include "store/store_errors.hpp"

namespace nuvel::purge {

using pages::check_page_id;
using pages::check_workspace_id;

namespace {

// Both branches are built as OrderedJson because the conditional needs one common type.
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Reads one member of an object and names the key in the error, so that a caller can tell which
// field was wrong.
template <class T>
Result<T> field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) {
    // A missing key is an error unless T is optional; the test is made at compile time, so each T
    // gets just one of the two branches.
    if constexpr (commands::IsOptional<T>::value) return T{};
    else return error(std::string("missing field `") + key + "`");
  }
  auto r = commands::Decode<T>::run(*it);
  if (!r) return error(std::string("field `") + key + "`: " + r.error_text());
  return r;
}

// Runs a prepared and bound statement to its end, taking column 0 of each row; a failing step
// discards the ids read so far.
Result<std::vector<std::string>> ids_of(store::Statement& st) {
  std::vector<std::string> ids;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    ids.push_back(st.text(0));
  }
  return ids;
}

// The SQL must take the workspace as ?1, bind nothing else and select the id first.
Result<std::vector<std::string>> workspace_ids(store::Db& db, std::string_view workspace_id, const char* sql) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto st, db.prepare(sql));
  st.bind(1, workspace_id);
  return ids_of(st);
}

// The ids as one JSON array, bound whole and read back by `json_each`, so that a statement acts on
// all the pages at once: a trigger that writes the search index then runs inside one statement, and
// the index writes its pending changes once instead of once a page.
std::string id_list(std::span<const std::string> ids) {
  std::string out = "[";
  for (const auto& id : ids) {
    // Longer than the opening bracket means an id is already there: two ids give ["a","b"], and an
    // empty list gives [], which matches no row.
    if (out.size() > 1) out += ',';
    store::append_json_string(out, id);
  }
  out += ']';
  return out;
}

// Takes parameter 1 for the id list, so a statement that uses it must number its other values from
// ?2.
constexpr const char* LISTED = "(SELECT value FROM json_each(?1))";

}  // namespace

// The first field that is missing or of the wrong type ends the decoding with its error.
Result<DocMeta> DocMeta::from_json(const Json& j) {
  DocMeta m;
  NUVEL_TRY(m.parent_id, field<std::optional<std::string>>(j, "parentId"));
  NUVEL_TRY(m.title, field<std::string>(j, "title"));
  NUVEL_TRY(m.icon, field<std::optional<std::string>>(j, "icon"));
  NUVEL_TRY(m.icon_symbol, field<std::optional<std::string>>(j, "iconSymbol"));
  NUVEL_TRY(m.order, field<double>(j, "order"));
  return m;
}

// The keys go out in the order they are set here, and empty optionals become null instead of being
// left out.
void to_json(OrderedJson& j, const TrashOwed& r) {
  j = OrderedJson::object();
  j["id"] = r.id;
  j["owed"] = r.owed;
  j["parentId"] = or_null(r.parent_id);
  j["title"] = r.title;
  j["icon"] = or_null(r.icon);
  j["iconSymbol"] = or_null(r.icon_symbol);
  j["order"] = r.order;
}

void to_json(OrderedJson& j, const PurgeItem& r) {
  j = OrderedJson::object();
  j["id"] = r.id;
  j["workspaceId"] = r.workspace_id;
  j["account"] = or_null(r.account);
  j["queuedAt"] = r.queued_at;
  j["attempts"] = r.attempts;
  j["trashFirst"] = r.trash_first;
}

Status set_deleted(store::Db& db, std::string_view id, bool deleted, std::int64_t now) {
  const std::string one(id);
  return set_deleted_many(db, std::span(&one, 1), deleted, now);
}

// An id without a row changes nothing and is no error.
Status set_deleted_many(store::Db& db, std::span<const std::string> ids, bool deleted, std::int64_t now) {
  for (const auto& id : ids) NUVEL_CHECK(check_page_id(id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_TRY(auto st,
            db.prepare(std::string("UPDATE documents SET deleted_at = ?2, trash_owed = ?3 WHERE id IN ") + LISTED));
  st.bind(1, id_list(ids));
  // Restoring clears deleted_at but still leaves a debt, since the cloud must hear of the restore
  // too.
  if (deleted) st.bind(2, now).bind(3, "trash");
  else st.bind_null(2).bind(3, "restore");
  NUVEL_CHECK(st.run());
  return tx.commit();
}

Result<std::vector<TrashOwed>> trash_owed(store::Db& db, std::string_view workspace_id) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto st, db.prepare("SELECT id, trash_owed, parent_id, title, icon, icon_symbol, doc_order FROM documents "
                                "WHERE workspace_id = ?1 AND trash_owed IS NOT NULL ORDER BY id"));
  st.bind(1, workspace_id);
  std::vector<TrashOwed> rows;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    // A NULL title or order is replaced here, and trash_pushed compares with the same substitutes;
    // change the two together, or a pushed row would no longer match.
    rows.push_back(TrashOwed{st.text(0), st.text(1), st.opt_text(2), st.is_null(3) ? "Untitled" : st.text(3),
                             st.opt_text(4), st.opt_text(5), st.is_null(6) ? 0.0 : st.real(6)});
  }
  return rows;
}

// Clears what a finished push has settled. "meta" is refused as `owed`; such a debt is cleared
// through `pushed`.
Status trash_pushed(store::Db& db, std::string_view id, std::string_view owed, const std::optional<DocMeta>& pushed) {
  if (owed != "trash" && owed != "restore")
    return error("Invalid parameter name: not a trash state: " + std::string(owed));
  NUVEL_CHECK(check_page_id(id));
  if (pushed && pushed->parent_id) NUVEL_CHECK(check_page_id(*pushed->parent_id, "parent page id"));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  {
    // If the page was restored while "trash" was being sent, the debt now reads "restore", no row
    // matches, and the new debt stays.
    NUVEL_TRY(auto st, db.prepare("UPDATE documents SET trash_owed = NULL WHERE id = ?1 AND trash_owed = ?2"));
    NUVEL_CHECK(st.bind(1, id).bind(2, owed).run());
  }
  // Done even when the update above matched nothing, because the page may have been purged
  // meanwhile, leaving just its outbox row to correct.
  if (owed == "trash") {
    NUVEL_TRY(auto st, db.prepare("UPDATE purge_outbox SET trash_first = 0 WHERE id = ?1"));
    NUVEL_CHECK(st.bind(1, id).run());
  }
  // A "meta" debt goes only if the row still holds the details that were sent: with title "A"
  // pushed and "B" now stored, it stays. IS is needed where both sides may be NULL, as for a page
  // without a parent; with = the debt would remain.
  if (pushed) {
    // Null-safe comparisons; a NULL title reads as "Untitled" and a NULL order as 0, as listed.
    NUVEL_TRY(auto st, db.prepare("UPDATE documents SET trash_owed = NULL WHERE id = ?1 AND trash_owed = 'meta' "
                                  "AND parent_id IS ?2 AND COALESCE(title, 'Untitled') = ?3 AND icon IS ?4 "
                                  "AND icon_symbol IS ?5 AND COALESCE(doc_order, 0) = ?6"));
    st.bind(1, id).bind(2, pushed->parent_id).bind(3, pushed->title).bind(4, pushed->icon);
    st.bind(5, pushed->icon_symbol).bind(6, pushed->order);
    NUVEL_CHECK(st.run());
  }
  return tx.commit();
}

Result<std::vector<std::string>> trashed_before(store::Db& db, std::string_view workspace_id, std::int64_t before) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  // The limit is inclusive, and pages that are not in the trash have a NULL deleted_at and are
  // left out.
  NUVEL_TRY(auto st, db.prepare("SELECT id FROM documents WHERE workspace_id = ?1 AND deleted_at IS NOT NULL "
                                "AND deleted_at <= ?2 ORDER BY deleted_at, id"));
  st.bind(1, workspace_id).bind(2, before);
  return ids_of(st);
}

namespace {

// The steps of a permanent deletion of the listed pages, inside the caller's transaction: each
// page's versions and row go, and the row's triggers take its state, search text and index
// entry, update log and cloud outbox with it. With an account each page is queued for the cloud,
// noting whether its trash was still unsent (read before the row goes); a page already queued
// keeps its first row, and a page that is not there is queued all the same.
Status purge_steps(store::Db& db, std::span<const std::string> ids, std::string_view workspace_id,
                   const std::optional<std::string>& account, std::int64_t now) {
  const std::string listed = id_list(ids);
  // Queuing must come before the deletes, since trash_first is read from the document row. The
  // comparison gives 1 for a "trash" debt and 0 for another; no debt or no row gives NULL, which
  // coalesce turns into 0. "WHERE true" keeps SQLite from reading ON CONFLICT as a join condition.
  if (account) {
    NUVEL_TRY(auto st, db.prepare("INSERT INTO purge_outbox (id, workspace_id, account, queued_at, trash_first) "
                                  "SELECT value, ?2, ?3, ?4, "
                                  "coalesce((SELECT trash_owed = 'trash' FROM documents WHERE id = value), 0) "
                                  "FROM json_each(?1) WHERE true ON CONFLICT(id) DO NOTHING"));
    st.bind(1, listed).bind(2, workspace_id).bind(3, *account).bind(4, now);
    NUVEL_CHECK(st.run());
  }
  // The table names are fixed text; the ids reach the statement through the bound list.
  for (const char* sql : {"DELETE FROM versions WHERE document_id IN ", "DELETE FROM documents WHERE id IN "}) {
    NUVEL_TRY(auto st, db.prepare(std::string(sql) + LISTED));
    NUVEL_CHECK(st.bind(1, listed).run());
  }
  return {};
}

}  // namespace

Status purge_local(store::Db& db, std::string_view id, std::string_view workspace_id,
                   const std::optional<std::string>& account, std::int64_t now) {
  NUVEL_CHECK(check_page_id(id));
  // Without an account nothing is queued and the workspace id goes unused, so it is checked only
  // here.
  if (account) NUVEL_CHECK(check_workspace_id(workspace_id));
  const std::string one(id);
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_CHECK(purge_steps(db, std::span(&one, 1), workspace_id, account, now));
  return tx.commit();
}

Status delete_doc(store::Db& db, std::string_view id, const std::optional<std::string>& workspace_id,
                  const std::optional<std::string>& account, std::int64_t now) {
  // The span points at this local copy, which lives until delete_docs has returned.
  const std::string one(id);
  return delete_docs(db, std::span(&one, 1), workspace_id, account, now);
}

Status delete_docs(store::Db& db, std::span<const std::string> ids, const std::optional<std::string>& workspace_id,
                   const std::optional<std::string>& account, std::int64_t now) {
  for (const auto& id : ids) NUVEL_CHECK(check_page_id(id));
  if (workspace_id) NUVEL_CHECK(check_workspace_id(*workspace_id));
  // A workspace without an account, or the reverse, deletes locally and queues nothing; the empty
  // text standing in for the workspace is then not written.
  if (!workspace_id || !account) {
    NUVEL_TRY(auto tx, store::Transaction::begin(db));
    NUVEL_CHECK(purge_steps(db, ids, workspace_id.value_or(""), std::nullopt, now));
    return tx.commit();
  }
  // A queued purge explains its failure with the lock kind, read before the rollback clears it.
  constexpr const char* STAGE = "deleting a document";
  // The results are tested by hand because NUVEL_TRY would return the plain error without the
  // save_error text. Each answer is built before tx goes out of scope.
  auto tx = store::Transaction::begin(db);
  if (!tx) return store::save_error(db, STAGE, tx.error_text());
  auto done = purge_steps(db, ids, *workspace_id, account, now);
  if (!done) return store::save_error(db, STAGE, done.error_text());
  // Here the code comes from commit itself and is not read from the database afterwards.
  int code = 0;
  auto committed = tx->commit(&code);
  if (!committed) return error(store::save_error(STAGE, code, committed.error_text()));
  return {};
}

Result<std::vector<PurgeItem>> pending(store::Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT id, workspace_id, account, queued_at, attempts, trash_first FROM purge_outbox "
                                "ORDER BY queued_at, id"));
  std::vector<PurgeItem> rows;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    rows.push_back(PurgeItem{st.text(0), st.text(1), st.opt_text(2), st.int64(3), st.int64(4), st.int64(5) != 0});
  }
  return rows;
}

// Counts one more failed try for each listed page and keeps just the latest error text.
Status outbox_attempt(store::Db& db, std::span<const std::string> ids, std::string_view error_text) {
  for (const auto& id : ids) NUVEL_CHECK(check_page_id(id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_TRY(auto st, db.prepare("UPDATE purge_outbox SET attempts = attempts + 1, last_error = ?2 WHERE id = ?1"));
  for (const auto& id : ids) {
    // The statement is prepared once and must be reset before it can be bound and run for the next
    // id.
    st.reset();
    NUVEL_CHECK(st.bind(1, id).bind(2, error_text).run());
  }
  return tx.commit();
}

// Removes the rows for good, so call it once the cloud has dealt with these pages; an id that is
// not queued is ignored.
Status outbox_settle(store::Db& db, std::span<const std::string> ids) {
  for (const auto& id : ids) NUVEL_CHECK(check_page_id(id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_TRY(auto st, db.prepare("DELETE FROM purge_outbox WHERE id = ?1"));
  for (const auto& id : ids) {
    st.reset();
    NUVEL_CHECK(st.bind(1, id).run());
  }
  return tx.commit();
}

// A page counts as known when either cloud time is set, and also when it has no row in doc_states.
Result<std::vector<std::string>> known_to_cloud(store::Db& db, std::string_view workspace_id) {
  return workspace_ids(db, workspace_id,
                       "SELECT id FROM documents WHERE workspace_id = ?1 AND (cloud_synced_at IS NOT NULL OR "
                       "cloud_meta_at IS NOT NULL OR id NOT IN (SELECT doc_id FROM doc_states)) ORDER BY id");
}

// Any difference between the two times counts, in either direction; pages never synced, or without
// a doc_states row, are left out.
Result<std::vector<std::string>> trashed_unsynced(store::Db& db, std::string_view workspace_id) {
  return workspace_ids(
      db, workspace_id,
      "SELECT id FROM documents WHERE workspace_id = ?1 AND deleted_at IS NOT NULL AND id IN (SELECT doc_id "
      "FROM doc_states) AND cloud_synced_at IS NOT NULL AND cloud_synced_at <> updated_at ORDER BY id");
}

}  // namespace nuvel::purge
