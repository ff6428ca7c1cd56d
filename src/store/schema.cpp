#include "store/schema.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store_errors.hpp"

namespace nuvel::store {

namespace {

// The update log's rows and the cloud outbox's, each stored in the order of its page's key so that
// an append writes one b-tree leaf for each rather than a table leaf and an index leaf. Both
// texts are shared by the scripts that create them and by step 29, which rebuilds older stores.
// A log row's `seq` comes from `doc_updates_seq`, which holds the highest number reserved so far
// (the update log reserves them in blocks), so no number is given twice, also after its rows are
// folded away; an outbox row's `id` is the `seq` of the log row it copies.
constexpr const char* DOC_UPDATES_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS doc_updates (
    seq INTEGER NOT NULL,
    doc_id TEXT NOT NULL,
    origin TEXT NOT NULL,
    source TEXT NOT NULL,
    update_bytes BLOB NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (doc_id, seq)
) WITHOUT ROWID;
)sql";
constexpr const char* CLOUD_OUTBOX_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS cloud_outbox (
    id INTEGER NOT NULL,
    doc_id TEXT NOT NULL,
    update_bytes BLOB NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (doc_id, id)
) WITHOUT ROWID;
)sql";

// Step 1: a new store gets exactly these 22 columns in this order; later steps widen it, and step 30
// moves the search texts to `doc_texts`, on a new store as on an old one. A page's
// Yjs state lives in `doc_states`, so that the page's own row, written on every keystroke, stays
// small; a store from before has it in `documents.crdt_state` until step 28 moves it. Its key is
// never null, so `id NOT IN (SELECT doc_id FROM doc_states)` reads as "no content".
constexpr const char* DOCUMENTS_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY,
    workspace_id TEXT,
    parent_id TEXT,
    title TEXT,
    icon TEXT,
    icon_symbol TEXT,
    doc_order REAL,
    created_at INTEGER,
    updated_at INTEGER NOT NULL DEFAULT 0,
    deleted_at INTEGER,
    body_text TEXT,
    body_text_v INTEGER,
    fold_title TEXT,
    fold_title_v INTEGER,
    fold_body TEXT,
    fold_body_v INTEGER,
    cloud_synced_at INTEGER,
    cloud_meta_at INTEGER,
    cloud_content_at INTEGER,
    offline_available INTEGER NOT NULL DEFAULT 0,
    last_opened_at INTEGER,
    trash_owed TEXT
);
CREATE TABLE IF NOT EXISTS doc_states (
    doc_id TEXT NOT NULL PRIMARY KEY,
    crdt_state BLOB NOT NULL
);
CREATE TRIGGER IF NOT EXISTS doc_states_clear_on_delete AFTER DELETE ON documents BEGIN
    DELETE FROM doc_states WHERE doc_id = OLD.id;
END;
)sql";

constexpr const char* WORKSPACE_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_documents_workspace ON documents(workspace_id);";
// Step 25: the listing of a workspace's stale titles seeks this instead of reading every page row.
constexpr const char* FOLD_TITLE_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_documents_fold_title ON documents(workspace_id, fold_title_v);";
// Step 26: a search takes the workspace's live pages from this index alone; the page rows carry
// the Yjs state and are read only for the hits it answers.
constexpr const char* LIVE_PAGES_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_documents_live ON documents(workspace_id) WHERE deleted_at IS NULL;";
// Step 31: the Trash lists, counts and ages its pages from this index, at the cost of the Trash
// rather than of every page of the workspace.
constexpr const char* TRASHED_PAGES_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_documents_trashed ON documents(workspace_id) "
    "WHERE deleted_at IS NOT NULL;";

// Step 2, without the workspace index: a store of the layout from before workspaces has no
// `workspace_id` yet, so that index waits for step 19 there.
constexpr const char* SMALL_TABLES = R"sql(
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS attachments (
    rel_path    TEXT PRIMARY KEY,
    hash        TEXT NOT NULL,
    uploaded_at INTEGER,
    size_bytes  INTEGER
);
CREATE INDEX IF NOT EXISTS idx_attachments_hash ON attachments(hash);
)sql";

constexpr const char* FEEDBACK_OUTBOX = R"sql(
CREATE TABLE IF NOT EXISTS feedback_outbox (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL,
    message TEXT NOT NULL,
    include_email INTEGER NOT NULL DEFAULT 0,
    account TEXT,
    app_version TEXT NOT NULL,
    os_version TEXT,
    state TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    settled_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_feedback_outbox_state ON feedback_outbox(state);
)sql";

constexpr const char* PICTURE_CONVERSIONS = R"sql(
CREATE TABLE IF NOT EXISTS picture_conversions (
    workspace_id TEXT NOT NULL,
    old_hash TEXT NOT NULL,
    old_rel TEXT NOT NULL,
    new_rel TEXT NOT NULL,
    new_hash TEXT,
    created_at INTEGER NOT NULL,
    done_at INTEGER,
    PRIMARY KEY (workspace_id, old_hash)
);
)sql";

