/*
 * Tests that create_schema brings a store, new or laid out by an earlier build, to the current
 * layout with its rows intact, and that a second run leaves that layout alone. An upgrade test
 * builds the old tables, fills them under the old rules, runs create_schema, and then checks the
 * moved rows. Most then compare the layout with that of a fresh store, and write again to see that
 * the triggers work. The order matters: rows and search results must be taken before create_schema
 * runs, since the old columns may be gone afterwards. The last test covers the launch pass that
 * ensure_schema runs.
 */
#include "store/schema.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/test_support.hpp"
#include "update_log/update_log.hpp"

namespace nuvel::store {
namespace {

std::vector<std::string> column_names(Db& db, const std::string& table) {
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  std::vector<std::string> out;
  st->bind(1, table);
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

// Every object and column of the store as text, to compare two states of it. Without
// `table_text`, a table's own text is left out: it keeps the history of its columns, which the
// column list shows anyway.
std::string layout(Db& db, bool table_text = true) {
  // The first query runs to its end while table names are collected, and the columns are read
  // afterwards. Virtual tables and the tables SQLite keeps behind them have the type "table" too,
  // so the full-text index is part of the result.
  std::string out;
  auto st = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  std::vector<std::string> tables;
  while (*st->step()) {
    bool table = st->text(0) == "table";
    // Indexes, triggers and views keep their text in both modes. With `table_text` false a table
    // is compared by its name and its columns' names and order, so a different column type or
    // default does not show.
    out += st->text(0) + " " + st->text(1) + " " + (table && !table_text ? "" : st->text(2)) + "\n";
    if (table) tables.push_back(st->text(1));
  }
  for (auto& t : tables)
    for (auto& c : column_names(db, t)) out += t + "." + c + "\n";
  return out;
}

// A store's layout from an earlier build, as the SQL that makes it.
std::string earlier_layout(const std::string& name) {
  // A stream that failed to open yields an empty string, and the check below turns that into a
  // test failure that names the file. Without it the store would get no tables and fail later with
  // a less clear error.
  std::ifstream in(std::string(NUVEL_SOURCE_DIR) + "/src/store/testdata/" + name);
  std::stringstream sql;
  sql << in.rdbuf();
  EXPECT_FALSE(sql.str().empty()) << name;
  return sql.str();
}

// A store sealed as the program's own is, laid out as an earlier build left it.
Db earlier_store(const std::string& layout_name) {
  // The checks here are EXPECT and not ASSERT because ASSERT returns from the function without a
  // value, which a function returning a Db cannot do. create_schema is not called here, so the
  // test can still insert rows in the old layout.
  auto made = make_test_dir();
  EXPECT_TRUE(made.ok());
  // Round brackets matter: this is 32 bytes of value 7, while braces would make a vector of the
  // two numbers 32 and 7.
  const std::vector<std::uint8_t> key(32, 7);
  auto db = Db::open(*made + "/before.db", key);
  EXPECT_TRUE(db.ok());
  auto st = db->exec(earlier_layout(layout_name));
  EXPECT_TRUE(st.ok()) << st.error_text();
  return std::move(db).value();
}

// Reads the first column of the first row as text; later rows are ignored. Tests that need several
// rows or columns therefore join them in SQL with group_concat and `||`, and compare one string. A
// query that returns no row fails the test.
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
  // Looks objects up by name alone, whatever their type, so tables, indexes, triggers and views
  // share one list. A new object in the schema has to be added here by hand to be checked.
  for (const char* name : {"documents",
                           "doc_states",
                           "meta",
                           "attachments",
                           "feedback_outbox",
                           "picture_conversions",
                           "purge_outbox",
                           "image_meta_pending",
                           "doc_updates",
                           "doc_updates_seq",
                           "doc_log",
                           "doc_log_checks",
                           "doc_log_failures",
                           "doc_log_repairs",
                           "versions",
                           "documents_search",
                           "documents_fts",
                           "cloud_outbox",
                           "shares",
                           "idx_documents_workspace",
                           "idx_attachments_hash",
                           "idx_feedback_outbox_state",
                           "idx_versions_document",
                           "idx_shares_space",
                           "idx_documents_fold_title",
                           "doc_updates_clear_on_evict",
                           "doc_updates_clear_on_delete",
                           "documents_fts_ai",
                           "documents_fts_ad",
                           "documents_fts_au",
                           "documents_fold_title_stale",
                           "doc_texts",
                           "doc_texts_fts_ai",
                           "doc_texts_fts_ad",
                           "doc_texts_fts_au",
                           "doc_texts_fold_body_stale",
                           "cloud_outbox_clear_on_evict",
                           "cloud_outbox_clear_on_delete",
                           "search_text_local_write",
                           "search_text_seq_on_evict",
                           "shares_no_crossing",
                           "doc_states_clear_on_delete",
                           "log_figures_clear_on_evict"}) {
    EXPECT_EQ(scalar(*db, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"), "1")
        << name;
  }
  // The whole list is compared, so the position of a column counts as well as its name: a column
  // put in the middle fails here just as a missing one does.
  auto cols = column_names(*db, "documents");
  std::vector<std::string> expected = {"id",
                                       "workspace_id",
                                       "parent_id",
                                       "title",
                                       "icon",
                                       "icon_symbol",
                                       "doc_order",
                                       "created_at",
                                       "updated_at",
                                       "deleted_at",
                                       "fold_title",
                                       "fold_title_v",
                                       "cloud_synced_at",
                                       "cloud_meta_at",
                                       "cloud_content_at",
                                       "offline_available",
                                       "last_opened_at",
                                       "trash_owed",
                                       "cloud_seq",
                                       "cloud_log_epoch",
                                       "cloud_row_at",
                                       "cloud_log_ok",
                                       "log_rows",
                                       "log_bytes"};
  EXPECT_EQ(cols, expected);
  EXPECT_EQ(column_names(*db, "attachments").back(), "too_large");
  EXPECT_EQ(column_names(*db, "doc_texts"),
            (std::vector<std::string>{"doc_id", "body_text", "body_text_v", "body_text_seq", "fold_body", "fold_body_v"}));

  // Table text is included in this comparison, so a second run that rebuilt a table with a
  // differently written CREATE statement would be noticed too.
  auto before = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), before);
}

TEST(Schema, TriggersOfTheOwningModulesWork) {
  auto db = open_test_store();
  ASSERT_TRUE(db.ok()) << db.error_text();
  // One page with a state, one logged update and one queued cloud update, the rows the triggers
  // below act on. cloud_seq 9 is the number followed through the eviction.
  ASSERT_TRUE(db->exec("INSERT INTO documents (id, workspace_id, title, updated_at, cloud_seq)"
                       " VALUES ('p1', 'ws', 'Crème', 5, 9);"
                       "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('p1', x'01');"
                       "INSERT INTO doc_updates (seq, doc_id, origin, source, update_bytes, at)"
                       " VALUES (1, 'p1', 'local', 'editor', x'02', 1);"
                       "INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, 'p1', x'02', 5);")
                  .ok());
  // The title was stored with its accent and is found without it, by a row that the insert into
  // documents alone put in the index.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'creme'"), "1");
  // Evicting content clears both logs and keeps the cloud position for the search text.
  ASSERT_TRUE(db->exec("DELETE FROM doc_states WHERE doc_id = 'p1'").ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM doc_updates"), "0");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM cloud_outbox"), "0");
  // The 9 that stood in cloud_seq is now in body_text_seq, and cloud_seq is null. coalesce is
  // needed because joining text with a null gives null. The join has no condition, which works
  // here because there is one page and one text row.
  EXPECT_EQ(scalar(*db, "SELECT body_text_seq || '/' || coalesce(cloud_seq, 'null') FROM documents JOIN doc_texts"),
            "9/null");
  // A page never crosses into or out of a shared space.
  ASSERT_TRUE(db->exec("INSERT INTO shares (root_id, space, space_cloud, owner_id, role)"
                       " VALUES ('r', 'shared', 'c', 'o', 'view')")
                  .ok());
  // 'shared' is now listed as a space in shares, so moving the page there from 'ws' is refused.
  // 'other' is not listed, so the same kind of move succeeds below.
  auto st = db->exec("UPDATE documents SET workspace_id = 'shared' WHERE id = 'p1'");
  ASSERT_FALSE(st.ok());
  // The whole message is compared, prefix included, so rewording the trigger's text means changing
  // it here as well.
  EXPECT_EQ(st.error_text(), "nuvel_shared_crossing: a page never moves into or out of a shared space");
  EXPECT_TRUE(db->exec("UPDATE documents SET workspace_id = 'other' WHERE id = 'p1'").ok());
}

// A store from before workspaces, page icons, search and the cloud: the open brings it to the
// current layout with its rows intact.
TEST(Schema, EarlyLayoutStoreIsUpgraded) {
  // The layout is written out here rather than read from testdata, in a store opened without a
  // key. It holds few tables with few columns, so create_schema has to add missing columns, create
  // missing tables and replace an index of another shape in a single run.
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
  // Added columns go to the end of an existing table, so the last two names show both that they
  // were added and in which order.
  EXPECT_EQ(versions[versions.size() - 2], "created_by");
  EXPECT_EQ(versions.back(), "cloud_deleted_at");
  // The table started with three columns, so two were added.
  EXPECT_EQ(column_names(*db, "attachments").size(), 5u);
  EXPECT_EQ(column_names(*db, "purge_outbox").back(), "trash_first");
  // The old table doc_shadow is dropped and the workspace index is made, so these two names
  // together count one.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name IN ('doc_shadow', 'idx_documents_workspace')"),
            "1");
  // Reads the index's own columns in order, because an index can have the right name and still
  // cover other columns.
  EXPECT_EQ(scalar(*db, "SELECT group_concat(name) FROM pragma_index_info('idx_documents_fold_title')"),
            "workspace_id,fold_title_v");
  // The store already had a documents_fts with a single column. Finding the view's name in its SQL
  // shows that the table was made again and not kept because its name was taken.
  EXPECT_NE(scalar(*db, "SELECT sql FROM sqlite_master WHERE name = 'documents_fts'").find("documents_search"),
            std::string::npos);
  // Adding the symbol column sends every page's details to the cloud again.
  EXPECT_EQ(scalar(*db, "SELECT coalesce(cloud_meta_at, 'null') || '/' || updated_at FROM documents"), "null/3");
  // The old row had neither workspace nor title. Writing them after the upgrade shows that a page
  // from before search existed enters the index through the new triggers.
  ASSERT_TRUE(db->exec("UPDATE documents SET workspace_id = 'w', title = 'Early' WHERE id = 'a'").ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'early'"), "1");

  auto before = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), before);
}

