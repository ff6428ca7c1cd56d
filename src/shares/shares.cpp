/*
 * Keeps the table of shared root pages and trims the local spaces they live in. put creates a
 * share live, mark_ending closes it with a reason, and forget deletes it only once it is ending.
 * prune_space removes every page the live rows don't reach, while view_settle discards the unsent
 * change of a single page. Pruning refuses a space that no share row names, so it has to run
 * before the last share of that space is forgotten. Functions that write with several statements
 * use one transaction, and an early return on an error rolls it back.
 */
#include "shares/shares.hpp"

#include <algorithm>
#include <array>

#include "commands/record_fields.hpp"
#include "pages/ids.hpp"
#include "update_log/holds.hpp"

namespace nuvel::shares {

using commands::RecordFields;
using pages::check_page_id;
using pages::check_workspace_id;
using std::optional;
using std::string;
using store::Db;
using store::Statement;

namespace {

constexpr std::array<std::string_view, 4> REASONS = {"left", "paused", "removed", "ownerGone"};

// Fields of an existing row that a put may refresh; where a share lives and since when never move.
constexpr const char* PUT = R"sql(
INSERT INTO shares (root_id, space, space_cloud, owner_id, owner_name, owner_email, role, title, shared_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
ON CONFLICT (root_id) DO UPDATE SET
    owner_name = excluded.owner_name, owner_email = excluded.owner_email,
    role = excluded.role, title = excluded.title
WHERE shares.ending IS NULL
)sql";

// The pages of the space outside every live root's subtree.
constexpr const char* COLLECT_DROPS = R"sql(
WITH RECURSIVE keep(id, depth) AS (
    SELECT d.id, 0 FROM documents d JOIN shares s ON s.root_id = d.id
     WHERE d.workspace_id = ?1 AND s.space = ?1 AND s.ending IS NULL
    UNION
    SELECT c.id, keep.depth + 1 FROM documents c JOIN keep ON c.parent_id = keep.id
     WHERE c.workspace_id = ?1 AND keep.depth < 256
)
INSERT INTO shares_drop (id)
SELECT id FROM documents WHERE workspace_id = ?1 AND id NOT IN (SELECT id FROM keep)
)sql";

// Local work the cloud does not have yet: queued updates, content of an untrusted cloud log, an
// owed trash change, a picture not uploaded, a version never pushed.
constexpr const char* DROPS_UNSENT = R"sql(
SELECT EXISTS (
    SELECT 1 FROM shares_drop x JOIN documents d ON d.id = x.id
     WHERE EXISTS (SELECT 1 FROM cloud_outbox o WHERE o.doc_id = d.id)
        OR (d.cloud_log_ok = 0 AND d.id IN (SELECT doc_id FROM doc_states))
        OR d.trash_owed IS NOT NULL
        OR EXISTS (SELECT 1 FROM attachments a
                    WHERE substr(a.rel_path, 1, length(d.id) + 13) = 'attachments/' || d.id || '/'
                      AND a.uploaded_at IS NULL)
        OR EXISTS (SELECT 1 FROM versions v
                    WHERE v.document_id = d.id AND v.payload IS NOT NULL
                      AND v.cloud_created_at IS NULL AND v.deleted_at IS NULL))
)sql";

// All of these read shares_drop, so it must stay filled until the last one has run. In the picture
// statement 13 is the length of 'attachments/' (12) plus the closing slash: for a 26-character id
// the first 39 characters must match, so a folder whose name merely starts with the id is left
// alone.
constexpr const char* DELETE_DROPS[] = {
    "DELETE FROM versions WHERE document_id IN (SELECT id FROM shares_drop)",
    "DELETE FROM attachments WHERE EXISTS (SELECT 1 FROM shares_drop x "
    "WHERE substr(attachments.rel_path, 1, length(x.id) + 13) = 'attachments/' || x.id || '/')",
    "DELETE FROM image_meta_pending WHERE doc_id IN (SELECT id FROM shares_drop)",
    "DELETE FROM documents WHERE id IN (SELECT id FROM shares_drop)",
};

// For queries that answer one integer and take their one text as ?1, which may occur several
// times. No row counts as false.
Result<bool> exists(Db& db, const char* sql, std::string_view param) {
  NUVEL_TRY(auto st, db.prepare(sql));
  st.bind(1, param);
  NUVEL_TRY(bool row, st.step());
  return row && st.int64(0) != 0;
}

Status run(Db& db, const char* sql, std::string_view param) {
  NUVEL_TRY(auto st, db.prepare(sql));
  return st.bind(1, param).run();
}