constexpr const char* PURGE_AND_PICTURE_QUEUE = R"sql(
CREATE TABLE IF NOT EXISTS purge_outbox (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    account TEXT,
    queued_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    trash_first INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS image_meta_pending (
    doc_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    since INTEGER NOT NULL
);
)sql";

constexpr const char* VERSIONS_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS versions (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL,
    is_baseline INTEGER NOT NULL,
    base_version_id TEXT,
    payload BLOB,
    kind TEXT NOT NULL,
    label TEXT,
    size_bytes INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    cloud_created_at INTEGER,
    created_by TEXT,
    deleted_at INTEGER,
    cloud_deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_versions_document ON versions(document_id);
)sql";

// Step 19: the columns a store from before workspaces lacks, then the index step 2 left out.
constexpr const char* WORKSPACE_COLUMNS = R"sql(
ALTER TABLE documents ADD COLUMN workspace_id TEXT;
ALTER TABLE documents ADD COLUMN parent_id TEXT;
ALTER TABLE documents ADD COLUMN title TEXT;
ALTER TABLE documents ADD COLUMN icon TEXT;
ALTER TABLE documents ADD COLUMN doc_order REAL;
ALTER TABLE documents ADD COLUMN created_at INTEGER;
ALTER TABLE documents ADD COLUMN deleted_at INTEGER;
CREATE INDEX IF NOT EXISTS idx_documents_workspace ON documents(workspace_id);
)sql";

constexpr const char* SEARCH_DROP_OLD = R"sql(
DROP TRIGGER IF EXISTS documents_fts_ai;
DROP TRIGGER IF EXISTS documents_fts_ad;
DROP TRIGGER IF EXISTS documents_fts_au;
DROP TABLE IF EXISTS documents_fts;
)sql";

// Step 20: the full-text index over the view below, and the mark that a page's title fold is stale.
// Its index of first letters lets a one-letter search read one list instead of merging the lists of
// every word that starts with the letter; an index made without it is made again and refilled.
constexpr const char* SEARCH_INDEX = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5(
    title, body_text,
    content='documents_search', content_rowid='doc_rowid',
    tokenize='unicode61 remove_diacritics 2', prefix='1'
);
CREATE TRIGGER IF NOT EXISTS documents_fold_title_stale AFTER UPDATE OF title ON documents
WHEN new.title IS NOT old.title AND new.fold_title IS old.fold_title BEGIN
    UPDATE documents SET fold_title_v = NULL WHERE rowid = new.rowid;
END;
)sql";

// Step 20 on a store whose search texts are still on the page rows (step 30 moves them); a new store
// gets these too and is moved at once, so that every store reaches the same layout the same way.
constexpr const char* SEARCH_OBJECTS_ON_PAGE_ROWS = R"sql(
CREATE VIEW IF NOT EXISTS documents_search(doc_rowid, title, body_text) AS
    SELECT rowid, coalesce(fold_title, title), coalesce(fold_body, body_text) FROM documents;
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
CREATE TRIGGER IF NOT EXISTS documents_fold_body_stale AFTER UPDATE OF body_text ON documents
WHEN new.body_text IS NOT old.body_text AND new.fold_body IS old.fold_body BEGIN
    UPDATE documents SET fold_body_v = NULL WHERE rowid = new.rowid;
END;
)sql";

// Step 30: a page's search text and its fold, their versions and the text's cloud position live in
// a row of their own, so that the page's row, which every keystroke writes, holds no large text.
// Every page has exactly one, made and deleted with the page, so a write of the text finds the row
// exactly when the page is there.
constexpr const char* DOC_TEXTS_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS doc_texts (
    doc_id TEXT NOT NULL PRIMARY KEY,
    body_text TEXT,
    body_text_v INTEGER,
    body_text_seq INTEGER,
    fold_body TEXT,
    fold_body_v INTEGER
);
)sql";

// The index holds, for each page row, exactly what the view shows for it: the index's own
// 'delete' needs the values it was given. The triggers of each table read the other's side
// as it stands, so a write to either keeps the two equal; a text row made with text (never by the
// program, which makes it empty with the page) replaces the page's entry made without.
constexpr const char* SEARCH_OBJECTS = R"sql(
CREATE VIEW IF NOT EXISTS documents_search(doc_rowid, title, body_text) AS
    SELECT d.rowid, coalesce(d.fold_title, d.title), coalesce(t.fold_body, t.body_text)
    FROM documents d LEFT JOIN doc_texts t ON t.doc_id = d.id;
