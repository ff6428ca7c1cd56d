#include "update_log/store_glue.hpp"

#include <string>

namespace nuvel::update_log {

Error save_failure(store::Db& db, const char* stage, Error failure) {
  const char* kind = "unavailable";
  switch (db.error_code()) {
    case SQLITE_PERM:
    case SQLITE_READONLY: kind = "access-denied"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: kind = "already-running"; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: kind = "locked"; break;
    case SQLITE_FULL: kind = "disk-full"; break;
    default: break;
  }
  return error(std::string("[") + kind + "] " + stage + ": " + failure.text);
}

Status write_search_text(store::Db& db, std::string_view doc_id, std::string_view text, std::int64_t text_version,
                         std::string_view fold, std::int64_t fold_version) {
  if (text_version < 1) return error("search text version must be 1 or more, got " + std::to_string(text_version));
  if (fold_version < 1) return error("search text version must be 1 or more, got " + std::to_string(fold_version));
  auto q = db.prepare("UPDATE documents SET body_text = ?2, body_text_v = ?3, fold_body = ?4, fold_body_v = ?5 WHERE id = ?1");
  if (!q) return save_failure(db, "saving the search text", std::move(q).take_error());
  q->bind(1, doc_id).bind(2, text).bind(3, text_version).bind(4, fold).bind(5, fold_version);
  auto st = q->run();
  if (!st) return save_failure(db, "saving the search text", std::move(st).take_error());
  return {};
}

}  // namespace nuvel::update_log
