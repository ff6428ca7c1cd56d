#include "store/schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/test_support.hpp"

namespace nuvel::store {
namespace {

std::vector<std::string> column_names(Db& db, const std::string& table) {
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  std::vector<std::string> out;
  st->bind(1, table);
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

// Every object and column of the store as text, to compare two states of it.
std::string layout(Db& db) {
  std::string out;
  auto st = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  std::vector<std::string> tables;
  while (*st->step()) {
    out += st->text(0) + " " + st->text(1) + " " + st->text(2) + "\n";
    if (st->text(0) == "table") tables.push_back(st->text(1));
  }
  for (auto& t : tables)
    for (auto& c : column_names(db, t)) out += t + "." + c + "\n";
  return out;
}

std::string scalar(Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << st.error_text();
  auto row = st->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return st->text(0);
}

TEST(Schema, NewStoreHasEveryObjectAndSecondRunChangesNothing) {
  auto db = open_test_store();
  ASSERT_TRUE(db.ok()) << db.error_text();
  for (const char* name :
       {"documents", "meta", "attachments", "feedback_outbox", "picture_conversions", "purge_outbox",
        "image_meta_pending", "doc_updates", "doc_log", "doc_log_checks", "doc_log_failures", "doc_log_repairs",
        "versions", "documents_search", "documents_fts", "cloud_outbox", "shares", "idx_documents_workspace",
        "idx_attachments_hash", "idx_feedback_outbox_state", "idx_doc_updates_doc", "idx_versions_document",
        "idx_cloud_outbox_doc", "idx_shares_space", "idx_documents_fold_title", "doc_updates_clear_on_evict", "doc_updates_clear_on_delete",
        "documents_fts_ai", "documents_fts_ad", "documents_fts_au", "documents_fold_title_stale",
        "documents_fold_body_stale", "cloud_outbox_clear_on_evict", "cloud_outbox_clear_on_delete",
        "search_text_local_write", "search_text_seq_on_evict", "shares_no_crossing"}) {
    EXPECT_EQ(scalar(*db, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"), "1")
        << name;
  }
  auto cols = column_names(*db, "documents");
  std::vector<std::string> expected = {
      "id", "workspace_id", "parent_id", "title", "icon", "icon_symbol", "doc_order", "crdt_state", "created_at",
      "updated_at", "deleted_at", "body_text", "body_text_v", "fold_title", "fold_title_v", "fold_body",
      "fold_body_v", "cloud_synced_at", "cloud_meta_at", "cloud_content_at", "offline_available", "last_opened_at",
      "trash_owed", "cloud_seq", "cloud_log_epoch", "cloud_row_at", "cloud_log_ok", "body_text_seq"};
  EXPECT_EQ(cols, expected);
  EXPECT_EQ(column_names(*db, "attachments").back(), "too_large");

  auto before = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), before);
}

TEST(Schema, TriggersOfTheOwningModulesWork) {
  auto db = open_test_store();
  ASSERT_TRUE(db.ok()) << db.error_text();
  ASSERT_TRUE(db->exec("INSERT INTO documents (id, workspace_id, title, crdt_state, updated_at, cloud_seq)"
                       " VALUES ('p1', 'ws', 'Crème', x'01', 5, 9);"
                       "INSERT INTO doc_updates (doc_id, origin, source, update_bytes, at)"
                       " VALUES ('p1', 'local', 'editor', x'02', 1);"
                       "INSERT INTO cloud_outbox (doc_id, update_bytes, version) VALUES ('p1', x'02', 5);")
                  .ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'creme'"), "1");
  // Evicting content clears both logs and keeps the cloud position for the search text.
  ASSERT_TRUE(db->exec("UPDATE documents SET crdt_state = NULL WHERE id = 'p1'").ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM doc_updates"), "0");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM cloud_outbox"), "0");
  EXPECT_EQ(scalar(*db, "SELECT body_text_seq || '/' || coalesce(cloud_seq, 'null') FROM documents"), "9/null");
  // A page never crosses into or out of a shared space.
  ASSERT_TRUE(db->exec("INSERT INTO shares (root_id, space, space_cloud, owner_id, role)"
                       " VALUES ('r', 'shared', 'c', 'o', 'view')")
                  .ok());
  auto st = db->exec("UPDATE documents SET workspace_id = 'shared' WHERE id = 'p1'");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error_text(), "nuvel_shared_crossing: a page never moves into or out of a shared space");
  EXPECT_TRUE(db->exec("UPDATE documents SET workspace_id = 'other' WHERE id = 'p1'").ok());
}

// A store from before workspaces, page icons, search and the cloud: the open brings it to the
// current layout with its rows intact.
TEST(Schema, EarlyLayoutStoreIsUpgraded) {
  auto made = make_test_dir();
  ASSERT_TRUE(made.ok());
  auto db = Db::open_plain(*made + "/early.db");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("CREATE TABLE documents (id TEXT PRIMARY KEY, crdt_state BLOB,"
                       " updated_at INTEGER NOT NULL DEFAULT 0, cloud_meta_at INTEGER);"
                       "INSERT INTO documents (id, crdt_state, updated_at, cloud_meta_at) VALUES ('a', x'01', 3, 7);"
                       "CREATE TABLE versions (id TEXT PRIMARY KEY, document_id TEXT NOT NULL,"
                       " is_baseline INTEGER NOT NULL, base_version_id TEXT, payload BLOB, kind TEXT NOT NULL,"
                       " label TEXT, size_bytes INTEGER NOT NULL, created_at INTEGER NOT NULL,"
                       " cloud_created_at INTEGER, deleted_at INTEGER);"
                       "CREATE TABLE attachments (rel_path TEXT PRIMARY KEY, hash TEXT NOT NULL, uploaded_at INTEGER);"
                       "CREATE TABLE purge_outbox (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, account TEXT,"
                       " queued_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT);"
                       "CREATE TABLE doc_shadow (doc_id TEXT);"
                       "CREATE VIRTUAL TABLE documents_fts USING fts5(body_text);")
                  .ok());
  auto st = create_schema(*db);
  ASSERT_TRUE(st.ok()) << st.error_text();
  auto versions = column_names(*db, "versions");
  EXPECT_EQ(versions[versions.size() - 2], "created_by");
  EXPECT_EQ(versions.back(), "cloud_deleted_at");
  EXPECT_EQ(column_names(*db, "attachments").size(), 5u);
  EXPECT_EQ(column_names(*db, "purge_outbox").back(), "trash_first");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name IN ('doc_shadow', 'idx_documents_workspace')"),
            "1");
  EXPECT_EQ(scalar(*db, "SELECT group_concat(name) FROM pragma_index_info('idx_documents_fold_title')"),
            "workspace_id,fold_title_v");
  EXPECT_NE(scalar(*db, "SELECT sql FROM sqlite_master WHERE name = 'documents_fts'").find("documents_search"),
            std::string::npos);
  // Adding the symbol column sends every page's details to the cloud again.
  EXPECT_EQ(scalar(*db, "SELECT coalesce(cloud_meta_at, 'null') || '/' || updated_at FROM documents"), "null/3");
  ASSERT_TRUE(db->exec("UPDATE documents SET workspace_id = 'w', title = 'Early' WHERE id = 'a'").ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'early'"), "1");

  auto before = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), before);
}

TEST(Schema, LaunchPassRunsLastAndItsFailureEndsTheOpenAsLockState) {
  auto db = open_test_store();
  ASSERT_TRUE(db.ok());
  int calls = 0;
  set_launch_pass([&](Db& d) -> Status {
    ++calls;
    return d.exec("SELECT * FROM no_such_table");
  });
  auto state = ensure_schema(*db);
  set_launch_pass(nullptr);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->kind, LockKind::Unavailable);
  EXPECT_EQ(state->reason, "database unavailable: ensure schema: no such table: no_such_table");
  EXPECT_FALSE(ensure_schema(*db).has_value());
}

}  // namespace
}  // namespace nuvel::store
