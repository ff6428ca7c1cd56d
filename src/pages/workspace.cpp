#include "pages/workspace.hpp"

#include "pages/ids.hpp"

namespace nuvel::pages {

namespace {

Status run_bound(store::Db& db, const char* sql, std::string_view workspace_id) {
  NUVEL_TRY(auto st, db.prepare(sql));
  return st.bind(1, workspace_id).run();
}

}  // namespace

Result<std::int64_t> workspace_purge(store::Db& db, std::string_view workspace_id) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  // Versions and pictures first: they are found through the page rows.
  NUVEL_CHECK(run_bound(
      db, "DELETE FROM versions WHERE document_id IN (SELECT id FROM documents WHERE workspace_id = ?1)", workspace_id));
  // A page's pictures are the rows under the exact prefix "attachments/<id>/": the range [prefix, id + "0")
  // holds exactly the texts that start with it ("0" follows "/"), with no pattern characters involved.
  NUVEL_CHECK(run_bound(db,
                        "DELETE FROM attachments WHERE EXISTS (SELECT 1 FROM documents d WHERE d.workspace_id = ?1 "
                        "AND attachments.rel_path >= 'attachments/' || d.id || '/' "
                        "AND attachments.rel_path < 'attachments/' || d.id || '0')",
                        workspace_id));
  NUVEL_CHECK(run_bound(db, "DELETE FROM picture_conversions WHERE workspace_id = ?1", workspace_id));
  NUVEL_CHECK(run_bound(db, "DELETE FROM documents WHERE workspace_id = ?1", workspace_id));
  std::int64_t deleted = db.changes();
  NUVEL_CHECK(tx.commit());
  return deleted;
}

Result<std::int64_t> workspace_doc_count(store::Db& db, std::string_view workspace_id) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto st, db.prepare("SELECT count(*) FROM documents WHERE workspace_id = ?1 AND deleted_at IS NULL"));
  st.bind(1, workspace_id);
  NUVEL_TRY(bool row, st.step());
  return row ? st.int64(0) : 0;
}

Result<WorkspacePlanStats> workspace_plan_stats(store::Db& db, std::string_view workspace_id) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  WorkspacePlanStats stats;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT COUNT(*), COALESCE(SUM(deleted_at IS NULL), 0), COALESCE(MAX(updated_at), 0) "
                                  "FROM documents WHERE workspace_id = ?1"));
    st.bind(1, workspace_id);
    NUVEL_TRY(bool row, st.step());
    if (row) {
      stats.docs = st.int64(0);
      stats.live_pages = st.int64(1);
      stats.last_edit = st.int64(2);
    }
  }
  {
    // mine: distinct hashes of the workspace's pictures that may sync (not too large); each counts
    // once, at the largest size any row of that hash knows, and as new unless some row was uploaded.
    NUVEL_TRY(auto st, db.prepare(
        "WITH mine AS ("
        "  SELECT DISTINCT a.hash FROM attachments a"
        "  WHERE substr(a.rel_path, 1, 12) = 'attachments/'"
        "    AND instr(substr(a.rel_path, 13), '/') > 1"
        "    AND a.too_large = 0"
        "    AND substr(a.rel_path, 13, instr(substr(a.rel_path, 13), '/') - 1)"
        "        IN (SELECT id FROM documents WHERE workspace_id = ?1)),"
        " per AS ("
        "  SELECT COALESCE((SELECT MAX(b.size_bytes) FROM attachments b WHERE b.hash = m.hash), 0) AS bytes,"
        "         EXISTS (SELECT 1 FROM attachments c WHERE c.hash = m.hash AND c.uploaded_at IS NOT NULL) AS up"
        "  FROM mine m)"
        " SELECT COALESCE(SUM(bytes), 0), COALESCE(SUM(CASE WHEN up THEN 0 ELSE bytes END), 0) FROM per"));
    st.bind(1, workspace_id);
    NUVEL_TRY(bool row, st.step());
    if (row) {
      stats.picture_bytes = st.int64(0);
      stats.new_picture_bytes = st.int64(1);
    }
  }
  return stats;
}

Result<std::int64_t> move_workspace(store::Db& db, std::string_view source, std::string_view target,
                                    std::string_view parent) {
  NUVEL_CHECK(check_workspace_id(source, "source workspace id"));
  NUVEL_CHECK(check_workspace_id(target, "target workspace id"));
  NUVEL_CHECK(check_page_id(parent, "parent page id"));
  // Into itself, the re-parenting could hang an ancestor of `parent` under it and close a cycle.
  if (source == target) return error("the pages of a workspace cannot move into that same workspace");
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  // Re-parent before the move, so "a live page of the source" still sees the source as it was.
  {
    NUVEL_TRY(auto st, db.prepare("UPDATE documents SET parent_id = CASE WHEN parent_id IS NULL OR parent_id NOT IN "
                                  "(SELECT id FROM documents WHERE workspace_id = ?1 AND deleted_at IS NULL) "
                                  "THEN ?3 ELSE parent_id END "
                                  "WHERE workspace_id = ?1 AND deleted_at IS NULL AND id <> ?3"));
    NUVEL_CHECK(st.bind(1, source).bind(3, parent).run());
  }
  std::int64_t moved = 0;
  {
    NUVEL_TRY(auto st, db.prepare("UPDATE documents SET workspace_id = ?2, cloud_synced_at = NULL "
                                  "WHERE workspace_id = ?1 AND deleted_at IS NULL AND id <> ?3"));
    NUVEL_CHECK(st.bind(1, source).bind(2, target).bind(3, parent).run());
    moved = db.changes();
  }
  NUVEL_CHECK(tx.commit());
  return moved;
}

}  // namespace nuvel::pages
