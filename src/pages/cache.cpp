/*
 * Measures, lists and trims the page content kept in the local database. The totals and the
 * per-page rows only read; evict deletes the stored content of one page, and the last two
 * functions set and query the offline mark. evict does not look at that mark, so a caller that
 * wants marked pages kept has to check it first. Ids passed in are checked before a statement is
 * prepared with them.
 */
#include "pages/cache.hpp"

#include "pages/ids.hpp"

namespace nuvel::pages {

namespace {

// Reads the first column of the first row as a number; a query without rows counts as 0.
Result<std::int64_t> scalar(store::Db& db, const char* sql) {
  NUVEL_TRY(auto st, db.prepare(sql));
  NUVEL_TRY(bool row, st.step());
  return row ? st.int64(0) : 0;
}

}  // namespace

Result<CacheUsage> cache_usage(store::Db& db) {
  CacheUsage u;
  // The log total is added once, over every row of the log whatever its page.
  NUVEL_TRY(u.crdt_bytes, scalar(db,
                                 "SELECT COALESCE(SUM(length(crdt_state)), 0) + (SELECT "
                                 "COALESCE(SUM(length(update_bytes)), 0) FROM doc_updates) FROM doc_states"));
  // Counts stored contents without looking at deleted_at, whereas the next count skips deleted
  // documents, so the two need not add up to a number of pages.
  NUVEL_TRY(u.downloaded_docs, scalar(db, "SELECT COUNT(*) FROM doc_states"));
  NUVEL_TRY(u.online_only_docs, scalar(db,
                                       "SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL "
                                       "AND id NOT IN (SELECT doc_id FROM doc_states)"));
  NUVEL_TRY(u.offline_available_docs,
            scalar(db, "SELECT COUNT(*) FROM documents WHERE offline_available = 1 AND deleted_at IS NULL"));
  NUVEL_TRY(u.attachment_bytes,
            scalar(db, "SELECT COALESCE(SUM(size_bytes), 0) FROM attachments WHERE size_bytes IS NOT NULL"));
  // Rows whose size is unknown are missing from attachment_bytes; when this count is not zero,
  // that sum is only a lower bound.
  NUVEL_TRY(u.attachment_unsized, scalar(db, "SELECT COUNT(*) FROM attachments WHERE size_bytes IS NULL"));
  return u;
}

// In the query '0' is the character right after '/', so for the id ab the range takes in
// attachments/ab/x.png but not attachments/abc/x.png. The left join keeps pages without stored
// content, whose state then adds 0 bytes.
Result<std::vector<CacheEntryRow>> cache_entries(store::Db& db) {
  // A page's pictures: rows in [attachments/<id>/, attachments/<id>0), exactly those under the prefix,
  // found through the rel_path key rather than a pattern built from the id.
  NUVEL_TRY(
      auto st,
      db.prepare("SELECT d.id, d.workspace_id, d.parent_id, d.offline_available, d.last_opened_at,"
                 " COALESCE(length(s.crdt_state), 0) + COALESCE((SELECT SUM(length(u.update_bytes)) FROM doc_updates u"
                 "   WHERE u.doc_id = d.id), 0),"
                 " COALESCE((SELECT SUM(a.size_bytes) FROM attachments a WHERE a.size_bytes IS NOT NULL"
                 "   AND a.rel_path >= 'attachments/' || d.id || '/'"
                 "   AND a.rel_path < 'attachments/' || d.id || '0'), 0),"
                 " s.doc_id IS NOT NULL,"
                 " s.doc_id IS NOT NULL AND (d.cloud_synced_at IS NULL OR d.cloud_synced_at <> d.updated_at)"
                 " FROM documents d LEFT JOIN doc_states s ON s.doc_id = d.id WHERE d.deleted_at IS NULL"));
  std::vector<CacheEntryRow> rows;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    // The indexes follow the column order of the SELECT and the values follow the field order of
    // the row, so a new column has to fit both. The last flag marks stored content that the cloud
    // has not confirmed at the current version, which evict would leave in place.
    rows.push_back(CacheEntryRow{st.text(0), st.opt_text(1), st.opt_text(2), st.int64(3) != 0, st.opt_int64(4),
                                 st.int64(5), st.int64(6), st.int64(7) != 0, st.int64(8) != 0});
  }
  return rows;
}

Result<bool> evict(store::Db& db, std::string_view id, const IsHeld& is_held) {
  NUVEL_CHECK(check_page_id(id));
  // A held page answers false just like one that cannot be evicted, so the caller can't tell the
  // two apart.
  if (is_held(id)) return false;
  // Only content the cloud confirmed at exactly this version may go; the clearing triggers then drop
  // the page's log and outbox rows.
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_TRY(auto st, db.prepare("DELETE FROM doc_states WHERE doc_id = ?1 AND doc_id IN (SELECT id FROM documents "
                                "WHERE cloud_synced_at IS NOT NULL AND cloud_synced_at = updated_at)"));
  NUVEL_CHECK(st.bind(1, id).run());
  // Covers an unknown id, a page without stored content and one not confirmed at its current
  // version. The count has to be read before the UPDATE below replaces it.
  if (db.changes() == 0) return false;  // the transaction rolls back untouched
  // Commits together with the deletion, so a failure in between leaves both the content and this
  // column as they were.
  NUVEL_TRY(auto content, db.prepare("UPDATE documents SET cloud_content_at = NULL WHERE id = ?1"));
  NUVEL_CHECK(content.bind(1, id).run());
  NUVEL_CHECK(tx.commit());
  return true;
}

Status set_offline_available(store::Db& db, std::string_view id, bool available) {
  NUVEL_CHECK(check_page_id(id));
  NUVEL_TRY(auto st, db.prepare("UPDATE documents SET offline_available = ?2 WHERE id = ?1"));
  // An unknown id matches no row, which still counts as success.
  return st.bind(1, id).bind(2, available ? 1 : 0).run();
}

Result<std::vector<std::string>> offline_available_ids(store::Db& db, std::string_view workspace_id) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto st, db.prepare("SELECT id FROM documents WHERE workspace_id = ?1 AND deleted_at IS NULL "
                                "AND offline_available = 1"));
  st.bind(1, workspace_id);
  std::vector<std::string> ids;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    ids.push_back(st.text(0));
  }
  return ids;
}

}  // namespace nuvel::pages