// A store whose pages kept their state in `documents.crdt_state`: the open moves every state to
// `doc_states` and leaves the layout a new store has, with search, eviction and deletion working.
TEST(Schema, StatesMoveOutOfThePageRows) {
  // The store is held by value, and the pointer lets the rest of the test write `db->` and `*db`
  // as the tests that hold a Result do.
  Db store = earlier_store("layout_with_states_in_documents.sql");
  Db* db = &store;
  // Three kinds of state: a small one, none at all, and one of 300000 bytes, more than a single
  // SQLite page can hold. The figures given for 'a' are wrong on purpose: they say 5 rows and 5
  // bytes, while its log has one row of one byte.
  auto filled = db->exec(
      "INSERT INTO documents (id, workspace_id, title, crdt_state, updated_at, cloud_seq, body_text) VALUES"
      " ('a', 'w', 'Alpha', x'0a0b', 5, 9, 'findable words'), ('b', 'w', 'Beta', NULL, 6, 3, NULL),"
      " ('c', 'w', 'Gamma', zeroblob(300000), 7, NULL, NULL);"
      "INSERT INTO doc_updates (doc_id, origin, source, update_bytes, at) VALUES ('a', 'local', 'editor', x'02', 1),"
      " ('c', 'local', 'editor', x'03', 1);"
      "INSERT INTO doc_log (doc_id, epoch, folded_seq) VALUES ('a', 1, 0), ('c', 1, 0);"
      "INSERT INTO doc_log_figures (doc_id, rows, row_bytes) VALUES ('a', 5, 5), ('c', 1, 1);"
      "INSERT INTO cloud_outbox (doc_id, update_bytes, version) VALUES ('a', x'02', 5);");
  ASSERT_TRUE(filled.ok()) << filled.error_text();

  auto st = create_schema(*db);
  ASSERT_TRUE(st.ok()) << st.error_text();
  // 'b' had a null state and gets no row in doc_states. For the others the length and the first
  // two bytes are compared, so 'c' shows as 300000 bytes starting 0000. The inner ORDER BY fixes
  // the order in which group_concat joins them.
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(doc_id || ':' || length(crdt_state) || ':' || hex(substr(crdt_state, 1, 2)))"
                   " FROM (SELECT * FROM doc_states ORDER BY doc_id)"),
            "a:2:0A0B,c:300000:0000");
  // Searches the SQL of the whole schema, so a trigger, view or index that still mentions the old
  // column fails here as well as the column itself.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%crdt_state%' AND name <> 'doc_states'"),
            "0");
  // The log's figures are counted from the log itself.
  EXPECT_EQ(scalar(*db, "SELECT group_concat(id || ':' || log_rows || ':' || log_bytes) FROM documents"),
            "a:1:1,b:0:0,c:1:1");
  // The index knows a page by its rowid. Finding 'a' through this join shows that the rowids of
  // pages and index entries still agree after the move.
  EXPECT_EQ(scalar(*db,
                   "SELECT d.id FROM documents_fts f JOIN documents d ON d.rowid = f.rowid"
                   " WHERE documents_fts MATCH 'findable'"),
            "a");
  auto fresh = open_test_store();
  ASSERT_TRUE(fresh.ok());
  // Compared without table text, so the tables have to agree in names and column order, not in how
  // their CREATE statements are written.
  EXPECT_EQ(layout(*db, false), layout(*fresh, false));

  // Eviction and deletion go through the new triggers.
  ASSERT_TRUE(db->exec("DELETE FROM doc_states WHERE doc_id = 'a'; DELETE FROM documents WHERE id = 'c'").ok());
  // Five figures joined into one string. Evicting 'a' and deleting 'c' must leave no update, no
  // log row, no queued cloud update and no state, and must set the log_rows of 'a' back to 0. The
  // state of 'c' is not deleted by the test, so it has to go with its page.
  EXPECT_EQ(scalar(*db,
                   "SELECT (SELECT count(*) FROM doc_updates) || (SELECT count(*) FROM doc_log) ||"
                   " (SELECT log_rows FROM documents WHERE id = 'a') || (SELECT count(*) FROM cloud_outbox) ||"
                   " (SELECT count(*) FROM doc_states)"),
            "00000");
  EXPECT_EQ(scalar(*db,
                   "SELECT body_text_seq || '/' || coalesce(cloud_seq, 'null') FROM documents "
                   "JOIN doc_texts ON doc_id = id WHERE id = 'a'"),
            "9/null");

  auto after = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), after);
}