CREATE TRIGGER IF NOT EXISTS documents_fts_ai AFTER INSERT ON documents BEGIN
    INSERT INTO documents_fts(rowid, title, body_text)
    VALUES (new.rowid, coalesce(new.fold_title, new.title),
            (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = new.id));
    INSERT OR IGNORE INTO doc_texts (doc_id) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS documents_fts_ad AFTER DELETE ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    VALUES('delete', old.rowid, coalesce(old.fold_title, old.title),
           (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = old.id));
    DELETE FROM doc_texts WHERE doc_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS documents_fts_au AFTER UPDATE OF id, title, fold_title ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    VALUES('delete', old.rowid, coalesce(old.fold_title, old.title),
           (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = old.id));
    INSERT INTO documents_fts(rowid, title, body_text)
    VALUES (new.rowid, coalesce(new.fold_title, new.title),
            (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = new.id));
END;
CREATE TRIGGER IF NOT EXISTS doc_texts_fts_ai AFTER INSERT ON doc_texts
WHEN coalesce(new.fold_body, new.body_text) IS NOT NULL BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    SELECT 'delete', rowid, coalesce(fold_title, title), NULL FROM documents WHERE id = new.doc_id;
    INSERT INTO documents_fts(rowid, title, body_text)
    SELECT rowid, coalesce(fold_title, title), coalesce(new.fold_body, new.body_text) FROM documents
    WHERE id = new.doc_id;
END;
CREATE TRIGGER IF NOT EXISTS doc_texts_fts_ad AFTER DELETE ON doc_texts
WHEN coalesce(old.fold_body, old.body_text) IS NOT NULL BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    SELECT 'delete', rowid, coalesce(fold_title, title), coalesce(old.fold_body, old.body_text) FROM documents
    WHERE id = old.doc_id;
    INSERT INTO documents_fts(rowid, title, body_text)
    SELECT rowid, coalesce(fold_title, title), NULL FROM documents WHERE id = old.doc_id;
END;
CREATE TRIGGER IF NOT EXISTS doc_texts_fts_au AFTER UPDATE OF doc_id, body_text, fold_body ON doc_texts BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    SELECT 'delete', rowid, coalesce(fold_title, title), coalesce(old.fold_body, old.body_text) FROM documents
    WHERE id = old.doc_id;
    INSERT INTO documents_fts(rowid, title, body_text)
    SELECT rowid, coalesce(fold_title, title), NULL FROM documents WHERE id = old.doc_id AND old.doc_id IS NOT new.doc_id;
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    SELECT 'delete', rowid, coalesce(fold_title, title), NULL FROM documents
    WHERE id = new.doc_id AND old.doc_id IS NOT new.doc_id;
    INSERT INTO documents_fts(rowid, title, body_text)
    SELECT rowid, coalesce(fold_title, title), coalesce(new.fold_body, new.body_text) FROM documents
    WHERE id = new.doc_id;
END;
CREATE TRIGGER IF NOT EXISTS doc_texts_fold_body_stale AFTER UPDATE OF body_text ON doc_texts
WHEN new.body_text IS NOT old.body_text AND new.fold_body IS old.fold_body BEGIN
    UPDATE doc_texts SET fold_body_v = NULL WHERE doc_id = new.doc_id;
END;
)sql";

// The outbox's triggers; `CLOUD_OUTBOX_TABLE` comes first.
constexpr const char* CLOUD_OUTBOX = R"sql(
CREATE TRIGGER IF NOT EXISTS cloud_outbox_clear_on_evict AFTER DELETE ON doc_states BEGIN
    DELETE FROM cloud_outbox WHERE doc_id = OLD.doc_id;
    UPDATE documents SET cloud_seq = NULL WHERE id = OLD.doc_id;
END;
CREATE TRIGGER IF NOT EXISTS cloud_outbox_clear_on_delete AFTER DELETE ON documents BEGIN
    DELETE FROM cloud_outbox WHERE doc_id = OLD.id;
END;
)sql";

constexpr const char* SEARCH_TEXT_SEQ_TRIGGERS_ON_PAGE_ROWS = R"sql(
CREATE TRIGGER IF NOT EXISTS search_text_local_write
AFTER UPDATE OF body_text ON documents
WHEN NEW.body_text_seq IS NOT NULL AND EXISTS (SELECT 1 FROM doc_states WHERE doc_id = NEW.id) BEGIN
    UPDATE documents SET body_text_seq = NULL WHERE id = NEW.id;
END;
-- Before the delete, so it reads the cloud position that cloud_outbox_clear_on_evict then clears.
CREATE TRIGGER IF NOT EXISTS search_text_seq_on_evict BEFORE DELETE ON doc_states BEGIN
    UPDATE documents SET body_text_seq = cloud_seq WHERE id = OLD.doc_id;
END;
)sql";
constexpr const char* SEARCH_TEXT_SEQ_TRIGGERS = R"sql(
CREATE TRIGGER IF NOT EXISTS search_text_local_write
AFTER UPDATE OF body_text ON doc_texts
WHEN NEW.body_text_seq IS NOT NULL AND EXISTS (SELECT 1 FROM doc_states WHERE doc_id = NEW.doc_id) BEGIN
    UPDATE doc_texts SET body_text_seq = NULL WHERE doc_id = NEW.doc_id;