// Reads by position: the columns must stay in the order of the SELECT in list, which is also the
// field order of Share.
Share read_share(const Statement& st) {
  return Share{st.text(0), st.text(1),     st.text(2),      st.text(3),     st.opt_text(4),   st.opt_text(5),
               st.text(6), st.opt_text(7), st.opt_int64(8), st.opt_text(9), st.int64(10) != 0};
}

}  // namespace

Result<Share> Share::from_json(const Json& j) {
  RecordFields f(j, 11);
  NUVEL_CHECK(f.shape());
  Share s;
  NUVEL_TRY(s.root_id, f.get<string>("rootId", 0));
  NUVEL_TRY(s.space, f.get<string>("space", 1));
  NUVEL_TRY(s.space_cloud, f.get<string>("spaceCloud", 2));
  NUVEL_TRY(s.owner_id, f.get<string>("ownerId", 3));
  NUVEL_TRY(s.owner_name, f.get<optional<string>>("ownerName", 4));
  NUVEL_TRY(s.owner_email, f.get<optional<string>>("ownerEmail", 5));
  NUVEL_TRY(s.role, f.get<string>("role", 6));
  NUVEL_TRY(s.title, f.get<optional<string>>("title", 7));
  NUVEL_TRY(s.shared_at, f.get<optional<std::int64_t>>("sharedAt", 8));
  NUVEL_TRY(s.ending, f.get<optional<string>>("ending", 9));
  NUVEL_TRY(auto unsent, f.get<optional<bool>>("endingUnsent", 10));
  s.ending_unsent = unsent.value_or(false);
  return s;
}

// The JSON type keeps insertion order, so the order of these lines is the key order of the answer.
// An absent value is written as null.
void to_json(OrderedJson& j, const Share& s) {
  auto opt = [](const auto& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  j = OrderedJson::object();
  j["rootId"] = s.root_id;
  j["space"] = s.space;
  j["spaceCloud"] = s.space_cloud;
  j["ownerId"] = s.owner_id;
  j["ownerName"] = opt(s.owner_name);
  j["ownerEmail"] = opt(s.owner_email);
  j["role"] = s.role;
  j["title"] = opt(s.title);
  j["sharedAt"] = opt(s.shared_at);
  j["ending"] = opt(s.ending);
  j["endingUnsent"] = s.ending_unsent;
}

void to_json(OrderedJson& j, const Pruned& p) {
  j = OrderedJson::object();
  j["dropped"] = p.dropped;
  j["unsent"] = p.unsent;
  j["remaining"] = p.remaining;
}

// Ids are checked for all rows before the transaction opens; what the table itself refuses fails
// in the second loop and undoes the rows before it. ending and ending_unsent are not bound, so
// those fields are ignored. When a root occurs twice in one call, the later row only refreshes the
// first.
Status put(Db& db, const std::vector<Share>& rows) {
  for (const auto& r : rows) {
    NUVEL_CHECK(check_page_id(r.root_id, "shared root page id"));
    NUVEL_CHECK(check_workspace_id(r.space, "shared space id"));
  }
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_TRY(auto st, db.prepare(PUT));
  for (const auto& r : rows) {
    st.reset();
    st.bind(1, r.root_id).bind(2, r.space).bind(3, r.space_cloud).bind(4, r.owner_id).bind(5, r.owner_name);
    st.bind(6, r.owner_email).bind(7, r.role).bind(8, r.title).bind(9, r.shared_at);
    NUVEL_CHECK(st.run());
  }
  return tx.commit();
}

Result<std::vector<Share>> list(Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT root_id, space, space_cloud, owner_id, owner_name, owner_email, role, title, "
                                "shared_at, ending, ending_unsent FROM shares ORDER BY shared_at, root_id"));
  std::vector<Share> out;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) return out;
    out.push_back(read_share(st));
  }
}

// The condition on ending makes the first reason stick: a second call, like one for an unknown
// root, touches no row and answers false. The count must be read right after the update, before
// another statement replaces it.
Result<bool> mark_ending(Db& db, std::string_view root, std::string_view reason) {
  if (std::find(REASONS.begin(), REASONS.end(), reason) == REASONS.end())
    return error("not a reason: " + string(reason));
  NUVEL_CHECK(check_page_id(root, "shared root page id"));
  NUVEL_TRY(auto st, db.prepare("UPDATE shares SET ending = ?2 WHERE root_id = ?1 AND ending IS NULL"));
  NUVEL_CHECK(st.bind(1, root).bind(2, reason).run());
  return db.changes() == 1;
}

Result<bool> forget(Db& db, std::string_view root) {
  NUVEL_CHECK(check_page_id(root, "shared root page id"));
  NUVEL_CHECK(run(db, "DELETE FROM shares WHERE root_id = ?1 AND ending IS NOT NULL", root));
  return db.changes() == 1;
}