// A store whose update log and cloud outbox were keyed by their own numbers with an index by page
// beside each: the open rebuilds both keyed by page, keeps every row with its number, and numbers
// what comes next above anything either table ever gave, deleted rows included.
TEST(Schema, LogTablesAreRebuiltKeyedByPage) {
  Db store = earlier_store("layout_with_log_indexes.sql");
  Db* db = &store;
  // The updates get the numbers 1 to 4 in turn, and 4 is deleted, so the highest number given is
  // above the highest one present. For the outbox, which holds 1 and 2, the sequence is set to 12
  // as if ten later rows had come and gone. Numbering must go on from the larger of the two, 12.
  auto filled = db->exec(
      "INSERT INTO documents (id, workspace_id, title, updated_at, log_rows, log_bytes) VALUES"
      " ('a', 'w', 'Alpha', 5, 2, 2), ('b', 'w', 'Beta', 6, 1, 1);"
      "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('a', x'0a'), ('b', x'0b');"
      "INSERT INTO doc_updates (doc_id, origin, source, update_bytes, at) VALUES ('a', 'local', 'editor', x'01', 1),"
      " ('b', 'remote', 'editor', x'02', 1), ('a', 'local', 'editor', x'03', 1), ('b', 'local', 'editor', x'04', 1);"
      "DELETE FROM doc_updates WHERE seq = 4;"
      "INSERT INTO doc_log (doc_id, epoch, folded_seq) VALUES ('a', 1, 0), ('b', 1, 1);"
      "INSERT INTO cloud_outbox (doc_id, update_bytes, version) VALUES ('a', x'01', 5), ('b', x'04', 6);"
      "UPDATE sqlite_sequence SET seq = 12 WHERE name = 'cloud_outbox';");
  ASSERT_TRUE(filled.ok()) << filled.error_text();

  auto st = create_schema(*db);
  ASSERT_TRUE(st.ok()) << st.error_text();
  // Sorted by page and then number: 'a' keeps 1 and 3, 'b' keeps 2, and the deleted 4 does not
  // come back. Renumbering would break folded_seq in doc_log, which refers to these numbers.
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(doc_id || ':' || seq || ':' || origin || ':' || hex(update_bytes), ' ')"
                   " FROM (SELECT * FROM doc_updates ORDER BY doc_id, seq)"),
            "a:1:local:01 a:3:local:03 b:2:remote:02");
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(doc_id || ':' || id || ':' || hex(update_bytes) || ':' || version, ' ')"
                   " FROM (SELECT * FROM cloud_outbox ORDER BY doc_id, id)"),
            "a:1:01:5 b:2:04:6");
  // The larger of 4, the last number the log gave, and 12, the last the outbox gave. One sequence
  // now serves both tables.
  EXPECT_EQ(scalar(*db, "SELECT seq FROM doc_updates_seq"), "12");
  auto fresh = open_test_store();
  ASSERT_TRUE(fresh.ok());
  // Table text is included here: the rebuilt tables must have the very CREATE statements of a new
  // store.
  EXPECT_EQ(layout(*db), layout(*fresh));

  // Appends through the update log's own code and not with plain SQL, so that the code which gives
  // out numbers is tested against the rebuilt tables. `outbox` asks for the same update to be
  // queued for the cloud as well.
  update_log::AppendRequest req;
  req.doc_id = "a";
  req.outbox = true;
  const std::vector<std::uint8_t> update = {0x05};
  req.rows = {update_log::Row{update, update_log::ORIGIN_LOCAL}};
  auto appended = update_log::append_with(*db, req);
  ASSERT_TRUE(appended.ok()) << appended.error_text();
  // The next number after 12 is 13, and the log row and its outbox row both carry it.
  EXPECT_EQ(scalar(*db, "SELECT group_concat(seq) FROM doc_updates WHERE doc_id = 'a'"), "1,3,13");
  EXPECT_EQ(scalar(*db, "SELECT group_concat(id) FROM cloud_outbox WHERE doc_id = 'a'"), "1,13");
  // The page had 2 rows and 2 bytes; one more update of a single byte makes 3 and 3.
  EXPECT_EQ(scalar(*db, "SELECT log_rows || ':' || log_bytes FROM documents WHERE id = 'a'"), "3:3");
  // The triggers that clear both tables were made again.
  ASSERT_TRUE(db->exec("DELETE FROM doc_states WHERE doc_id = 'b'").ok());
  // Both tables are empty for 'b', and one doc_log row remains, that of 'a': the eviction of one
  // page leaves the other's log alone.
  EXPECT_EQ(scalar(*db,
                   "SELECT (SELECT count(*) FROM doc_updates WHERE doc_id = 'b') ||"
                   " (SELECT count(*) FROM cloud_outbox WHERE doc_id = 'b') || (SELECT count(*) FROM doc_log)"),
            "001");

  auto after = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), after);
}