END;
-- Before the delete, so it reads the cloud position that cloud_outbox_clear_on_evict then clears.
CREATE TRIGGER IF NOT EXISTS search_text_seq_on_evict BEFORE DELETE ON doc_states BEGIN
    UPDATE doc_texts SET body_text_seq = (SELECT cloud_seq FROM documents WHERE id = OLD.doc_id)
    WHERE doc_id = OLD.doc_id;
END;
)sql";

// Step 27: the log's figures per page (unfolded rows and their bytes) on the page's own row, which
// every append writes anyway, kept by the update log as it appends and folds so that no keystroke
// counts the whole log. They are counted once from the log itself; a store that kept them in a
// table of their own drops it.
constexpr const char* LOG_FIGURES_COLUMNS = R"sql(
ALTER TABLE documents ADD COLUMN log_rows INTEGER NOT NULL DEFAULT 0;
ALTER TABLE documents ADD COLUMN log_bytes INTEGER NOT NULL DEFAULT 0;
UPDATE documents SET log_rows = f.n, log_bytes = f.bytes
    FROM (SELECT doc_id, count(*) AS n, sum(length(update_bytes)) AS bytes FROM doc_updates GROUP BY doc_id) AS f
    WHERE f.doc_id = documents.id;
)sql";
constexpr const char* LOG_FIGURES_TRIGGERS = R"sql(
DROP TRIGGER IF EXISTS doc_log_figures_clear_on_evict;
DROP TRIGGER IF EXISTS doc_log_figures_clear_on_delete;
DROP TABLE IF EXISTS doc_log_figures;
CREATE TRIGGER IF NOT EXISTS log_figures_clear_on_evict AFTER DELETE ON doc_states BEGIN
    UPDATE documents SET log_rows = 0, log_bytes = 0 WHERE id = OLD.doc_id;
END;
)sql";

struct LaunchPassSlot {
  std::mutex mutex;
  LaunchPass pass;  // guarded by mutex
};

LaunchPassSlot& launch_pass_slot() {
  static LaunchPassSlot slot;  // function-local: safe to fill from other modules' static objects
  return slot;
}

using Step = std::optional<SchemaFailure>;

Step failure(Db& db, std::string text) {
  int code = db.error_code();
  return SchemaFailure{code == SQLITE_OK ? SQLITE_ERROR : code, std::move(text)};
}

Step batch(Db& db, std::string_view sql) {
  auto st = db.exec(sql);
  if (!st) return failure(db, st.error_text());
  return std::nullopt;
}

// Style A: a failing probe counts as "absent"; the ALTER's own error then decides.
bool has_column_lenient(Db& db, std::string_view table, std::string_view column) {
  auto st = db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!st) return false;
  st->bind(1, table).bind(2, column);
  auto row = st->step();
  return row && *row;
}

