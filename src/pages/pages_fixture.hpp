#pragma once
// Test fixture for page rows: a real keyed store with the whole schema, and rows written in a line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "store/db.hpp"
#include "store/test_support.hpp"

namespace nuvel::pages::testing {

// A valid page id that sorts by n: "01HAAAAAAAAAAAAAAAAAAA0007".
inline std::string pid(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "01HAAAAAAAAAAAAAAAAAAA%04d", n);
  return buf;
}

struct PageSpec {
  std::string id;
  std::string workspace = "ws-a";
  std::optional<std::string> parent = std::nullopt;
  std::optional<std::string> title = "Page";
  std::optional<double> order = 1.0;
  bool content = true;  // a state of 3 bytes in doc_states
  std::optional<std::int64_t> deleted_at = std::nullopt;
  std::int64_t updated_at = 100;
  std::optional<std::int64_t> cloud_synced_at = std::nullopt;
  std::optional<std::string> trash_owed = std::nullopt;
  bool offline = false;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_test_store(&dir_);
    ASSERT_TRUE(db.ok()) << db.error_text();
    db_ = std::move(db).value();
  }
  void TearDown() override {
    db_.close();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void exec(const std::string& sql) {
    auto st = db_.exec(sql);
    ASSERT_TRUE(st.ok()) << st.error_text() << "\n" << sql;
  }
  std::int64_t scalar(const std::string& sql) {
    auto st = db_.prepare(sql);
    EXPECT_TRUE(st.ok()) << st.error_text();
    if (!st) return -1;
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return row.ok() && *row ? st->int64(0) : -1;
  }
  std::optional<std::string> text(const std::string& sql) {
    auto st = db_.prepare(sql);
    EXPECT_TRUE(st.ok()) << st.error_text();
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row.ok() || !*row) return std::nullopt;
    return st->opt_text(0);
  }

  void add(const PageSpec& p) {
    auto st = db_.prepare(
        "INSERT INTO documents (id, workspace_id, parent_id, title, doc_order, created_at, updated_at, "
        "deleted_at, cloud_synced_at, trash_owed, offline_available) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 50, ?6, ?7, ?8, ?9, ?10)");
    ASSERT_TRUE(st.ok()) << st.error_text();
    st->bind(1, p.id).bind(2, p.workspace).bind(3, p.parent).bind(4, p.title).bind(5, p.order);
    st->bind(6, p.updated_at).bind(7, p.deleted_at).bind(8, p.cloud_synced_at).bind(9, p.trash_owed);
    st->bind(10, p.offline ? 1 : 0);
    auto run = st->run();
    ASSERT_TRUE(run.ok()) << run.error_text();
    if (p.content) {
      auto state = db_.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, x'010203')");
      ASSERT_TRUE(state.ok()) << state.error_text();
      auto ran = state->bind(1, p.id).run();
      ASSERT_TRUE(ran.ok()) << ran.error_text();
    }
  }

  std::string dir_;
  store::Db db_;
};

// Every table a write of page rows touches, and the search index's entries, as text by table:
// two stores equal this way hold the same rows and index the same words at the same places.
inline std::map<std::string, std::string> store_text(store::Db& db) {
  std::map<std::string, std::string> tables;
  std::string out;
  auto dump = [&](const std::string& sql) {
    out.clear();
    auto st = db.prepare(sql);
    if (!st) return void(out = "(" + st.error_text() + ")");
    for (auto row = st->step(); row.ok() && *row; row = st->step()) {
      for (int c = 0; c < sqlite3_column_count(st->raw()); ++c) {
        out += st->is_null(c) ? "NULL" : st->text(c);
        out += '|';
      }
      out += '\n';
    }
  };
  for (const char* table :
       {"documents", "doc_states", "doc_texts", "versions", "doc_updates", "doc_log", "cloud_outbox", "purge_outbox"}) {
    dump(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    tables[table] = out;
  }
  auto vocab =
      db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.index_terms USING fts5vocab(main, documents_fts, instance)");
  dump("SELECT term, doc, col, offset FROM temp.index_terms ORDER BY 1, 2, 3, 4");
  tables["search index"] = vocab ? out : vocab.error_text();
  // The index holds exactly what its view shows, no more and no less.
  auto checked = db.exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')");
  tables["search index check"] = checked ? "sound" : checked.error_text();
  return tables;
}

}  // namespace nuvel::pages::testing
