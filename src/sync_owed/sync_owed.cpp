/*
 * Decides whether the local page store can be deleted without losing work, and deletes it. The
 * guard takes the store's owner from the meta table, sorts the workspaces in the settings text by
 * owner, and adds ids that occur only in page rows. It then runs the counting queries over those
 * groups and turns the first nonzero result into a refusal. The deletion repeats none of these
 * checks, so the guard has to run before it. Ids reach the SQL as bound parameters; only the list
 * of placeholders is built as text.
 */
#include "sync_owed/sync_owed.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace nuvel::sync_owed {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Starts each refusal of the guard. A failed query is returned without it, so the prefix tells a
// verdict from a database error.
constexpr const char* REFUSED = "refused: the store is not wiped, ";

// "?, ?, ?" for the ids; a lone "?" (bound to NULL, matching nothing) for none.
std::string id_list(std::size_t n) {
  if (n == 0) return "?";
  std::string out = "?";
  // The first "?" is already there, so n = 3 adds two more.
  for (std::size_t i = 1; i < n; ++i) out += ", ?";
  return out;
}

// Runs a COUNT over the ids (then `last`, when given, as the final parameter).
Result<std::int64_t> count_over(store::Db& db, const std::string& sql, const std::vector<std::string>& ids,
                                const std::optional<std::optional<std::string>>& last = std::nullopt) {
  NUVEL_TRY(auto st, db.prepare(sql));
  int i = 1;
  // With no ids the SQL still has one placeholder. Filling it here moves `i` to 2, so `last` lands
  // in the right slot.
  if (ids.empty()) st.bind_null(i++);
  for (const auto& id : ids) st.bind(i++, id);
  // The outer optional says whether the SQL has one more placeholder, the inner one is its value.
  // After three ids this is parameter 4.
  if (last) st.bind(i, *last);
  NUVEL_TRY(bool row, st.step());
  return row ? st.int64(0) : 0;
}

std::string reader_message(const Json::exception& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
    return what.substr(close + 2);
  // Text without the prefix, or without a closing "] ", passes unchanged.
  return what;
}

// A failed query, a missing row, a NULL and an empty text all come back as absent, so the guard
// refuses in each of these cases instead of going on without an owner.
std::optional<std::string> store_owner(store::Db& db) {
  auto st = db.prepare("SELECT value FROM meta WHERE key = 'cloud-data-owner'");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return std::nullopt;
  std::string owner = st->text(0);
  if (owner.empty()) return std::nullopt;
  return owner;
}

// Counts workspaces, not pages: rows with 4, 0 and 1 docs give 2.
std::int64_t with_pages(const std::vector<Made>& rows) {
  return std::count_if(rows.begin(), rows.end(), [](const Made& m) { return m.docs > 0; });
}

}  // namespace

