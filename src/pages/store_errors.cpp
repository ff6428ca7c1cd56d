/*
 * Puts a bracketed kind word, chosen from the connection's current SQLite error code, before the
 * stage and the error text.
 */
#include "pages/store_errors.hpp"

#include <sqlite3.h>

namespace nuvel::pages {

namespace {
// Interim mapping until the store module's save_error is on main.
const char* kind_of(int code) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
  // SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_READONLY: return "access-denied";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "already-running";
    case SQLITE_FULL: return "disk-full";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "locked";
    default: return "unavailable";
  }
}
}  // namespace

Error save_failure(const store::Db& db, std::string_view stage, const std::string& text) {
  return error("[" + std::string(kind_of(db.error_code())) + "] " + std::string(stage) + ": " + text);
}

}  // namespace nuvel::pages
