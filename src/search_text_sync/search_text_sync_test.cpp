/*
 * Checks the rules for storing and reporting cloud texts against in-memory stores with the real
 * schema. The first tests call apply and missing directly and read the outcome back from doc_texts
 * as one string. The last goes through the commands, to cover the decoding of rows and the shape
 * of the answers.
 */
#include "search_text_sync/search_text_sync.hpp"

#include <gtest/gtest.h>

#include "commands/store_fixture.hpp"
#include "store/schema.hpp"
#include "store/states.hpp"

namespace nuvel::search_text_sync {
namespace {

using store::Db;

Db schema_store() {
  auto db = Db::open_plain(":memory:");
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(store::create_schema(*db).ok());
  return std::move(db).value();
}

// A failed ASSERT leaves only this helper, so the calling test runs on after the failure is
// recorded.
void exec(Db& db, const std::string& sql) {
  auto st = db.exec(sql);
  ASSERT_TRUE(st.ok()) << st.error_text();
}

// Joins text, sequence and fold with bars and shows NULL as a dash: a stored cloud text reads
// "cloud|5|f", an untouched row "-|-|-". The page must have a doc_texts row, or the step
// expectation fails.
std::string text_of(Db& db, const char* id) {
  auto st = db.prepare("SELECT coalesce(body_text, '-') || '|' || coalesce(body_text_seq, '-') || '|' || "
                       "coalesce(fold_body, '-') FROM doc_texts WHERE doc_id = ?1");
  st->bind(1, id);
  EXPECT_TRUE(*st->step());
  return st->text(0);
}

TEST(SearchTextApply, StoresOnlyNewerTextForPagesWithoutContent) {
  struct Case {
    const char* name;
    // The first value goes to doc_states, the other three to doc_texts, so the order matters.
    const char* page;  // state or NULL, body_text, body_text_v, body_text_seq
    ServerText row;
    bool written;
  } cases[] = {
      {"content is here", "x'00', NULL, NULL, NULL", {"", "cloud", 1, 5, "f", 1}, false},
      {"no text yet", "NULL, NULL, NULL, NULL", {"", "cloud", 1, 5, "f", 1}, true},
      {"local text of unknown sequence", "NULL, 'local', 1, NULL", {"", "cloud", 1, 5, "f", 1}, true},
      {"older sequence", "NULL, 'old', 1, 4", {"", "cloud", 1, 5, "f", 1}, true},
      {"newer sequence kept", "NULL, 'new', 1, 6", {"", "cloud", 1, 5, "f", 1}, false},
      {"same sequence, same format", "NULL, 'same', 1, 5", {"", "cloud", 1, 5, "f", 1}, false},
      {"same sequence, older format", "NULL, 'same', 1, 5", {"", "cloud", 2, 5, "f", 1}, true},
      {"same sequence, no format stored", "NULL, 'same', NULL, 5", {"", "cloud", 1, 5, "f", 1}, true},
      {"version 0 skipped", "NULL, NULL, NULL, NULL", {"", "cloud", 0, 5, "f", 1}, false},
      {"fold version 0 skipped", "NULL, NULL, NULL, NULL", {"", "cloud", 1, 5, "f", 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = schema_store();
    // Cuts at the first comma: "x'00', NULL, NULL, NULL" gives the state "x'00'", and skipping its
    // length plus 2 leaves "NULL, NULL, NULL" for the three columns.
    std::string page = c.page, state = page.substr(0, page.find(", "));
    // Inserting the document is enough to get a doc_texts row, which the UPDATE then fills. It
    // needs no WHERE because each case has a fresh store with one page.
    exec(db, "INSERT INTO documents (id, workspace_id) VALUES ('p', 'w');"
             "UPDATE doc_texts SET (body_text, body_text_v, body_text_seq) = (" + page.substr(state.size() + 2) + ")");
    if (state != "NULL") exec(db, "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('p', " + state + ")");
    ServerText row = c.row;
    row.id = "p";
    // The second row names a page that does not exist; it must neither fail the batch nor raise
    // the count.
    auto n = apply(db, {row, ServerText{"unknown", "t", 1, 1, "t", 1}});
    ASSERT_TRUE(n.ok()) << n.error_text();
    EXPECT_EQ(*n, c.written ? 1u : 0u);
    if (c.written) {
      EXPECT_EQ(text_of(db, "p"), "cloud|5|f");
    }
  }
}

// The test never writes a sequence to doc_texts itself. The 9 seen there comes from the document's
// cloud_seq through the schema, and it is what makes the text at 8 lose and the one at 10 win.
TEST(SearchTextApply, EvictedPageKeepsItsLocalTextAgainstOlderCloudText) {
  Db db = schema_store();
  exec(db,
       "INSERT INTO documents (id, workspace_id, cloud_seq) VALUES ('p', 'w', 9);"
       "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('p', x'00')");
  exec(db, "UPDATE doc_texts SET body_text = 'local', body_text_v = 1 WHERE doc_id = 'p'");
  exec(db, "DELETE FROM doc_states WHERE doc_id = 'p'");
  EXPECT_EQ(*apply(db, {{"p", "cloud at 8", 1, 8, "f", 1}}), 0u);
  EXPECT_EQ(text_of(db, "p"), "local|9|-");
  EXPECT_EQ(*apply(db, {{"p", "cloud at 10", 1, 10, "f", 1}}), 1u);
  EXPECT_EQ(text_of(db, "p"), "cloud at 10|10|f");
}

// Page a is updated before the trigger refuses b, so finding a empty afterwards shows that the
// first write was undone too.
TEST(SearchTextApply, FailingRowRollsTheBatchBack) {
  Db db = schema_store();
  exec(db, "INSERT INTO documents (id, workspace_id) VALUES ('a', 'w'), ('b', 'w')");
  exec(db, "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON doc_texts WHEN NEW.doc_id = 'b' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto n = apply(db, {{"a", "ta", 1, 1, "ta", 1}, {"b", "tb", 1, 1, "tb", 1}});
  EXPECT_EQ(n.error_text(), "refused by test");
  EXPECT_EQ(text_of(db, "a"), "-|-|-");
}

// Pages a, b and c count; d has content, e has text, f is deleted and g is in another workspace.
// They are inserted as c, a, b so that the answer a, b shows the sorting, and the count stays 3
// whatever the limit.
TEST(SearchTextMissing, CountsLivePagesWithoutContentOrText) {
  Db db = schema_store();
  exec(db, R"(INSERT INTO documents (id, workspace_id, deleted_at) VALUES
      ('c', 'w', NULL), ('a', 'w', NULL), ('b', 'w', NULL),
      ('d', 'w', NULL), ('e', 'w', NULL), ('f', 'w', 1), ('g', 'v', NULL);
      UPDATE doc_texts SET body_text = 't' WHERE doc_id = 'e';
      INSERT INTO doc_states (doc_id, crdt_state) VALUES ('d', x'00'))");
  auto m = missing(db, "w", 2);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->to_json().dump(), R"({"count":3,"ids":["a","b"]})");
  EXPECT_EQ(missing(db, "w", -1)->to_json().dump(), R"({"count":3,"ids":[]})");
}

class SearchTextCommands : public commands::testing::StoreCommandTest {};

// The second row lacks foldVersion, which must refuse the whole call: page a is still reported
// missing although the first row was complete. Sent alone, that row is then stored and the answer
// is the bare number 1.
TEST_F(SearchTextCommands, RowsDecodeWhole) {
  sql("INSERT INTO documents (id, workspace_id) VALUES ('a', 'w')");
  auto r = commands::call(app_, "search_text_apply",
                          {{"rows", commands::Json::parse(R"([{"id":"a","text":"t","version":1,"seq":1,"fold":"t","foldVersion":1},
                                                               {"id":"a","text":"t","version":1,"seq":2,"fold":"t"}])")}});
  ASSERT_TRUE(r.answer.is_error());
  EXPECT_NE(r.answer.text.find("foldVersion"), std::string::npos) << r.answer.text;
  r = commands::call(app_, "search_text_missing", {{"workspace", "w"}, {"limit", 10}});
  EXPECT_EQ(r.answer.text, R"({"count":1,"ids":["a"]})");
  r = commands::call(app_, "search_text_apply",
                     {{"rows", commands::Json::parse(R"([{"id":"a","text":"t","version":1,"seq":1,"fold":"t","foldVersion":1}])")}});
  EXPECT_EQ(r.answer.text, "1");
}

}  // namespace
}  // namespace nuvel::search_text_sync