Result<Owed> owed(store::Db& db, std::vector<std::string> ids, const std::optional<std::string>& account) {
  // This has to come before the shared spaces are added: with nothing asked for, even a store full
  // of shares answers zeros. An account alone is enough to go on.
  if (ids.empty() && !account) return Owed{};
  {
    NUVEL_TRY(auto st, db.prepare("SELECT DISTINCT space FROM shares"));
    for (;;) {
      NUVEL_TRY(bool row, st.step());
      if (!row) break;
      std::string space = st.text(0);
      // A repeated id would not change the counts, since IN only tests membership.
      if (std::find(ids.begin(), ids.end(), space) == ids.end()) ids.push_back(std::move(space));
    }
  }
  const std::string in = "(" + id_list(ids.size()) + ")";
  Owed o;
  // EXISTS counts a page once, however many outbox rows it has. Without outbox rows, a page needs
  // a doc_states row and one sign of being behind: a stamp of 5 with updated_at 6 is owed, 5 with
  // 5 is not. The NULL test is separate because `<>` against NULL is not true in SQL.
  NUVEL_TRY(
      o.pages,
      count_over(db,
                 "SELECT COUNT(*) FROM documents d WHERE d.workspace_id IN " + in +
                     " AND (EXISTS (SELECT 1 FROM cloud_outbox o WHERE o.doc_id = d.id)"
                     " OR (d.id IN (SELECT doc_id FROM doc_states) AND (d.cloud_log_ok = 0 OR d.cloud_synced_at IS NULL"
                     " OR d.cloud_synced_at <> d.updated_at)))",
                 ids));
  // A page that owes both its content and its trash change counts here and in `pages`, so the sum
  // is a number of changes, not of pages.
  NUVEL_TRY(o.trash,
            count_over(db, "SELECT COUNT(*) FROM documents WHERE workspace_id IN " + in + " AND trash_owed IS NOT NULL",
                       ids));
  // A picture belongs to a page through its path: 'attachments/p1/b.png' goes with page p1. A row
  // whose path leads to no page of these workspaces is not counted.
  NUVEL_TRY(o.pictures, count_over(db,
                                   "SELECT COUNT(*) FROM attachments a WHERE a.uploaded_at IS NULL AND EXISTS"
                                   " (SELECT 1 FROM documents d WHERE d.workspace_id IN " +
                                       in + " AND a.rel_path LIKE 'attachments/' || d.id || '/%')",
                                   ids));
  // Versions count only under a page that has a sync stamp. A page with content but no stamp is
  // already in `pages`.
  NUVEL_TRY(o.versions, count_over(db,
                                   "SELECT COUNT(*) FROM versions v JOIN documents d ON v.document_id = d.id"
                                   " WHERE d.workspace_id IN " +
                                       in +
                                       " AND v.payload IS NOT NULL AND v.cloud_created_at IS NULL"
                                       " AND v.deleted_at IS NULL AND d.cloud_synced_at IS NOT NULL",
                                   ids));
  // A purge matches by workspace or by account, so one queued for the account is found even when
  // its workspace is not among the ids. A row matching both counts once.
  NUVEL_TRY(o.purges, count_over(db,
                                 "SELECT COUNT(*) FROM purge_outbox WHERE workspace_id IN " + in +
                                     " OR (account IS NOT NULL AND account = ?)",
                                 ids, account));
  return o;
}

Result<std::vector<Made>> made(store::Db& db, const std::vector<std::string>& ids) {
  std::vector<Made> rows;
  for (const auto& id : ids) {
    Made m{id, 0, 0};
    {
      // The LEFT JOIN keeps pages that have no doc_states row in the count. SUM skips their NULL
      // length, and COALESCE turns the NULL sum of an unknown workspace into 0.
      NUVEL_TRY(auto st, db.prepare("SELECT COUNT(*), COALESCE(SUM(LENGTH(s.crdt_state)), 0) FROM documents d"
                                    " LEFT JOIN doc_states s ON s.doc_id = d.id WHERE d.workspace_id = ?1"));
      st.bind(1, id);
      NUVEL_TRY(bool row, st.step());
      if (row) {
        m.docs = st.int64(0);
        m.bytes = st.int64(1);
      }
    }
    // EXISTS adds each picture once; a picture with a NULL size adds nothing.
    NUVEL_TRY(auto st, db.prepare("SELECT COALESCE(SUM(a.size_bytes), 0) FROM attachments a WHERE EXISTS"
                                  " (SELECT 1 FROM documents d WHERE d.workspace_id = ?1"
                                  " AND a.rel_path LIKE 'attachments/' || d.id || '/%')"));
    st.bind(1, id);
    NUVEL_TRY(bool row, st.step());
    if (row) m.bytes += st.int64(0);
    rows.push_back(std::move(m));
  }
  return rows;
}

