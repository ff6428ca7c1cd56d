/*
 * Saves a page's search text and fold, each with its version, in one UPDATE. Both versions are
 * checked before anything is prepared, so a refused call leaves the database untouched.
 */
#include "update_log/store_glue.hpp"

#include <string>

#include "store/store_errors.hpp"

namespace nuvel::update_log {

Status write_search_text(store::Db& db, std::string_view doc_id, std::string_view text, std::int64_t text_version,
                         std::string_view fold, std::int64_t fold_version) {
  constexpr const char* STAGE = "saving the search text";
  if (text_version < 1) return error("search text version must be 1 or more, got " + std::to_string(text_version));
  if (fold_version < 1) return error("search text version must be 1 or more, got " + std::to_string(fold_version));
  // Matching no row is not an error: a page without a doc_texts row stores nothing and still
  // answers success.
  auto q = db.prepare("UPDATE doc_texts SET body_text = ?2, body_text_v = ?3, fold_body = ?4, fold_body_v = ?5 WHERE doc_id = ?1");
  if (!q) return store::save_error(db, STAGE, q.error_text());
  q->bind(1, doc_id).bind(2, text).bind(3, text_version).bind(4, fold).bind(5, fold_version);
  auto st = q->run();
  if (!st) return store::save_error(db, STAGE, st.error_text());
  return {};
}

}  // namespace nuvel::update_log
