/*
 * Writes check, repair and failure records to three capped tables and reads totals and recent
 * entries back as JSON. Each record function inserts first and then prunes by distance from the
 * newest id, so the row just written counts toward the cap. A failed insert returns at once,
 * before the prune.
 */
#include "update_log/log_records.hpp"


#include "update_log/update_log.hpp"

namespace nuvel::update_log {

using store::Db;

namespace {

// The statement must take RECORD_KEEP as ?1. On an empty table max(id) is NULL, so the comparison
// is not true for any row and nothing is deleted.
Status prune(Db& db, const char* sql) {
  NUVEL_TRY(auto q, db.prepare(sql));
  return q.bind(1, RECORD_KEEP).run();
}

// Reads the first column of the first row, or 0 without a row. The callers pass a count or a
// coalesced sum, which yield exactly one row that is not NULL.
Result<std::int64_t> single_int(Db& db, const char* sql) {
  NUVEL_TRY(auto q, db.prepare(sql));
  NUVEL_TRY(bool row, q.step());
  return row ? q.int64(0) : 0;
}

// Keeps SQL NULL as JSON null, so an empty log does not show up as a row written at time 0.
nlohmann::ordered_json opt_int(const store::Statement& q, int col) {
  return q.is_null(col) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(q.int64(col));
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Indexes the first byte to drop, which exists because the text is longer than the limit. For
  // "aé" (61 C3 A9) and limit 2, text[2] is the continuation byte A9, so end moves to 1; C3 there
  // starts a character, and "a" is left.
  std::size_t end = limit;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (std::uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string repair_line(std::string_view doc_id, std::string_view moment, std::int64_t bytes) {
  return "[nuvel update-log] REPAIR " + (cut_text(doc_id)) + " at " + (cut_text(moment)) +
         ": " + std::to_string(bytes) + " bytes the log lacked";
}

std::string failure_line(std::string_view doc_id, std::string_view what, std::string_view reason) {
  return "[nuvel update-log] write failed " + (cut_text(doc_id)) + " (" + (cut_text(what)) +
         "): " + (cut_text(reason));
}

// The cutoff is a distance in ids, not a count of routine rows. Kept verdicts use up ids too, so
// fewer than RECORD_KEEP routine rows may remain.
Status record_check(Db& db, std::string_view doc_id, std::string_view moment, std::string_view verdict,
                    std::string_view detail) {
  {
    NUVEL_TRY(auto q, db.prepare("INSERT INTO doc_log_checks (doc_id, at, moment, verdict, detail) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5)"));
    NUVEL_CHECK(q.bind(1, cut_text(doc_id))
                    .bind(2, now_ms())
                    .bind(3, cut_text(moment))
                    .bind(4, cut_text(verdict))
                    .bind(5, cut_text(detail))
                    .run());
  }
  // Ids count all verdicts; only the routine ones age out.
  return prune(db, "DELETE FROM doc_log_checks WHERE verdict NOT IN ('repaired', 'recovered') "
                   "AND id <= (SELECT max(id) FROM doc_log_checks) - ?1");
}

Status record_repair(Db& db, std::string_view doc_id, std::string_view moment, std::int64_t bytes) {
  {
    NUVEL_TRY(auto q, db.prepare("INSERT INTO doc_log_repairs (doc_id, at, moment, bytes) VALUES (?1, ?2, ?3, ?4)"));
    NUVEL_CHECK(q.bind(1, cut_text(doc_id)).bind(2, now_ms()).bind(3, cut_text(moment)).bind(4, bytes).run());
  }
  // With newest id 20001 the cutoff is 1: row 1 goes and ids 2 to 20001 stay, which is 20,000
  // rows.
  return prune(db, "DELETE FROM doc_log_repairs WHERE id <= (SELECT max(id) FROM doc_log_repairs) - ?1");
}

Status record_failure(Db& db, std::string_view doc_id, std::string_view what, std::string_view reason) {
  {
    NUVEL_TRY(auto q, db.prepare("INSERT INTO doc_log_failures (doc_id, at, what, reason) VALUES (?1, ?2, ?3, ?4)"));
    NUVEL_CHECK(q.bind(1, cut_text(doc_id)).bind(2, now_ms()).bind(3, cut_text(what)).bind(4, cut_text(reason)).run());
  }
  return prune(db, "DELETE FROM doc_log_failures WHERE id <= (SELECT max(id) FROM doc_log_failures) - ?1");
}

// Runs one query after another; the first that fails ends the call with its error, so a partly
// filled object is never returned. Counts cover only rows still stored and can fall after a prune.
Result<nlohmann::ordered_json> stats(Db& db) {
  using J = nlohmann::ordered_json;
  // A "repaired" verdict counts as a check; "recovered" is counted apart, so the two figures do
  // not overlap.
  NUVEL_TRY(auto checks, single_int(db, "SELECT count(*) FROM doc_log_checks WHERE verdict <> 'recovered'"));
  NUVEL_TRY(auto recovered, single_int(db, "SELECT count(*) FROM doc_log_checks WHERE verdict = 'recovered'"));
  std::int64_t repairs = 0, repaired_bytes = 0;
  {
    // sum() over no rows is NULL, hence the coalesce to 0.
    NUVEL_TRY(auto q, db.prepare("SELECT count(*), coalesce(sum(bytes), 0) FROM doc_log_repairs"));
    NUVEL_TRY(bool row, q.step());
    if (row) repairs = q.int64(0), repaired_bytes = q.int64(1);
  }
  NUVEL_TRY(auto folds, single_int(db, "SELECT coalesce(sum(folds), 0) FROM doc_log"));
  std::int64_t docs = 0, rows = 0, row_bytes = 0;
  J oldest = nullptr, newest = nullptr;
  {
    // An aggregate without GROUP BY gives one row even for an empty table; min and max are then
    // NULL and pass through opt_int as null.
    NUVEL_TRY(auto q, db.prepare("SELECT count(DISTINCT doc_id), count(*), coalesce(sum(length(update_bytes)), 0), "
                                 "min(at), max(at) FROM doc_updates"));
    NUVEL_TRY(bool row, q.step());
    if (row) {
      docs = q.int64(0), rows = q.int64(1), row_bytes = q.int64(2);
      oldest = opt_int(q, 3), newest = opt_int(q, 4);
    }
  }
  J recent_repairs = J::array();
  {
    NUVEL_TRY(auto q, db.prepare("SELECT doc_id, at, moment, bytes FROM doc_log_repairs ORDER BY id DESC LIMIT 20"));
    for (;;) {
      NUVEL_TRY(bool row, q.step());
      if (!row) break;
      // Entries are arrays read by position, so the column order is part of the reply.
      recent_repairs.push_back(J::array({q.text(0), q.int64(1), q.text(2), q.int64(3)}));
    }
  }
  J recent_failures = J::array();
  {
    NUVEL_TRY(auto q, db.prepare("SELECT doc_id, at, what, reason FROM doc_log_failures ORDER BY id DESC LIMIT 20"));
    for (;;) {
      NUVEL_TRY(bool row, q.step());
      if (!row) break;
      recent_failures.push_back(J::array({q.text(0), q.int64(1), q.text(2), q.text(3)}));
    }
  }
  NUVEL_TRY(auto failures, single_int(db, "SELECT count(*) FROM doc_log_failures"));

  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // text.
  J out = J::object();
  out["checks"] = checks;
  out["repairs"] = repairs;
  out["recovered"] = recovered;
  out["repairedBytes"] = repaired_bytes;
  out["recentRepairs"] = std::move(recent_repairs);
  out["failures"] = failures;
  out["recentFailures"] = std::move(recent_failures);
  out["docsWithRows"] = docs;
  out["rows"] = rows;
  out["rowBytes"] = row_bytes;
  out["folds"] = folds;
  out["oldestRowAt"] = std::move(oldest);
  out["newestRowAt"] = std::move(newest);
  return out;
}

Result<std::vector<std::string>> docs_with_rows(Db& db) {
  // A fold deletes the rows it took in, so a fully folded page drops out of this list.
  NUVEL_TRY(auto q, db.prepare("SELECT DISTINCT doc_id FROM doc_updates ORDER BY doc_id"));
  std::vector<std::string> ids;
  for (;;) {
    NUVEL_TRY(bool row, q.step());
    if (!row) break;
    ids.push_back(q.text(0));
  }
  return ids;
}

}  // namespace nuvel::update_log
