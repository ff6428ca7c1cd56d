/*
 * Runs the record and statistics commands through the test command host and checks the JSON, the
 * row caps, the text cutting and the lines on standard error. Cap tests fill a table with plain
 * SQL up to its edge, so that one or two commands are enough to cross it.
 */
#include "update_log/log_records.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "update_log/test_fixture.hpp"

namespace nuvel::update_log {
namespace {

using testing::LogStore;
using LogRecords = LogStore;

// Comparing the whole text pins the key order as well as the values, including the nulls for a log
// without rows.
TEST_F(LogRecords, EmptyStoreStats) {
  auto a = commands::call(app_, "update_log_stats");
  EXPECT_EQ(a.answer.text,
            R"({"checks":0,"repairs":0,"recovered":0,"repairedBytes":0,"recentRepairs":[],"failures":0,)"
            R"("recentFailures":[],"docsWithRows":0,"rows":0,"rowBytes":0,"folds":0,"oldestRowAt":null,"newestRowAt":null})");
  EXPECT_EQ(commands::call(app_, "update_log_docs_with_rows").answer.text, "[]");
}

// Page B is added and appended to before A, so the sorted list at the end cannot come from
// insertion order.
TEST_F(LogRecords, StatsCountEverything) {
  add_page("B", testing::bytes({1}), 0);
  add_page("A", testing::bytes({1}), 0);
  const Bytes u = testing::bytes({1, 2, 3});
  append_ok("B", {Row{u}, Row{u}});
  append_ok("A", {Row{u}});
  // No fold runs in this test, so the count is set by hand. The doc_log row it changes was created
  // by the append to A.
  sql("UPDATE doc_log SET folds = 2 WHERE doc_id = 'A'");
  // "match" and "repaired" make 2 checks; the two "recovered" verdicts are counted separately.
  for (auto* verdict : {"match", "repaired", "recovered", "recovered"}) {
    auto a = commands::call(app_, "update_log_record_check",
                            {{"docId", "A"}, {"moment", "close"}, {"verdict", verdict}, {"detail", ""}});
    ASSERT_EQ(a.answer.text, "null");
  }
  // Two more than the recent list holds: the total is 22 * 10 = 220 bytes, while the list runs
  // from r21 down to r2.
  for (int i = 0; i < 22; ++i) {
    commands::call(app_, "update_log_record_repair", {{"docId", "r" + std::to_string(i)}, {"moment", "quit"}, {"bytes", 10}});
  }
  commands::call(app_, "update_log_record_failure", {{"docId", "A"}, {"what", "append"}, {"reason", "disk"}});

  auto s = commands::call(app_, "update_log_stats").json();
  EXPECT_EQ(s["checks"], 2);
  EXPECT_EQ(s["recovered"], 2);
  EXPECT_EQ(s["repairs"], 22);
  EXPECT_EQ(s["repairedBytes"], 220);
  ASSERT_EQ(s["recentRepairs"].size(), 20u);
  EXPECT_EQ(s["recentRepairs"][0][0], "r21");  // newest first
  EXPECT_EQ(s["recentRepairs"][0].size(), 4u);
  EXPECT_EQ(s["recentRepairs"][0][2], "quit");
  EXPECT_EQ(s["failures"], 1);
  EXPECT_EQ(s["recentFailures"][0][3], "disk");
  EXPECT_EQ(s["docsWithRows"], 2);
  EXPECT_EQ(s["rows"], 3);
  // Three rows of 3 bytes each; the one-byte snapshots of the pages are not part of the log.
  EXPECT_EQ(s["rowBytes"], 9);
  EXPECT_EQ(s["folds"], 2);
  EXPECT_TRUE(s["oldestRowAt"].is_number_integer());
  // Both appends may fall in the same millisecond, so equal times must pass.
  EXPECT_LE(s["oldestRowAt"], s["newestRowAt"]);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log_checks WHERE detail = ''"), 4);  // empty, not null

  EXPECT_EQ(commands::call(app_, "update_log_docs_with_rows").answer.text, R"(["A","B"])");
}

TEST_F(LogRecords, RoutineChecksAgeOutAndRareOnesStay) {
  // 19,999 routine checks, one repaired and one recovered among the oldest.
  sql("INSERT INTO doc_log_checks (doc_id, at, moment, verdict, detail) VALUES ('A', 1, 'close', 'repaired', 'x'), "
      "('A', 1, 'launch', 'recovered', '')");
  // The two rare rows have ids 1 and 2, so these get ids 3 to 20001.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
      "INSERT INTO doc_log_checks (doc_id, at, moment, verdict, detail) SELECT 'A', 1, 'close', 'match', '' FROM n");
  auto check = [&] {
    commands::call(app_, "update_log_record_check", {{"docId", "A"}, {"moment", "quit"}, {"verdict", "match"}, {"detail", ""}});
  };
  check();  // newest id 20002: the oldest routine check (id 3) is 19,999 below it and stays
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log_checks"), 20002);
  check();  // newest id 20003: id 3 is now 20,000 below and goes
  // The cutoff is 20003 - 20000 = 3, leaving routine ids 4 to 20003. Ids 1 and 2 are below it as
  // well and stay only because of their verdicts.
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log_checks WHERE verdict = 'match'"), 20000);
  EXPECT_EQ(scalar("SELECT min(id) FROM doc_log_checks WHERE verdict = 'match'"), 4);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log_checks WHERE verdict IN ('repaired', 'recovered')"), 2);
}

TEST_F(LogRecords, RepairAndFailureTablesAreCapped) {
  for (const char* table : {"doc_log_repairs", "doc_log_failures"}) {
    std::string cols = std::string(table) == "doc_log_repairs" ? "(doc_id, at, moment, bytes) SELECT 'A', 1, 'quit', 1"
                                                              : "(doc_id, at, what, reason) SELECT 'A', 1, 'append', 'x'";
    // Fills ids 1 to 20000, exactly the cap. The single command per table below then writes id
    // 20001, and only row 1 has to go.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO " +
        std::string(table) + " " + cols + " FROM n");
  }
  commands::call(app_, "update_log_record_repair", {{"docId", "A"}, {"moment", "quit"}, {"bytes", 5}});
  commands::call(app_, "update_log_record_failure", {{"docId", "A"}, {"what", "append"}, {"reason", "new"}});
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log_repairs"), RECORD_KEEP);
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_log_failures"), RECORD_KEEP);
  EXPECT_EQ(scalar("SELECT min(id) FROM doc_log_failures"), 2);
  EXPECT_EQ(commands::call(app_, "update_log_stats").json()["recentFailures"][0][3], "new");
}