Result<Pruned> prune_space(Db& db, std::string_view space) {
  NUVEL_CHECK(check_workspace_id(space, "shared space id"));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  // Ending shares count here too, so a space can still be emptied after its last live share is
  // gone. The check matters: with no live root the query below picks every page, and an ordinary
  // workspace would lose all of its own.
  NUVEL_TRY(bool shared, exists(db, "SELECT EXISTS (SELECT 1 FROM shares WHERE space = ?1)", space));
  if (!shared) return error(string(space) + " is not a shared space");
  NUVEL_CHECK(db.exec("CREATE TEMP TABLE IF NOT EXISTS shares_drop (id TEXT PRIMARY KEY); DELETE FROM shares_drop;"));
  // Starts from the live roots at depth 0 and adds children while the parent's depth is below 256,
  // so level 256 is kept and 257 dropped. The limit also ends the walk if parents form a loop.
  // Trashed pages are kept like others.
  NUVEL_CHECK(run(db, COLLECT_DROPS, space));
  Pruned out;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT id FROM shares_drop ORDER BY id"));
    for (;;) {
      NUVEL_TRY(bool more, st.step());
      if (!more) break;
      out.dropped.push_back(st.text(0));
    }
  }
  {
    // Has to run before the deletes, which take away the queued updates, pictures and versions it
    // looks for.
    NUVEL_TRY(auto st, db.prepare(DROPS_UNSENT));
    NUVEL_TRY(bool row, st.step());
    out.unsent = row && st.int64(0) != 0;
  }
  // Deleting the page rows clears their update log, search entries and outbox rows by trigger.
  for (const char* sql : DELETE_DROPS) NUVEL_CHECK(db.exec(sql));
  {
    NUVEL_TRY(auto st, db.prepare("SELECT count(*) FROM documents WHERE workspace_id = ?1"));
    st.bind(1, space);
    NUVEL_CHECK(st.step());
    out.remaining = st.int64(0);
  }
  if (out.remaining == 0) {
    NUVEL_CHECK(run(db, "DELETE FROM picture_conversions WHERE workspace_id = ?1", space));
    NUVEL_CHECK(run(db, "DELETE FROM meta WHERE key = 'search-text-cursor:' || ?1", space));
  }
  // The dropped pages are not traced back to their roots, so every ending share of the space gets
  // the mark. A later prune with nothing to drop leaves it standing.
  if (out.unsent)
    NUVEL_CHECK(run(db, "UPDATE shares SET ending_unsent = 1 WHERE space = ?1 AND ending IS NOT NULL", space));
  NUVEL_CHECK(db.exec("DELETE FROM shares_drop"));
  NUVEL_CHECK(tx.commit());
  return out;
}

Result<bool> view_settle(Db& db, std::string_view doc_id) {
  NUVEL_CHECK(check_page_id(doc_id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_TRY(bool shared, exists(db,
                                "SELECT EXISTS (SELECT 1 FROM documents d JOIN shares s ON s.space = d.workspace_id "
                                "WHERE d.id = ?1)",
                                doc_id));
  if (!shared) return false;  // the transaction rolls back untouched
  // Must be read first: the next two statements remove both signs of a pending change, the queued
  // rows and the untrusted log.
  NUVEL_TRY(bool pending,
            exists(db,
                   "SELECT EXISTS (SELECT 1 FROM cloud_outbox WHERE doc_id = ?1) OR EXISTS (SELECT 1 "
                   "FROM documents WHERE id = ?1 AND cloud_log_ok = 0 AND id IN (SELECT doc_id FROM doc_states))",
                   doc_id));
  NUVEL_CHECK(run(db, "DELETE FROM cloud_outbox WHERE doc_id = ?1", doc_id));
  // Only a page that has content is marked, which is why this comes before the content is deleted.
  // A page with updated_at 300 ends with cloud_synced_at 300.
  NUVEL_CHECK(run(db,
                  "UPDATE documents SET cloud_log_ok = 1, cloud_synced_at = updated_at "
                  "WHERE id = ?1 AND id IN (SELECT doc_id FROM doc_states)",
                  doc_id));
  // Store lock first, then the hold map: an open page keeps its content and only counts as synced.
  if (pending && !update_log::is_held(doc_id)) {
    NUVEL_CHECK(run(db, "DELETE FROM doc_states WHERE doc_id = ?1", doc_id));
    NUVEL_CHECK(run(db, "UPDATE documents SET cloud_content_at = NULL WHERE id = ?1", doc_id));
  }
  NUVEL_CHECK(tx.commit());
  return true;
}

}  // namespace nuvel::shares
