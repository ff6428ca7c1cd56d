/*
 * Keeps one database row per picture path and answers what still has to be uploaded, what is
 * uploaded and what is too large. Uploads are judged by content hash together with the owner of
 * the space a page is shared in, so one upload can settle several rows, though not across owners.
 * The owner is worked out in SQL from the page id inside the path, while the scoped listing and
 * the size backfill look up a page's workspace in a map read beforehand. Recording checks the
 * shape of a path, and the backfill skips rows whose path fails that check.
 */
#include "attachments/rows.hpp"

#include <map>

namespace nuvel::attachments {
namespace {

// The owner of the shared space holding a row's page, NULL for the user's own pages. The page id is
// the text after "attachments/" up to the next "/".
constexpr const char* OWNER_OF_X =
    "(SELECT s.owner_id FROM documents d JOIN shares s ON s.space = d.workspace_id"
    " WHERE d.id = substr(x.rel_path, 13, instr(substr(x.rel_path, 13), '/') - 1) LIMIT 1)";

// Prepares, binds and runs one statement that answers no rows. The second value is bound only when
// given, so statements with a single placeholder can use it too.
Status run(store::Db& db, const char* sql, std::string_view a, std::optional<std::string_view> b = std::nullopt) {
  NUVEL_TRY(auto st, db.prepare(sql));
  st.bind(1, a);
  if (b) st.bind(2, *b);
  return st.run();
}

// Collects the first column of every row. A failing step returns the error and drops what was
// gathered, so a caller never takes a partial list for a full one.
Result<std::vector<std::string>> texts(store::Db& db, const char* sql,
                                       std::optional<std::string_view> arg = std::nullopt) {
  NUVEL_TRY(auto st, db.prepare(sql));
  if (arg) st.bind(1, *arg);
  std::vector<std::string> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    out.push_back(st.text(0));
  }
  return out;
}

// Pages without a workspace are left out, and callers therefore skip the attachments of such
// pages.
Result<std::map<std::string, std::string>> page_workspaces(store::Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT id, workspace_id FROM documents WHERE workspace_id IS NOT NULL"));
  std::map<std::string, std::string> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    out[st.text(0)] = st.text(1);
  }
  return out;
}