TEST_F(LogRecords, TextsAreCutAndLinesCannotBeForged) {
  std::string long_reason(5000, 'x');
  // The character takes bytes 2047 and 2048, counted from 0. A cut at 2048 would land on its
  // second byte, so cut_text steps back and keeps 2047 bytes.
  long_reason.replace(RECORD_TEXT_LIMIT - 1, 2, "é");  // a two-byte character across the limit
  commands::call(app_, "update_log_record_failure", {{"docId", "A"}, {"what", "append"}, {"reason", long_reason}});
  // length() of a text counts characters; the cast makes it count bytes.
  EXPECT_EQ(scalar("SELECT length(CAST(reason AS BLOB)) FROM doc_log_failures"), std::int64_t(RECORD_TEXT_LIMIT - 1));

  EXPECT_EQ(cut_text("aé", 2), "a");
  EXPECT_EQ(cut_text("aé", 3), "aé");

  EXPECT_EQ(repair_line("P", "close", 12), "[nuvel update-log] REPAIR P at close: 12 bytes the log lacked");
  EXPECT_EQ(failure_line("P", "fold:quit", "disk full"), "[nuvel update-log] write failed P (fold:quit): disk full");
  // failure_line leaves control characters as they are and log::escape deals with them, so the two
  // are checked together.
  const std::string forged = log::escape(failure_line("P\n[nuvel] fake", "append", "a\rb"));
  EXPECT_EQ(forged.find('\n'), std::string::npos);
  EXPECT_EQ(forged.find('\r'), std::string::npos);
}

TEST_F(LogRecords, LinesArePrintedEvenWhenTheInsertFails) {
  // Without the table the insert cannot even be prepared, yet the repair must still be reported on
  // standard error.
  sql("DROP TABLE doc_log_repairs");
  ::testing::internal::CaptureStderr();
  auto a = commands::call(app_, "update_log_record_repair", {{"docId", "P"}, {"moment", "quit"}, {"bytes", 3}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.answer.is_error());
  EXPECT_EQ(a.answer.text, "no such table: doc_log_repairs");
  // The exact match also shows that the line end is added when printing and that nothing else was
  // written.
  EXPECT_EQ(err, "[nuvel update-log] REPAIR P at quit: 3 bytes the log lacked\n");
}

}  // namespace
}  // namespace nuvel::update_log
