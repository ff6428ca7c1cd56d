// The store library as built: SQLCipher 4 on OpenSSL with FTS5.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The directory carries the process id, so test runs side by side don't share files. A leftover
// file of the same name goes first, so the database starts out new.
std::filesystem::path temp_db(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("nuvel-sqlcipher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::filesystem::remove(p);
  return p;
}

int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// First column of the first row as text. A NULL, no row and a failure all give an empty string;
// rc_out tells them apart with the code of the step, or of the prepare if that failed.
std::string scalar(sqlite3* db, const std::string& sql, int* rc_out = nullptr) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::string out;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  if (rc_out) *rc_out = rc;
  return out;
}

const char* KEY = "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"";
// Differs from KEY in the first byte only.
const char* WRONG = "PRAGMA key = \"x'ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"";

TEST(Sqlcipher, RawKeyFtsAndWrongKey) {
  auto path = temp_db("smoke.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The key belongs to the connection, so it is set again after each open, before any statement
  // reads the file.
  ASSERT_EQ(exec(db, KEY), SQLITE_OK);
  EXPECT_EQ(scalar(db, "PRAGMA cipher_version"), "4.5.5 community");
  ASSERT_EQ(exec(db, "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
                     "INSERT INTO t VALUES ('Crème brûlée'), ('plain words');"),
            SQLITE_OK);
  // The tokenizer drops the accents, so "creme" finds "Crème", and the star makes "brul" a prefix
  // that finds "brûlée".
  EXPECT_EQ(scalar(db, "SELECT body FROM t WHERE t MATCH '\"creme\" \"brul\"*' ORDER BY rank"), "Crème brûlée");
  sqlite3_close(db);

  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(exec(db, WRONG), SQLITE_OK);  // keying itself never fails
  int rc = 0;
  scalar(db, "SELECT count(*) FROM sqlite_master", &rc);
  // The wrong key shows only here, at the first read of the file.
  EXPECT_EQ(rc, SQLITE_NOTADB);
  sqlite3_close(db);

  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(exec(db, KEY), SQLITE_OK);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), "2");
  sqlite3_close(db);
}

}  // namespace
