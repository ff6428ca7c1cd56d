#include "store/db.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nuvel::store {
namespace {

Db open_memory() {
  auto db = Db::open_plain(":memory:");
  EXPECT_TRUE(db) << db.error_text();
  EXPECT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  EXPECT_TRUE(db->exec("INSERT INTO t (v) VALUES ('a'), ('b'), ('c')"));
  return std::move(*db);
}

// A statement given back in the middle of its rows, with values bound, comes again as a new one would.
TEST(DbStatements, AReusedStatementStartsOverWithNothingBound) {
  Db db = open_memory();
  const char* sql = "SELECT v FROM t WHERE id >= ?1 ORDER BY id";
  {
    auto q = db.prepare(sql);
    ASSERT_TRUE(q);
    q->bind(1, 2);
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->text(0), "b");
  }
  auto again = db.prepare(sql);
  ASSERT_TRUE(again);
  // Unbound, ?1 is NULL: no row is at or after it.
  EXPECT_FALSE(*again->step());
  again->reset();
  again->bind(1, 1);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->text(0), "a");

  // The same text prepared twice at once gives two statements, each with its own place.
  auto other = db.prepare(sql);
  ASSERT_TRUE(other);
  other->bind(1, 3);
  ASSERT_TRUE(*other->step());
  EXPECT_EQ(other->text(0), "c");
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->text(0), "b");
}

// A statement first used after many texts used once each (as texts built per call are) is still
// kept: the next prepare of its text gets it again, one that has run before.
TEST(DbStatements, AStatementIsKeptAfterManyTextsUsedOnce) {
  Db db = open_memory();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(db.prepare("SELECT " + std::to_string(i) + " FROM t"));
  int fresh = 0;
  for (int i = 0; i < 10; ++i) {
    auto q = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(q);
    if (sqlite3_stmt_status(q->raw(), SQLITE_STMTSTATUS_RUN, 0) == 0) ++fresh;
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->int64(0), 3);
  }
  EXPECT_EQ(fresh, 1);
}

// A statement given back holds no read: another connection can write the file at once.
TEST(DbStatements, AGivenBackStatementHoldsNoLock) {
  auto dir = ::testing::TempDir() + "db_statements_lock.db";
  std::remove(dir.c_str());
  auto a = Db::open_plain(dir);
  auto b = Db::open_plain(dir);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2)"));
  {
    auto q = a->prepare("SELECT v FROM t");
    ASSERT_TRUE(q);
    ASSERT_TRUE(*q->step());  // mid-read when given back
  }
  EXPECT_TRUE(b->exec("INSERT INTO t VALUES (3)"));
  std::remove(dir.c_str());
}

// Statements still out when the connection closes are finalized when they go, not kept.
TEST(DbStatements, AStatementOutlivingItsConnectionIsFinalized) {
  Db db = open_memory();
  auto q = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->int64(0), 3);
  db.close();
  Statement kept = std::move(*q);
  kept = Statement();  // released after the close: finalized, the closed connection let go
}

// A schema change reaches a kept statement: it answers from the table as it is now.
TEST(DbStatements, AKeptStatementSeesTheSchemaAsItIsNow) {
  Db db = open_memory();
  const char* sql = "SELECT * FROM t WHERE id = 1";
  {
    auto q = db.prepare(sql);
    ASSERT_TRUE(q && *q->step());
    EXPECT_EQ(sqlite3_column_count(q->raw()), 2);
  }
  ASSERT_TRUE(db.exec("ALTER TABLE t ADD COLUMN w INTEGER DEFAULT 7"));
  auto q = db.prepare(sql);
  ASSERT_TRUE(q && *q->step());
  EXPECT_EQ(sqlite3_column_count(q->raw()), 3);
  EXPECT_EQ(q->int64(2), 7);
}

}  // namespace
}  // namespace nuvel::store