// The full-text index must hold exactly what its view shows, whichever of the two rows a write
// touches: the index's own check compares the two.
TEST(Schema, SearchIndexFollowsThePageAndItsTextRow) {
  auto db = open_test_store();
  ASSERT_TRUE(db.ok()) << db.error_text();
  // Gives the number of hits and their pages as one string, such as "1:p". With no hit
  // group_concat is null, so coalesce keeps the result at "0:".
  auto matches = [&](const char* word) {
    return scalar(*db, std::string("SELECT count(*) || ':' || coalesce(group_concat(d.id), '') FROM documents_fts f "
                                   "JOIN documents d ON d.rowid = f.rowid WHERE documents_fts MATCH '") +
                           word + "'");
  };
  // The steps run in order on one store, and each starts from what the one before left, so they
  // cannot be reordered or run alone. After the moved text row, for example, 'p' has no text and
  // 'q' owns it, which the last step depends on.
  struct Step {
    const char* name;
    const char* sql;
    // The word searched for after the step. Once a fold is written it is indexed in place of the
    // text, so "first" stops matching and "folded" starts to. `SELECT 1` writes nothing and is
    // there to search the same state for a second word.
    const char* word;
    const char* found;
  } steps[] = {
      {"a new page gets an empty text row", "INSERT INTO documents (id, workspace_id, title) VALUES ('p', 'w', 'Plain')",
       "plain", "1:p"},
      {"text written", "UPDATE doc_texts SET body_text = 'first words' WHERE doc_id = 'p'", "first", "1:p"},
      {"fold written", "UPDATE doc_texts SET fold_body = 'folded words' WHERE doc_id = 'p'", "first", "0:"},
      {"the fold is what is indexed", "SELECT 1", "folded", "1:p"},
      {"retitled", "UPDATE documents SET title = 'Renamed' WHERE id = 'p'", "folded", "1:p"},
      {"text row gone", "DELETE FROM doc_texts WHERE doc_id = 'p'", "folded", "0:"},
      {"text row made with text", "INSERT INTO doc_texts (doc_id, body_text) VALUES ('p', 'again here')", "again",
       "1:p"},
      {"text row moved to another page",
       "INSERT INTO documents (id, workspace_id, title) VALUES ('q', 'w', 'Other');"
       "DELETE FROM doc_texts WHERE doc_id = 'q'; UPDATE doc_texts SET doc_id = 'q' WHERE doc_id = 'p'",
       "again", "1:q"},
      {"page deleted with its text", "DELETE FROM documents WHERE id = 'q'", "again", "0:"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // A step may hold several statements. The one that moves the text row first deletes the empty
    // row that 'q' got when it was inserted, so the moved row is its only one.
    auto st = db->exec(step.sql);
    ASSERT_TRUE(st.ok()) << st.error_text();
    EXPECT_EQ(matches(step.word), step.found);
    // FTS5 takes commands as an insert into the column named after the table. A failed check comes
    // back as an error of that insert.
    EXPECT_TRUE(db->exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')").ok());
  }
  // The text row had moved from 'p' to 'q' and went with 'q'. Page 'p' still exists, without a
  // text row.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM doc_texts"), "0");
}

// A store whose pages kept their search text and fold on their own rows: the open moves them to
// `doc_texts` and leaves the full-text index answering exactly as before, trashed pages included.
TEST(Schema, SearchTextsMoveOffThePageRows) {
  Db store = earlier_store("layout_with_texts_on_page_rows.sql");
  Db* db = &store;
  // 'a' has a long text with no fold: 9 characters, 30000 times "filler " and 4 more, 210013 in
  // all. 'b' has accents and a fold, 'c' is in the trash, and 'e' has no text but the searched
  // word in its title. 'd' is deleted before the upgrade, so nothing of it may turn up later.
  auto filled = db->exec(
      "INSERT INTO documents (id, workspace_id, title, updated_at, cloud_seq, body_text, body_text_v, body_text_seq,"
      " fold_body, fold_body_v, deleted_at) VALUES"
      " ('a', 'w', 'Alpha', 5, 9, 'findable ' || replace(printf('%.30000c', '_'), '_', 'filler ') || 'long', 2, NULL,"
      "  NULL, NULL, NULL),"
      " ('b', 'w', 'Beta', 6, NULL, 'Crème brûlée findable', 2, 4, 'creme brulee findable', 3, NULL),"
      " ('c', 'w', 'Gamma', 7, NULL, 'findable in the trash', 1, NULL, 'findable in the trash', 1, 100),"
      " ('d', 'w', 'Gone', 8, NULL, 'findable but deleted', 1, NULL, NULL, NULL, NULL),"
      " ('e', 'w', 'Empty findable', 9, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('a', x'0a'), ('b', x'0b'), ('c', x'0c');"
      "DELETE FROM documents WHERE id = 'd';");
  ASSERT_TRUE(filled.ok()) << filled.error_text();
  // One line of text for all pages, with '-' for null; without coalesce a single null would make a
  // page's whole entry null, and group_concat would skip it. The `{}` is filled with nothing while
  // the columns are on documents, and with a join once they are in doc_texts.
  const std::string texts =
      "SELECT group_concat(id || ':' || coalesce(length(body_text), '-') || ':' || coalesce(substr(body_text, 1, 12), "
      "'-') || ':' || coalesce(body_text_v, '-') || ':' || coalesce(body_text_seq, '-') || ':' || coalesce(fold_body, "
      "'-') || ':' || coalesce(fold_body_v, '-'), ' ') FROM (SELECT * FROM documents{} ORDER BY id)";
  auto with = [&](const std::string& join) {
    std::string sql = texts;
    return sql.replace(sql.find("{}"), 2, join);
  };
  // Each word's hits in rank order, with their rank and the index's own excerpt, which it reads
  // through the view.
  const std::string ranked =
      "SELECT group_concat(id || ' ' || printf('%.9f', rank) || ' ' || piece, ' | ') FROM (SELECT d.id, f.rank,"
      " snippet(documents_fts, -1, '[', ']', '...', 6) AS piece FROM documents_fts f JOIN documents d"
      " ON d.rowid = f.rowid WHERE documents_fts MATCH ?1 ORDER BY rank)";
  // Gives an empty string when nothing matches, as group_concat over no rows is null.
  auto hits = [&](const char* word) {
    auto st = db->prepare(ranked);
    EXPECT_TRUE(st.ok()) << st.error_text();
    st->bind(1, word);
    EXPECT_TRUE(*st->step());
    return st->opt_text(0).value_or("");
  };
  std::vector<std::string> before;
  // Has to run before create_schema. The words reach different cases: accents, the end of the long
  // text, the trash, a title without text, and a deleted page.
  for (const char* word : {"findable", "creme", "long", "trash", "empty", "deleted"}) before.push_back(hits(word));
  const std::string texts_before = scalar(*db, with(""));
  // The deleted page is already out of the old index, so the comparison below also requires that
  // the upgrade does not bring it back.
  EXPECT_EQ(before[5], "");

  auto st = create_schema(*db);
  ASSERT_TRUE(st.ok()) << st.error_text();
  std::vector<std::string> after;
  for (const char* word : {"findable", "creme", "long", "trash", "empty", "deleted"}) after.push_back(hits(word));
  // The rank depends on word counts and text lengths across the whole index, so equal ranks to
  // nine decimals mean more than finding the same pages.
  EXPECT_EQ(after, before);
  EXPECT_EQ(scalar(*db, with(" JOIN doc_texts ON doc_id = id")), texts_before);
  // Pages a, b, c and e. 'e' has no text and still gets a row.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM doc_texts"), "4");
  ASSERT_TRUE(db->exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')").ok());
  auto fresh = open_test_store();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(layout(*db), layout(*fresh));

  // Later writes, eviction and deletion go through the new triggers.
  ASSERT_TRUE(db->exec("UPDATE doc_texts SET body_text = 'replaced words', fold_body = NULL WHERE doc_id = 'b';"
                       "DELETE FROM doc_states WHERE doc_id = 'a'; DELETE FROM documents WHERE id = 'c';"
                       "INSERT INTO documents (id, workspace_id, title) VALUES ('f', 'w', 'Fresh')")
                  .ok());
  EXPECT_EQ(hits("creme"), "");
  // A hit starts with the page's id and a space, so two characters are enough to tell which page
  // came first.
  EXPECT_EQ(hits("replaced").substr(0, 2), "b ");
  EXPECT_EQ(hits("trash"), "");
  // 'a' was evicted and took over its cloud_seq 9. 'b' had 4 before its text was written, and that
  // write cleared it. 'c' is gone with its page, and 'f' got its row on insert.
  EXPECT_EQ(scalar(*db, "SELECT group_concat(doc_id || ':' || coalesce(body_text_seq, '-')) FROM doc_texts"),
            "a:9,b:-,e:-,f:-");
  EXPECT_TRUE(db->exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')").ok());

  auto again = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), again);
}

// A store whose full-text index has no index of first letters: the open makes the index again and
// fills it from every page, so each query finds the same pages in the same order with the same
// rank, and one letter is read from the new index.
TEST(Schema, IndexGainsItsFirstLetters) {
  Db store = earlier_store("layout_without_first_letter_index.sql");
  Db* db = &store;
  // The pages differ in what the index can draw on: text with and without a fold, a trashed page,
  // one with neither title nor text, and one in Persian script. The texts are set with UPDATE,
  // which works because inserting a page already makes its text row in this layout.
  auto filled = db->exec(
      "INSERT INTO documents (id, workspace_id, title, fold_title, deleted_at) VALUES"
      " ('a', 'w', 'Apple tart', 'apple tart', NULL), ('b', 'w', 'Crème', 'creme', NULL),"
      " ('c', 'w', 'Anchors', NULL, 100), ('d', 'w', NULL, NULL, NULL), ('e', 'v', 'کتاب‌ها', 'کتاب ها', NULL);"
      "UPDATE doc_texts SET body_text = 'An apricot and almonds', fold_body = 'an apricot and almonds'"
      " WHERE doc_id = 'a';"
      "UPDATE doc_texts SET body_text = 'Brûlée ' || replace(printf('%.2000c', '_'), '_', 'filler ') || 'aside'"
      " WHERE doc_id = 'b';"
      "UPDATE doc_texts SET body_text = 'kept in the trash', fold_body = 'kept in the trash' WHERE doc_id = 'c';"
      "UPDATE doc_texts SET body_text = 'کتاب‌ها و دفتر', fold_body = 'کتاب ها و دفتر' WHERE doc_id = 'e';");
  ASSERT_TRUE(filled.ok()) << filled.error_text();
  const std::string ranked =
      "SELECT coalesce(group_concat(id || ' ' || printf('%.9f', rank) || ' ' || piece, ' | '), '') FROM (SELECT"
      " d.id, f.rank, snippet(documents_fts, -1, '[', ']', '...', 6) AS piece FROM documents_fts f JOIN documents d"
      " ON d.rowid = f.rowid WHERE documents_fts MATCH ?1 ORDER BY rank)";
  auto hits = [&](const char* query) {
    auto st = db->prepare(ranked);
    EXPECT_TRUE(st.ok()) << st.error_text();
    st->bind(1, query);
    EXPECT_TRUE(*st->step());
    return st->text(0);
  };
  // A star after a quoted string asks for words that start with it. One-letter queries are those
  // the new index serves, also limited to the title and with a letter of more than one byte. The
  // two-letter and whole-word queries show that the rest of the index is unchanged.
  const char* queries[] = {"\"a\"*", "title : \"a\"*", "\"c\"*", "\"ک\"*", "\"ap\"*", "aside", "trash", "\"f\"*"};
  std::vector<std::string> before;
  for (const char* q : queries) before.push_back(hits(q));
  // Makes sure that the comparison below is not between empty results.
  EXPECT_EQ(before[0].substr(0, 2), "a ");

  auto st = create_schema(*db);
  ASSERT_TRUE(st.ok()) << st.error_text();
  // The option makes FTS5 keep a separate index of one-character prefixes. It is fixed when the
  // table is created, which is why an existing index has to be made again.
  EXPECT_NE(scalar(*db, "SELECT sql FROM sqlite_master WHERE name = 'documents_fts'").find("prefix='1'"),
            std::string::npos);
  std::vector<std::string> after;
  for (const char* q : queries) after.push_back(hits(q));
  EXPECT_EQ(after, before);
  ASSERT_TRUE(db->exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')").ok());
  auto fresh = open_test_store();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(layout(*db), layout(*fresh));

  // The triggers keep the new index in step, and a later open leaves it as it is.
  ASSERT_TRUE(db->exec("UPDATE documents SET title = 'Pear', fold_title = 'pear' WHERE id = 'a';"
                       "UPDATE doc_texts SET body_text = 'plain', fold_body = 'plain' WHERE doc_id = 'a'")
                  .ok());
  // The result is not empty: 'b' still matches with "aside" and 'c' with "Anchors". So the test
  // looks for the id of 'a' followed by a space, which the excerpts of the other pages do not
  // contain.
  EXPECT_EQ(hits("\"a\"*").find("a "), std::string::npos);
  EXPECT_EQ(hits("\"p\"*").substr(0, 2), "a ");
  // The number and total size of the blocks in which FTS5 stores the index. The layout shows no
  // rows, so this is what tells whether the second run wrote the index again.
  const std::string entries = scalar(*db, "SELECT count(*) || ':' || sum(length(block)) FROM documents_fts_data");
  auto again = layout(*db);
  ASSERT_TRUE(create_schema(*db).ok());
  EXPECT_EQ(layout(*db), again);
  EXPECT_EQ(scalar(*db, "SELECT count(*) || ':' || sum(length(block)) FROM documents_fts_data"), entries);
  EXPECT_TRUE(db->exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')").ok());
}

TEST(Schema, LaunchPassRunsLastAndItsFailureEndsTheOpenAsLockState) {
  auto db = open_test_store();
  ASSERT_TRUE(db.ok());
  int calls = 0;
  // The pass is process-wide (the update log installs its own at start-up): put that one back.
  LaunchPass installed = set_launch_pass([&](Db& d) -> Status {
    ++calls;
    return d.exec("SELECT * FROM no_such_table");
  });
  auto state = ensure_schema(*db);
  // Put back before the first ASSERT, which may return early and would leave the process with a
  // pass that refers to a variable that no longer exists.
  set_launch_pass(std::move(installed));
  EXPECT_EQ(calls, 1);
  // A value here means that the open ended in a lock state; an empty result means that it
  // succeeded.
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->kind, LockKind::Unavailable);
  // The SQLite message is passed on whole, behind prefixes that name the kind and the step.
  EXPECT_EQ(state->reason, "database unavailable: ensure schema: no such table: no_such_table");
  // With the former pass back, the same store opens, so the failure left nothing behind that
  // blocks it.
  EXPECT_FALSE(ensure_schema(*db).has_value());
}

}  // namespace
}  // namespace nuvel::store