// The second "/"-separated component, as the scoped listing reads it (no shape check).
std::optional<std::string> second_component(std::string_view rel_path) {
  // "attachments/p1/a.png" gives "p1", and so does "attachments/p1" with no second slash. Only a
  // path without any slash gives nothing.
  auto first = rel_path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = rel_path.substr(first + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

bool valid_rel_path(std::string_view p) {
  if (!p.starts_with("attachments/")) return false;
  if (p.find('\0') != std::string_view::npos || p.find('\\') != std::string_view::npos) return false;
  // "attachments/" has 12 characters. The SQL above starts at 13 for the same spot because substr
  // counts from 1 there.
  auto rest = p.substr(12);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  auto page = rest.substr(0, slash), name = rest.substr(slash + 1);
  auto ok = [](std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos;
  };
  // The name is everything after the second slash, so a fourth component shows up as a slash
  // inside it: "attachments/p1/a/b" is refused for the name "a/b".
  return ok(page) && ok(name);
}

std::optional<std::string> page_of(std::string_view p) {
  if (!valid_rel_path(p)) return std::nullopt;
  auto rest = p.substr(12);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string bad_rel_path_text(std::string_view rel_path) { return "not an attachment path: " + std::string(rel_path); }

Status record_attachment(store::Db& db, std::string_view rel_path, std::string_view hash) {
  if (!valid_rel_path(rel_path)) return error(bad_rel_path_text(rel_path));
  // In the update, "attachments" means the old row and "excluded" the new values, and every CASE
  // sees the old hash whatever the order of the assignments. A row with hash h1 uploaded at 50
  // keeps 50 when h1 is recorded again, but gets NULL with h2. COALESCE is needed because MAX over
  // no rows is NULL.
  return run(db,
             "INSERT INTO attachments (rel_path, hash, uploaded_at, too_large)"
             " VALUES (?1, ?2, NULL, COALESCE((SELECT MAX(too_large) FROM attachments WHERE hash = ?2), 0))"
             " ON CONFLICT(rel_path) DO UPDATE SET"
             " uploaded_at = CASE WHEN attachments.hash = excluded.hash THEN attachments.uploaded_at ELSE NULL END,"
             " too_large = CASE WHEN attachments.hash = excluded.hash THEN attachments.too_large"
             " ELSE excluded.too_large END,"
             " hash = excluded.hash",
             rel_path, hash);
}

Status forget_attachment(store::Db& db, std::string_view rel_path) {
  return run(db, "DELETE FROM attachments WHERE rel_path = ?1", rel_path);
}

Status mark_uploaded(store::Db& db, std::string_view rel_path, std::int64_t now_ms) {
  // Marks every row with the same hash and the same owner as the given path. With one picture on
  // two of the user's own pages and on a page shared by someone else, marking one of the first two
  // marks both but not the third. IS is used because the owner of own pages is NULL, which "="
  // would never match. An unknown path has no hash and changes nothing.
  std::string sql = std::string(
                        "UPDATE attachments AS x SET uploaded_at = ?2"
                        " WHERE x.hash = (SELECT hash FROM attachments WHERE rel_path = ?1)"
                        " AND ") +
                    OWNER_OF_X + " IS (SELECT " + OWNER_OF_X + " FROM attachments x WHERE x.rel_path = ?1)";
  NUVEL_TRY(auto st, db.prepare(sql));
  st.bind(1, rel_path).bind(2, now_ms);
  return st.run();
}

Status mark_too_large(store::Db& db, std::string_view hash) {
  return run(db, "UPDATE attachments SET too_large = 1 WHERE hash = ?1", hash);
}

Result<std::vector<std::string>> paths_for_hash(store::Db& db, std::string_view hash) {
  return texts(db, "SELECT rel_path FROM attachments WHERE hash = ?1", hash);
}

Result<std::vector<std::string>> tracked_paths(store::Db& db) { return texts(db, "SELECT rel_path FROM attachments"); }

Result<std::vector<std::string>> uploaded_hashes(store::Db& db) {
  // Counts only the user's own pages; an upload made for a space with an owner doesn't put its
  // hash in this list.
  std::string sql = std::string("SELECT DISTINCT x.hash FROM attachments x WHERE x.uploaded_at IS NOT NULL AND ") +
                    OWNER_OF_X + " IS NULL";
  return texts(db, sql.c_str());
}

Result<std::vector<std::string>> too_large_hashes(store::Db& db) {
  return texts(db, "SELECT DISTINCT hash FROM attachments WHERE too_large = 1 AND uploaded_at IS NULL");
}

Result<std::vector<AttachmentRow>> list_unuploaded(store::Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT rel_path, hash FROM attachments WHERE uploaded_at IS NULL"));
  std::vector<AttachmentRow> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    out.push_back({st.text(0), st.text(1)});
  }
  return out;
}

Result<std::vector<ScopedAttachmentRow>> list_unuploaded_scoped(store::Db& db) {
  NUVEL_TRY(auto pages, page_workspaces(db));
  NUVEL_TRY(auto st, db.prepare("SELECT rel_path, hash, too_large FROM attachments WHERE uploaded_at IS NULL"));
  std::vector<ScopedAttachmentRow> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    std::string rel = st.text(0);
    auto page = second_component(rel);
    // Rows whose path has no page, or whose page has no workspace, are passed over silently and
    // stay not uploaded.
    if (!page) continue;
    auto ws = pages.find(*page);
    if (ws == pages.end()) continue;
    out.push_back({rel, st.text(1), ws->second, st.int64(2) != 0});
  }
  return out;
}

Result<std::uint64_t> backfill_sizes(store::Db& db, const SizeOf& size_of) {
  NUVEL_TRY(auto pages, page_workspaces(db));
  // The list is read to its end before the first update, so no query is still walking the table
  // while its rows change.
  NUVEL_TRY(auto paths, texts(db, "SELECT rel_path FROM attachments WHERE size_bytes IS NULL"));
  NUVEL_TRY(auto update, db.prepare("UPDATE attachments SET size_bytes = ?2 WHERE rel_path = ?1"));
  std::uint64_t filled = 0;
  for (const auto& rel : paths) {
    // A row of any other shape is never joined onto a folder.
    auto page = page_of(rel);
    if (!page) continue;
    auto ws = pages.find(*page);
    if (ws == pages.end()) continue;
    auto size = size_of(ws->second, rel);
    // Tests whether there is an answer, not its value, so an empty file is recorded with size 0
    // and isn't asked for again.
    if (!size) continue;
    // One prepared statement serves all rows, and SQLite requires a reset before new values can be
    // bound to a statement that has run.
    update.reset();
    update.bind(1, rel).bind(2, std::int64_t(*size));
    NUVEL_CHECK(update.run());
    ++filled;
  }
  return filled;
}

}  // namespace nuvel::attachments