// Styles B and C: a failing probe ends the procedure.
Result<bool> has_column(Db& db, std::string_view table, std::string_view column) {
  NUVEL_TRY(auto st, db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2"));
  st.bind(1, table).bind(2, column);
  return st.step();
}

Step add_column_a(Db& db, std::string_view table, std::string_view column, std::string_view sql) {
  if (has_column_lenient(db, table, column)) return std::nullopt;
  return batch(db, sql);
}

// Whether step 30 has run: the steps before it keep the search texts' old home until then.
Result<bool> texts_moved(Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'doc_texts'"));
  return st.step();
}

// Drops every trigger that `where` picks out of sqlite_master.
Step drop_triggers(Db& db, std::string_view where) {
  std::vector<std::string> names;
  {
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND " + std::string(where));
    if (!st) return failure(db, st.error_text());
    for (;;) {
      auto row = st->step();
      if (!row) return failure(db, row.error_text());
      if (!*row) break;
      names.push_back(st->text(0));
    }
  }
  for (auto& name : names) {
    if (auto f = batch(db, "DROP TRIGGER \"" + name + "\"")) return f;
  }
  return std::nullopt;
}

Step ensure_icon_symbol_column(Db& db) {
  auto has = has_column(db, "documents", "icon_symbol");
  if (!has) return failure(db, has.error_text());
  if (*has) return std::nullopt;
  auto tx = Transaction::begin(db);
  if (!tx) return failure(db, tx.error_text());
  if (auto f = batch(db, "ALTER TABLE documents ADD COLUMN icon_symbol TEXT")) return f;
  auto meta_col = has_column(db, "documents", "cloud_meta_at");
  if (!meta_col) return failure(db, meta_col.error_text());
  // Every page's details go to the cloud again, now with their symbol.
  if (*meta_col) {
    if (auto f = batch(db, "UPDATE documents SET cloud_meta_at = NULL")) return f;
  }
  auto st = tx->commit();
  if (!st) return failure(db, st.error_text());
  return std::nullopt;
}

Step trash_owed_columns(Db& db) {
  auto has = has_column(db, "documents", "trash_owed");
  if (!has) return failure(db, has.error_text());
  if (!*has) {
    if (auto f = batch(db, "ALTER TABLE documents ADD COLUMN trash_owed TEXT")) return f;
  }
  has = has_column(db, "purge_outbox", "trash_first");
  if (!has) return failure(db, has.error_text());
  if (!*has) {
    if (auto f = batch(db, "ALTER TABLE purge_outbox ADD COLUMN trash_first INTEGER NOT NULL DEFAULT 0")) return f;
  }
  return std::nullopt;
}

Step search_index(Db& db) {
  static constexpr const char* COLUMNS[][2] = {
      {"body_text", "TEXT"},     {"body_text_v", "INTEGER"}, {"fold_title", "TEXT"},
      {"fold_title_v", "INTEGER"}, {"fold_body", "TEXT"},      {"fold_body_v", "INTEGER"},
  };
  auto moved = texts_moved(db);
  if (!moved) return failure(db, moved.error_text());
  for (auto& [name, type] : COLUMNS) {
    if (*moved && std::string_view(name).find("fold_title") == std::string_view::npos) continue;
    std::string alter = std::string("ALTER TABLE documents ADD COLUMN ") + name + " " + type;
    if (auto f = add_column_a(db, "documents", name, alter)) return f;
  }
  bool current = false;
  {
    auto st = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'documents_fts'");
    if (!st) return failure(db, st.error_text());
    auto row = st->step();
    if (!row) return failure(db, row.error_text());
    if (*row) {
      auto sql = st->text(0);
      current = sql.find("documents_search") != std::string::npos && sql.find("prefix='1'") != std::string::npos;
    }
  }
  if (auto f = batch(db, "BEGIN DEFERRED")) return f;
  auto rollback = [&](Step f) {
    (void)db.exec("ROLLBACK");  // nothing more to undo when the rollback itself fails
    return f;
  };
  if (!current) {
    if (auto f = batch(db, SEARCH_DROP_OLD)) return rollback(f);
  }
  if (auto f = batch(db, *moved ? SEARCH_OBJECTS : SEARCH_OBJECTS_ON_PAGE_ROWS)) return rollback(f);
  if (auto f = batch(db, SEARCH_INDEX)) return rollback(f);
  if (!current) {
    if (auto f = batch(db, "INSERT INTO documents_fts(documents_fts) VALUES('rebuild');")) return rollback(f);
  }
  if (auto f = batch(db, "COMMIT")) return rollback(f);
  return std::nullopt;
}

Step cloud_log_schema(Db& db) {
  if (auto f = batch(db, CLOUD_OUTBOX_TABLE)) return f;
  if (auto f = batch(db, CLOUD_OUTBOX)) return f;
  struct Column {
    const char* name;
    const char* sql;
  };
  static constexpr Column COLUMNS[] = {
      {"cloud_seq", "ALTER TABLE documents ADD COLUMN cloud_seq INTEGER"},
      {"cloud_log_epoch", "ALTER TABLE documents ADD COLUMN cloud_log_epoch INTEGER NOT NULL DEFAULT 0"},
      {"cloud_row_at", "ALTER TABLE documents ADD COLUMN cloud_row_at INTEGER"},
      // Pages synced and unchanged since start out trusted; this backfill runs only once.
      {"cloud_log_ok",
       "ALTER TABLE documents ADD COLUMN cloud_log_ok INTEGER NOT NULL DEFAULT 0;"
       "UPDATE documents SET cloud_log_ok = 1 WHERE cloud_synced_at IS NOT NULL AND cloud_synced_at >= updated_at;"},
  };
  for (auto& c : COLUMNS) {
    auto has = has_column(db, "documents", c.name);
    if (!has) return failure(db, has.error_text());
    if (!*has) {
      if (auto f = batch(db, c.sql)) return f;
    }
  }
  return std::nullopt;
}

Step search_text_sync_schema(Db& db) {
  auto moved = texts_moved(db);
  if (!moved) return failure(db, moved.error_text());
  if (*moved) return batch(db, SEARCH_TEXT_SEQ_TRIGGERS);
  auto has = has_column(db, "documents", "body_text_seq");
  if (!has) return failure(db, has.error_text());
  if (!*has) {
    if (auto f = batch(db, "ALTER TABLE documents ADD COLUMN body_text_seq INTEGER")) return f;
  }
  return batch(db, SEARCH_TEXT_SEQ_TRIGGERS_ON_PAGE_ROWS);
}

Step log_figures(Db& db) {
  auto has = has_column(db, "documents", "log_rows");
  if (!has) return failure(db, has.error_text());
  if (!*has) {
    // Added and counted in one go, so they never exist half-counted.
    auto tx = Transaction::begin(db);
    if (!tx) return failure(db, tx.error_text());
    if (auto f = batch(db, LOG_FIGURES_COLUMNS)) return f;
    auto done = tx->commit();
    if (!done) return failure(db, done.error_text());
  }
  return batch(db, LOG_FIGURES_TRIGGERS);
}

// Step 28: a store from before `doc_states` moves every page's state there in one transaction. The
// triggers that watched `documents.crdt_state` kept their names, so the earlier steps skipped their
// new forms on such a store: they are dropped and made again here, then the column goes.
Step move_states(Db& db) {
  auto has = has_column(db, "documents", "crdt_state");
  if (!has) return failure(db, has.error_text());
  if (!*has) return std::nullopt;
  auto tx = Transaction::begin(db);
  if (!tx) return failure(db, tx.error_text());
  if (auto f = batch(db,
                     "INSERT INTO doc_states (doc_id, crdt_state) "
                     "SELECT id, crdt_state FROM documents WHERE crdt_state IS NOT NULL AND id IS NOT NULL"))
    return f;
  if (auto f = drop_triggers(db, "tbl_name = 'documents' AND sql LIKE '%crdt_state%'")) return f;
  auto moved = texts_moved(db);
  if (!moved) return failure(db, moved.error_text());
  for (const char* sql : {DOC_UPDATES_TABLE, UPDATE_LOG_SCHEMA, CLOUD_OUTBOX_TABLE, CLOUD_OUTBOX,
                          *moved ? SEARCH_TEXT_SEQ_TRIGGERS : SEARCH_TEXT_SEQ_TRIGGERS_ON_PAGE_ROWS}) {
    if (auto f = batch(db, sql)) return f;
  }
  if (auto f = batch(db, "ALTER TABLE documents DROP COLUMN crdt_state")) return f;
  auto done = tx->commit();
  if (!done) return failure(db, done.error_text());
  return std::nullopt;
}

// Step 29: a store whose update log and cloud outbox were keyed by their own AUTOINCREMENT numbers,
// each with an index by page beside it, gets both rebuilt in the layout above in one transaction.
// Their numbers stay as they were and the counter starts above every number either table gave,
// so no outbox id is ever given twice either. The triggers that name either table are dropped
// first, since a table cannot be renamed while a trigger names one that is gone, and made again
// from their own text.
Step cluster_logs(Db& db) {
  auto keyed_by_page = [&](const char* table) -> Result<bool> {
    NUVEL_TRY(auto st, db.prepare("SELECT pk FROM pragma_table_info(?1) WHERE name = 'doc_id'"));
    st.bind(1, table);
    NUVEL_TRY(bool row, st.step());
    return row && st.int64(0) != 0;
  };
  auto log_done = keyed_by_page("doc_updates");
  if (!log_done) return failure(db, log_done.error_text());
  auto outbox_done = keyed_by_page("cloud_outbox");
  if (!outbox_done) return failure(db, outbox_done.error_text());
  if (*log_done && *outbox_done) return std::nullopt;

  auto tx = Transaction::begin(db);
  if (!tx) return failure(db, tx.error_text());
  if (auto f =
          batch(db,
                "UPDATE doc_updates_seq SET seq = max(seq, "
                "coalesce((SELECT max(seq) FROM sqlite_sequence WHERE name IN ('doc_updates', 'cloud_outbox')), 0), "
                "coalesce((SELECT max(seq) FROM doc_updates), 0), coalesce((SELECT max(id) FROM cloud_outbox), 0))"))
    return f;
  std::vector<std::pair<std::string, std::string>> triggers;  // name, text
  {
    auto st = db.prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' "
        "AND (sql LIKE '%doc_updates%' OR sql LIKE '%cloud_outbox%')");
    if (!st) return failure(db, st.error_text());
    for (;;) {
      auto row = st->step();
      if (!row) return failure(db, row.error_text());
      if (!*row) break;
      triggers.emplace_back(st->text(0), st->text(1));
    }
  }
  for (auto& [name, text] : triggers) {
    if (auto f = batch(db, "DROP TRIGGER \"" + name + "\"")) return f;
  }
  struct Rebuild {
    bool done;
    const char* table;
    const char* create;
    const char* columns;
  };
  for (const Rebuild& r :
       {Rebuild{*log_done, "doc_updates", DOC_UPDATES_TABLE, "seq, doc_id, origin, source, update_bytes, at"},
        Rebuild{*outbox_done, "cloud_outbox", CLOUD_OUTBOX_TABLE, "id, doc_id, update_bytes, version"}}) {
    if (r.done) continue;
    std::string table = r.table, before = table + "_before";
    std::string sql = "ALTER TABLE " + table + " RENAME TO " + before + ";" + r.create + "INSERT INTO " + table + " (" +
                      r.columns + ") SELECT " + r.columns + " FROM " + before + "; DROP TABLE " + before + ";";
    if (auto f = batch(db, sql)) return f;
  }
  for (auto& [name, text] : triggers) {
    if (auto f = batch(db, text)) return f;
  }
  auto done = tx->commit();
  if (!done) return failure(db, done.error_text());
  return std::nullopt;
}

