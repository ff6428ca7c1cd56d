/*
 * Keeps the queue in the table image_meta_pending, with at most one row per doc_id. Listing leaves
 * the rows in place, so a caller has to clear a page itself once it is done.
 */
#include "pictures/meta_queue.hpp"

namespace nuvel::pictures {

Status image_meta_mark(store::Db& db, std::string_view doc_id, std::string_view workspace_id, std::int64_t now_ms) {
  NUVEL_TRY(auto st, db.prepare("INSERT INTO image_meta_pending (doc_id, workspace_id, since) VALUES (?1, ?2, ?3)"
                                " ON CONFLICT(doc_id) DO NOTHING"));
  st.bind(1, doc_id).bind(2, workspace_id).bind(3, now_ms);
  return st.run();
}

Result<std::vector<ImageMetaPending>> image_meta_pending(store::Db& db) {
  // doc_id settles the order of pages marked in the same millisecond.
  NUVEL_TRY(auto st, db.prepare("SELECT doc_id, workspace_id FROM image_meta_pending ORDER BY since, doc_id"));
  std::vector<ImageMetaPending> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    out.push_back({st.text(0), st.text(1)});
  }
  return out;
}

Status image_meta_clear(store::Db& db, std::string_view doc_id) {
  // Clearing a page that is not queued deletes nothing and is no error.
  NUVEL_TRY(auto st, db.prepare("DELETE FROM image_meta_pending WHERE doc_id = ?1"));
  st.bind(1, doc_id);
  return st.run();
}

}  // namespace nuvel::pictures
