/*
 * Builds an in-memory SQLite database holding documents, their versions and a full-text index, and
 * hands it to the calling test. The index keeps no text of its own: it reads through a view that
 * prefers the folded title and body over the raw ones, and triggers on documents keep it in step.
 * Further triggers mark folded text as stale and track body_text_seq, so a test only has to write
 * to documents.
 */
#pragma once
// Stand-in store for tests until the store's schema lands; replaced by open_test_store().
#include <gtest/gtest.h>

#include "store/db.hpp"

namespace nuvel::search::testing {

// Every call opens its own ":memory:" database, so tests share no rows, and the data goes when the
// connection closes.
inline store::Db open_tmp_store() {
  auto db = store::Db::open_plain(":memory:");
  EXPECT_TRUE(db.ok());
  // An external-content FTS5 table must be given the exact old text to remove an entry, so the
  // update trigger issues 'delete' with the old coalesced values before inserting the new ones.
  // Changing title but not fold_title clears fold_title_v; the index keeps the old fold until
  // fold_title is rewritten. Setting crdt_state to NULL on a row with cloud_seq 7 sets
  // body_text_seq to 7; a later body_text write keeps that 7 while crdt_state is NULL, but clears
  // it once crdt_state is set.
  auto st = db->exec(R"(
CREATE TABLE documents (id TEXT PRIMARY KEY, workspace_id TEXT, parent_id TEXT, title TEXT, icon TEXT,
  icon_symbol TEXT, doc_order REAL, crdt_state BLOB, created_at INTEGER, updated_at INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER, body_text TEXT, body_text_v INTEGER, fold_title TEXT, fold_title_v INTEGER, fold_body TEXT,
  fold_body_v INTEGER, cloud_synced_at INTEGER, cloud_meta_at INTEGER, cloud_content_at INTEGER,
  offline_available INTEGER NOT NULL DEFAULT 0, last_opened_at INTEGER, trash_owed TEXT,
  cloud_seq INTEGER, cloud_log_epoch INTEGER NOT NULL DEFAULT 0, cloud_row_at INTEGER,
  cloud_log_ok INTEGER NOT NULL DEFAULT 0, body_text_seq INTEGER);
CREATE VIEW IF NOT EXISTS documents_search(doc_rowid, title, body_text) AS
    SELECT rowid, coalesce(fold_title, title), coalesce(fold_body, body_text) FROM documents;
CREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5(
    title, body_text,
    content='documents_search', content_rowid='doc_rowid',
    tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS documents_fts_ai AFTER INSERT ON documents BEGIN
    INSERT INTO documents_fts(rowid, title, body_text)
    VALUES (new.rowid, coalesce(new.fold_title, new.title), coalesce(new.fold_body, new.body_text));
END;
CREATE TRIGGER IF NOT EXISTS documents_fts_ad AFTER DELETE ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    VALUES('delete', old.rowid, coalesce(old.fold_title, old.title), coalesce(old.fold_body, old.body_text));
END;
CREATE TRIGGER IF NOT EXISTS documents_fts_au
AFTER UPDATE OF title, body_text, fold_title, fold_body ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    VALUES('delete', old.rowid, coalesce(old.fold_title, old.title), coalesce(old.fold_body, old.body_text));
    INSERT INTO documents_fts(rowid, title, body_text)
    VALUES (new.rowid, coalesce(new.fold_title, new.title), coalesce(new.fold_body, new.body_text));
END;
CREATE TRIGGER IF NOT EXISTS documents_fold_title_stale AFTER UPDATE OF title ON documents
WHEN new.title IS NOT old.title AND new.fold_title IS old.fold_title BEGIN
    UPDATE documents SET fold_title_v = NULL WHERE rowid = new.rowid;
END;
CREATE TRIGGER IF NOT EXISTS documents_fold_body_stale AFTER UPDATE OF body_text ON documents
WHEN new.body_text IS NOT old.body_text AND new.fold_body IS old.fold_body BEGIN
    UPDATE documents SET fold_body_v = NULL WHERE rowid = new.rowid;
END;
CREATE TRIGGER IF NOT EXISTS search_text_local_write
AFTER UPDATE OF body_text ON documents
WHEN NEW.crdt_state IS NOT NULL AND NEW.body_text_seq IS NOT NULL BEGIN
    UPDATE documents SET body_text_seq = NULL WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS search_text_seq_on_evict
AFTER UPDATE OF crdt_state ON documents
WHEN NEW.crdt_state IS NULL AND OLD.crdt_state IS NOT NULL BEGIN
    UPDATE documents SET body_text_seq = OLD.cloud_seq WHERE id = OLD.id;
END;
CREATE TABLE IF NOT EXISTS versions (id TEXT PRIMARY KEY, document_id TEXT NOT NULL, is_baseline INTEGER NOT NULL,
  base_version_id TEXT, payload BLOB, kind TEXT NOT NULL, label TEXT, size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL, cloud_created_at INTEGER, created_by TEXT, deleted_at INTEGER, cloud_deleted_at INTEGER);
CREATE INDEX IF NOT EXISTS idx_versions_document ON versions(document_id);
)");
  // EXPECT_TRUE fails the running test without leaving the function; the error text shows which
  // SQL was refused.
  EXPECT_TRUE(st.ok()) << st.error_text();
  return std::move(db).value();
}

}  // namespace nuvel::search::testing