// Step 30: the search texts leave the page rows for `doc_texts`, a row for every page, in one
// transaction. The view and the triggers that name them are dropped first (a column cannot be
// dropped while anything names it) and made again in their new form. The full-text index is kept
// as it is: the new view shows it exactly what the old one did, so results and their order stay.
Step move_search_texts(Db& db) {
  auto moved = texts_moved(db);
  if (!moved) return failure(db, moved.error_text());
  if (*moved) return std::nullopt;
  auto tx = Transaction::begin(db);
  if (!tx) return failure(db, tx.error_text());
  if (auto f = drop_triggers(db, "(sql LIKE '%body_text%' OR sql LIKE '%fold_body%')")) return f;
  if (auto f = batch(db, std::string("DROP VIEW IF EXISTS documents_search;") + DOC_TEXTS_TABLE)) return f;
  // A store left halfway by an earlier build may lack some of them: those move as nothing.
  static constexpr const char* MOVED[] = {"body_text", "body_text_v", "body_text_seq", "fold_body", "fold_body_v"};
  std::string columns, values;
  std::vector<const char*> present;
  for (const char* name : MOVED) {
    auto has = has_column(db, "documents", name);
    if (!has) return failure(db, has.error_text());
    columns += std::string(columns.empty() ? "" : ", ") + name;
    values += std::string(values.empty() ? "" : ", ") + (*has ? name : "NULL");
    if (*has) present.push_back(name);
  }
  if (auto f = batch(db, "INSERT INTO doc_texts (doc_id, " + columns + ") SELECT id, " + values +
                             " FROM documents WHERE id IS NOT NULL"))
    return f;
  for (const char* name : present) {
    if (auto f = batch(db, std::string("ALTER TABLE documents DROP COLUMN ") + name)) return f;
  }
  if (auto f = batch(db, SEARCH_OBJECTS)) return f;
  if (auto f = batch(db, SEARCH_TEXT_SEQ_TRIGGERS)) return f;
  auto done = tx->commit();
  if (!done) return failure(db, done.error_text());
  return std::nullopt;
}

