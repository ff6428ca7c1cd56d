-- A store's layout as the schema procedure left it before the full-text index kept its index of
-- first letters.
CREATE TABLE documents (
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
    fold_title TEXT,
    fold_title_v INTEGER,
    cloud_synced_at INTEGER,
    cloud_meta_at INTEGER,
    cloud_content_at INTEGER,
    offline_available INTEGER NOT NULL DEFAULT 0,
    last_opened_at INTEGER,
    trash_owed TEXT
, cloud_seq INTEGER, cloud_log_epoch INTEGER NOT NULL DEFAULT 0, cloud_row_at INTEGER, cloud_log_ok INTEGER NOT NULL DEFAULT 0, log_rows INTEGER NOT NULL DEFAULT 0, log_bytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE doc_states (
    doc_id TEXT NOT NULL PRIMARY KEY,
    crdt_state BLOB NOT NULL
);
CREATE TRIGGER doc_states_clear_on_delete AFTER DELETE ON documents BEGIN
    DELETE FROM doc_states WHERE doc_id = OLD.id;
END;
CREATE INDEX idx_documents_workspace ON documents(workspace_id);
CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE attachments (
    rel_path    TEXT PRIMARY KEY,
    hash        TEXT NOT NULL,
    uploaded_at INTEGER,
    size_bytes  INTEGER
, too_large INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_attachments_hash ON attachments(hash);
CREATE TABLE feedback_outbox (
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
CREATE INDEX idx_feedback_outbox_state ON feedback_outbox(state);
CREATE TABLE picture_conversions (
    workspace_id TEXT NOT NULL,
    old_hash TEXT NOT NULL,
    old_rel TEXT NOT NULL,
    new_rel TEXT NOT NULL,
    new_hash TEXT,
    created_at INTEGER NOT NULL,
    done_at INTEGER,
    PRIMARY KEY (workspace_id, old_hash)
);
CREATE TABLE purge_outbox (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    account TEXT,
    queued_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    trash_first INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE image_meta_pending (
    doc_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    since INTEGER NOT NULL
);
CREATE TABLE doc_updates (
    seq INTEGER NOT NULL,
    doc_id TEXT NOT NULL,
    origin TEXT NOT NULL,
    source TEXT NOT NULL,
    update_bytes BLOB NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY (doc_id, seq)
) WITHOUT ROWID;
CREATE TABLE doc_updates_seq (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    seq INTEGER NOT NULL
);
CREATE TABLE doc_log (
    doc_id TEXT PRIMARY KEY,
    epoch INTEGER NOT NULL,
    folded_seq INTEGER NOT NULL,
    folds INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE doc_log_checks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    moment TEXT NOT NULL,
    verdict TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE TABLE doc_log_failures (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    what TEXT NOT NULL,
    reason TEXT NOT NULL
);
CREATE TABLE doc_log_repairs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    doc_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    moment TEXT NOT NULL,
    bytes INTEGER NOT NULL
);
CREATE TRIGGER doc_updates_clear_on_evict AFTER DELETE ON doc_states BEGIN
    DELETE FROM doc_updates WHERE doc_id = OLD.doc_id;
    DELETE FROM doc_log WHERE doc_id = OLD.doc_id;
END;
CREATE TRIGGER doc_updates_clear_on_delete AFTER DELETE ON documents BEGIN
    DELETE FROM doc_updates WHERE doc_id = OLD.id;
    DELETE FROM doc_log WHERE doc_id = OLD.id;
END;
CREATE TABLE versions (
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
CREATE INDEX idx_versions_document ON versions(document_id);
CREATE VIRTUAL TABLE documents_fts USING fts5(
    title, body_text,
    content='documents_search', content_rowid='doc_rowid',
    tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER documents_fold_title_stale AFTER UPDATE OF title ON documents
WHEN new.title IS NOT old.title AND new.fold_title IS old.fold_title BEGIN
    UPDATE documents SET fold_title_v = NULL WHERE rowid = new.rowid;
END;
CREATE TABLE cloud_outbox (
    id INTEGER NOT NULL,
    doc_id TEXT NOT NULL,
    update_bytes BLOB NOT NULL,
    version INTEGER NOT NULL,
    PRIMARY KEY (doc_id, id)
) WITHOUT ROWID;
CREATE TRIGGER cloud_outbox_clear_on_evict AFTER DELETE ON doc_states BEGIN
    DELETE FROM cloud_outbox WHERE doc_id = OLD.doc_id;
    UPDATE documents SET cloud_seq = NULL WHERE id = OLD.doc_id;
END;
CREATE TRIGGER cloud_outbox_clear_on_delete AFTER DELETE ON documents BEGIN
    DELETE FROM cloud_outbox WHERE doc_id = OLD.id;
END;
CREATE TABLE shares (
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
CREATE INDEX idx_shares_space ON shares(space);
CREATE TRIGGER shares_no_crossing
BEFORE UPDATE OF workspace_id ON documents
WHEN NEW.workspace_id IS NOT OLD.workspace_id
 AND EXISTS (SELECT 1 FROM shares WHERE space = OLD.workspace_id OR space = NEW.workspace_id)
BEGIN
    SELECT RAISE(ABORT, 'nuvel_shared_crossing: a page never moves into or out of a shared space');
END;
CREATE INDEX idx_documents_fold_title ON documents(workspace_id, fold_title_v);
CREATE INDEX idx_documents_live ON documents(workspace_id) WHERE deleted_at IS NULL;
CREATE TRIGGER log_figures_clear_on_evict AFTER DELETE ON doc_states BEGIN
    UPDATE documents SET log_rows = 0, log_bytes = 0 WHERE id = OLD.doc_id;
END;
CREATE TABLE doc_texts (
    doc_id TEXT NOT NULL PRIMARY KEY,
    body_text TEXT,
    body_text_v INTEGER,
    body_text_seq INTEGER,
    fold_body TEXT,
    fold_body_v INTEGER
);
CREATE VIEW documents_search(doc_rowid, title, body_text) AS
    SELECT d.rowid, coalesce(d.fold_title, d.title), coalesce(t.fold_body, t.body_text)
    FROM documents d LEFT JOIN doc_texts t ON t.doc_id = d.id;
CREATE TRIGGER documents_fts_ai AFTER INSERT ON documents BEGIN
    INSERT INTO documents_fts(rowid, title, body_text)
    VALUES (new.rowid, coalesce(new.fold_title, new.title),
            (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = new.id));
    INSERT OR IGNORE INTO doc_texts (doc_id) VALUES (new.id);
END;
CREATE TRIGGER documents_fts_ad AFTER DELETE ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    VALUES('delete', old.rowid, coalesce(old.fold_title, old.title),
           (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = old.id));
    DELETE FROM doc_texts WHERE doc_id = old.id;
END;
CREATE TRIGGER documents_fts_au AFTER UPDATE OF id, title, fold_title ON documents BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    VALUES('delete', old.rowid, coalesce(old.fold_title, old.title),
           (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = old.id));
    INSERT INTO documents_fts(rowid, title, body_text)
    VALUES (new.rowid, coalesce(new.fold_title, new.title),
            (SELECT coalesce(fold_body, body_text) FROM doc_texts WHERE doc_id = new.id));
END;
CREATE TRIGGER doc_texts_fts_ai AFTER INSERT ON doc_texts
WHEN coalesce(new.fold_body, new.body_text) IS NOT NULL BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    SELECT 'delete', rowid, coalesce(fold_title, title), NULL FROM documents WHERE id = new.doc_id;
    INSERT INTO documents_fts(rowid, title, body_text)
    SELECT rowid, coalesce(fold_title, title), coalesce(new.fold_body, new.body_text) FROM documents
    WHERE id = new.doc_id;
END;
CREATE TRIGGER doc_texts_fts_ad AFTER DELETE ON doc_texts
WHEN coalesce(old.fold_body, old.body_text) IS NOT NULL BEGIN
    INSERT INTO documents_fts(documents_fts, rowid, title, body_text)
    SELECT 'delete', rowid, coalesce(fold_title, title), coalesce(old.fold_body, old.body_text) FROM documents
    WHERE id = old.doc_id;
    INSERT INTO documents_fts(rowid, title, body_text)
    SELECT rowid, coalesce(fold_title, title), NULL FROM documents WHERE id = old.doc_id;
END;
CREATE TRIGGER doc_texts_fts_au AFTER UPDATE OF doc_id, body_text, fold_body ON doc_texts BEGIN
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
CREATE TRIGGER doc_texts_fold_body_stale AFTER UPDATE OF body_text ON doc_texts
WHEN new.body_text IS NOT old.body_text AND new.fold_body IS old.fold_body BEGIN
    UPDATE doc_texts SET fold_body_v = NULL WHERE doc_id = new.doc_id;
END;
CREATE TRIGGER search_text_local_write
AFTER UPDATE OF body_text ON doc_texts
WHEN NEW.body_text_seq IS NOT NULL AND EXISTS (SELECT 1 FROM doc_states WHERE doc_id = NEW.doc_id) BEGIN
    UPDATE doc_texts SET body_text_seq = NULL WHERE doc_id = NEW.doc_id;
END;
CREATE TRIGGER search_text_seq_on_evict BEFORE DELETE ON doc_states BEGIN
    UPDATE doc_texts SET body_text_seq = (SELECT cloud_seq FROM documents WHERE id = OLD.doc_id)
    WHERE doc_id = OLD.doc_id;
END;
CREATE INDEX idx_documents_trashed ON documents(workspace_id) WHERE deleted_at IS NOT NULL;