std::vector<ListedWorkspace> workspace_list(const Json& settings) {
  std::vector<ListedWorkspace> out;
  if (!settings.is_object()) return out;
  auto ws = settings.find("workspaces");
  if (ws == settings.end() || !ws->is_array()) return out;
  for (const auto& e : *ws) {
    if (!e.is_object()) continue;
    auto id = e.find("id");
    auto name = e.find("name");
    // Skipping an entry does not hide its pages from the guard: the id is then unlisted, and pages
    // under it count as ownerless.
    if (id == e.end() || !id->is_string() || name == e.end() || !name->is_string()) continue;
    ListedWorkspace w;
    w.id = id->get<std::string>();
    // An owner that is not text, such as 7, leaves the workspace listed but ownerless.
    if (auto owner = e.find("owner"); owner != e.end() && owner->is_string()) w.owner = owner->get<std::string>();
    auto cloud = e.find("cloudId");
    w.has_cloud_id = cloud != e.end() && cloud->is_string();
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<std::string> read_settings_text(const fs::path& data) {
  std::ifstream file(data / "settings.json", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A read error part-way would otherwise pass for a shorter file. Reaching the end does not set
  // this flag.
  if (file.bad()) return std::nullopt;
  return text;
}

Status wipe_loses_nothing(store::Db& db, const std::optional<std::string>& settings_text) {
  auto owner = store_owner(db);
  if (!owner) return error(std::string(REFUSED) + "this computer's data has no owner to hand over from");
  if (!settings_text) return error(std::string(REFUSED) + "settings.json could not be read");
  Json settings;
  try {
    settings = Json::parse(*settings_text);
  } catch (const Json::exception& e) {
    return error(std::string(REFUSED) + "settings.json is not readable: " + reader_message(e));
  }

  std::vector<std::string> owned, owned_without_cloud, ownerless;
  std::set<std::string> listed;
  for (const auto& w : workspace_list(settings)) {
    // Recorded before the owner is looked at: a workspace of another account joins no group below,
    // but must not be taken for an unlisted one either.
    listed.insert(w.id);
    if (!w.owner) {
      ownerless.push_back(w.id);
    } else if (*w.owner == *owner) {
      owned.push_back(w.id);
      // The id is then in both groups: `owed` counts its changes, and `made` catches pages that
      // look synced although the workspace has no cloud id.
      if (!w.has_cloud_id) owned_without_cloud.push_back(w.id);
    }
  }
  // Pages of a workspace the list does not know would be deleted unseen: they count as ownerless.
  // Shared spaces are left out here; `owed` counts what they still owe.
  {
    NUVEL_TRY(auto st, db.prepare("SELECT DISTINCT workspace_id FROM documents WHERE workspace_id IS NOT NULL"
                                  " AND workspace_id NOT IN (SELECT space FROM shares) ORDER BY workspace_id"));
    for (;;) {
      NUVEL_TRY(bool row, st.step());
      if (!row) break;
      std::string id = st.text(0);
      if (!listed.count(id) && std::find(ownerless.begin(), ownerless.end(), id) == ownerless.end())
        ownerless.push_back(std::move(id));
    }
  }

  // Passing the owner as the account counts its queued purges even when it owns no listed
  // workspace.
  NUVEL_TRY(Owed o, owed(db, owned, owner));
  if (o.sum() >= 1)
    return error(std::string(REFUSED) + std::to_string(o.sum()) + " change(s) are still waiting to sync");
  // Only workspaces with page rows block the wipe; an empty one has nothing to lose.
  NUVEL_TRY(auto never_synced, made(db, owned_without_cloud));
  if (auto n = with_pages(never_synced); n > 0)
    return error(std::string(REFUSED) + std::to_string(n) + " workspace(s) never reached the cloud");
  NUVEL_TRY(auto unowned, made(db, ownerless));
  std::int64_t n = with_pages(unowned);
  {
    // Pages without any workspace belong to no account either: they count as one more.
    NUVEL_TRY(auto st, db.prepare("SELECT EXISTS (SELECT 1 FROM documents WHERE workspace_id IS NULL)"));
    NUVEL_TRY(bool row, st.step());
    // EXISTS yields 0 or 1, so any number of loose pages adds one: two ownerless workspaces with
    // pages plus loose pages give 3.
    if (row && st.int64(0) != 0) ++n;
  }
  if (n > 0) return error(std::string(REFUSED) + std::to_string(n) + " workspace(s) belong to no account");
  return {};
}

Status wipe(store::Db& db) {
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  // An error returns before the commit, and the deletions already made are undone. The last
  // statement stores no row: it is the full-text table's rebuild command, and it comes after the
  // deletions so that the index matches what is left. Of `meta`, only the three key families go;
  // the owner entry stays.
  NUVEL_CHECK(
      db.exec("DELETE FROM documents;"
              "DELETE FROM attachments;"
              "DELETE FROM picture_conversions;"
              "DELETE FROM versions;"
              "DELETE FROM purge_outbox;"
              "DELETE FROM image_meta_pending;"
              "DELETE FROM meta WHERE key LIKE 'ws-state:%' OR key LIKE 'image-meta-v1-done:%'"
              " OR key LIKE 'ws-tree-pulled:%';"
              "INSERT INTO documents_fts(documents_fts) VALUES('rebuild');"));
  return tx.commit();
}

}  // namespace nuvel::sync_owed