Step launch_pass(Db& db) {
  LaunchPass pass;
  {
    auto& slot = launch_pass_slot();
    std::lock_guard lock(slot.mutex);
    pass = slot.pass;
  }
  if (!pass) return std::nullopt;
  auto st = pass(db);
  if (!st) return failure(db, st.error_text());
  return std::nullopt;
}

Status as_status(Step f) {
  if (f) return error(std::move(f->text));
  return {};
}

}  // namespace

const char* const UPDATE_LOG_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS doc_updates_seq (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seq INTEGER NOT NULL
);
INSERT OR IGNORE INTO doc_updates_seq (id, seq) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS doc_log (
    doc_id TEXT PRIMARY KEY,
    epoch INTEGER NOT NULL,
    folded_seq INTEGER NOT NULL,
    folds INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS doc_log_checks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    moment TEXT NOT NULL,
    verdict TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS doc_log_failures (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    what TEXT NOT NULL,
    reason TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS doc_log_repairs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    moment TEXT NOT NULL,
    bytes INTEGER NOT NULL
);
DROP TRIGGER IF EXISTS doc_log_clear_on_evict;
DROP TRIGGER IF EXISTS doc_log_clear_on_delete;
DROP TABLE IF EXISTS doc_shadow;
CREATE TRIGGER IF NOT EXISTS doc_updates_clear_on_evict AFTER DELETE ON doc_states BEGIN
    DELETE FROM doc_updates WHERE doc_id = OLD.doc_id;
    DELETE FROM doc_log WHERE doc_id = OLD.doc_id;
END;
CREATE TRIGGER IF NOT EXISTS doc_updates_clear_on_delete AFTER DELETE ON documents BEGIN
    DELETE FROM doc_updates WHERE doc_id = OLD.id;
    DELETE FROM doc_log WHERE doc_id = OLD.id;
END;
)sql";

const char* const SHARES_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS shares (
    root_id TEXT PRIMARY KEY,
    space TEXT NOT NULL,
    space_cloud TEXT NOT NULL,
    owner_id TEXT NOT NULL,
    owner_name TEXT,
    owner_email TEXT,
    role TEXT NOT NULL CHECK (role IN ('view', 'edit')),
    title TEXT,
    shared_at INTEGER,
    ending TEXT,
    ending_unsent INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_shares_space ON shares(space);
CREATE TRIGGER IF NOT EXISTS shares_no_crossing
BEFORE UPDATE OF workspace_id ON documents
WHEN NEW.workspace_id IS NOT OLD.workspace_id
 AND EXISTS (SELECT 1 FROM shares WHERE space = OLD.workspace_id OR space = NEW.workspace_id)
BEGIN
    SELECT RAISE(ABORT, 'nuvel_shared_crossing: a page never moves into or out of a shared space');
END;
)sql";

LaunchPass set_launch_pass(LaunchPass pass) {
  auto& slot = launch_pass_slot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.pass, pass);
  return pass;
}

std::optional<SchemaFailure> run_schema(Db& db) {
  // 1, 2
  if (auto f = batch(db, DOCUMENTS_TABLE)) return f;
  if (has_column_lenient(db, "documents", "workspace_id")) {
    if (auto f = batch(db, WORKSPACE_INDEX)) return f;
  }
  if (auto f = batch(db, SMALL_TABLES)) return f;
  // 3 to 7
  if (auto f = batch(db, FEEDBACK_OUTBOX)) return f;
  if (auto f = batch(db, PICTURE_CONVERSIONS)) return f;
  if (auto f = batch(db, PURGE_AND_PICTURE_QUEUE)) return f;
  if (auto f = batch(db, DOC_UPDATES_TABLE)) return f;
  if (auto f = batch(db, UPDATE_LOG_SCHEMA)) return f;
  if (auto f = batch(db, VERSIONS_TABLE)) return f;
  // 8 to 14
  struct Probe {
    const char* table;
    const char* column;
    const char* sql;
  };
  static constexpr Probe EARLY_COLUMNS[] = {
      {"versions", "created_by", "ALTER TABLE versions ADD COLUMN created_by TEXT"},
      {"versions", "cloud_deleted_at", "ALTER TABLE versions ADD COLUMN cloud_deleted_at INTEGER"},
      {"documents", "cloud_synced_at", "ALTER TABLE documents ADD COLUMN cloud_synced_at INTEGER"},
      {"documents", "cloud_meta_at", "ALTER TABLE documents ADD COLUMN cloud_meta_at INTEGER"},
      {"documents", "cloud_content_at", "ALTER TABLE documents ADD COLUMN cloud_content_at INTEGER"},
      {"documents", "offline_available",
       "ALTER TABLE documents ADD COLUMN offline_available INTEGER NOT NULL DEFAULT 0"},
      {"documents", "last_opened_at", "ALTER TABLE documents ADD COLUMN last_opened_at INTEGER"},
  };
  for (auto& p : EARLY_COLUMNS) {
    if (auto f = add_column_a(db, p.table, p.column, p.sql)) return f;
  }
  // 15, 16
  if (auto f = ensure_icon_symbol_column(db)) return f;
  if (auto f = trash_owed_columns(db)) return f;
  // 17, 18
  if (auto f = add_column_a(db, "attachments", "size_bytes", "ALTER TABLE attachments ADD COLUMN size_bytes INTEGER"))
    return f;
  if (auto f = add_column_a(db, "attachments", "too_large",
                            "ALTER TABLE attachments ADD COLUMN too_large INTEGER NOT NULL DEFAULT 0"))
    return f;
  // 19
  if (auto f = add_column_a(db, "documents", "workspace_id", WORKSPACE_COLUMNS)) return f;
  if (auto f = batch(db, WORKSPACE_INDEX)) return f;
  // 20 to 24
  if (auto f = search_index(db)) return f;
  if (auto f = cloud_log_schema(db)) return f;
  if (auto f = search_text_sync_schema(db)) return f;
  if (auto f = batch(db, SHARES_SCHEMA)) return f;
  // 25
  if (auto f = batch(db, FOLD_TITLE_INDEX)) return f;
  // 26
  if (auto f = batch(db, LIVE_PAGES_INDEX)) return f;
  // 27
  if (auto f = log_figures(db)) return f;
  // 28
  if (auto f = move_states(db)) return f;
  // 29
  if (auto f = cluster_logs(db)) return f;
  // 30
  if (auto f = move_search_texts(db)) return f;
  // 31
  if (auto f = batch(db, TRASHED_PAGES_INDEX)) return f;
  return launch_pass(db);
}

Status create_schema(Db& db) { return as_status(run_schema(db)); }

std::optional<LockState> ensure_schema(Db& db) {
  auto f = run_schema(db);
  if (!f) return std::nullopt;
  return stage_lock_state(f->code, "ensure schema", f->text);
}

namespace schema {
Status ensure_search_index(Db& db) { return as_status(search_index(db)); }
Status cloud_log_create_schema(Db& db) { return as_status(cloud_log_schema(db)); }
Status search_text_sync_create_schema(Db& db) { return as_status(search_text_sync_schema(db)); }
Status ensure_trash_owed_columns(Db& db) { return as_status(trash_owed_columns(db)); }
}  // namespace schema

}  // namespace nuvel::store
