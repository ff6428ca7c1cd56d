// The search commands through the command channel: decoding, the store lock, and answer shapes.
#include <gtest/gtest.h>

#include "commands/store_fixture.hpp"

namespace nuvel::search {
namespace {

using commands::Json;

// Two pages in workspace w, both with content and neither with a fold, so both titles are stale at
// fold version 1. Page a has a text without a version, which counts as missing in the pending
// list; page b has no text. The UPDATE relies on the schema making a doc_texts row for each
// inserted page.
class SearchCommands : public commands::testing::StoreCommandTest {
 protected:
  void SetUp() override {
    StoreCommandTest::SetUp();
    sql("INSERT INTO documents (id, workspace_id, title) VALUES ('a', 'w', 'Menu plan'), ('b', 'w', 'Other');"
        "UPDATE doc_texts SET body_text = 'bread' WHERE doc_id = 'a';"
        "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('a', x'00'), ('b', x'00')");
  }
};

// The query nests three levels: groups that must all match, the alternatives of a group, and the
// terms of an alternative. [[["menu"]]] is thus one group with one alternative of one term.
TEST_F(SearchCommands, SearchAnswersRecordsInKeyOrder) {
  auto r = commands::call(app_, "docs_search",
                          {{"workspaceId", "w"}, {"query", Json::parse(R"([[["menu"]]])")}, {"foldVersion", 1}});
  ASSERT_FALSE(r.answer.is_error()) << r.answer.text;
  // Compares the raw answer text because parsing it would lose the key order. The text of page a
  // does not match, so the hit carries its head, "bread".
  EXPECT_EQ(r.answer.text,
            R"({"hits":[{"id":"a","title":"Menu plan","icon":null,"iconSymbol":null,"titleMatch":true,"bodyMatch":false,)"
            R"("bodyText":"bread","textBefore":false,"textAfter":false}],"staleTitles":[{"id":"a","title":"Menu plan","bodyText":null},)"
            R"({"id":"b","title":"Other","bodyText":null}]})");
  // A single letter asks for title matches alone.
  r = commands::call(app_, "docs_search",
                     {{"workspaceId", "w"}, {"query", Json::parse(R"([[["b"]]])")}, {"foldVersion", 1}, {"titlesOnly", true}});
  ASSERT_FALSE(r.answer.is_error()) << r.answer.text;
  // The letter b begins "bread" in the text of page a but no word of either title, so nothing is
  // left.
  EXPECT_EQ(r.json()["hits"].size(), 0u);
  r = commands::call(app_, "docs_search_titles",
                     {{"workspaceId", "w"}, {"query", Json::parse(R"([[["oth"]]])")}, {"labels", {"Other x", "no"}},
                      {"foldVersion", 1}});
  EXPECT_EQ(r.answer.text, R"({"ids":["b"],"labels":[true,false],"staleTitles":[{"id":"a","title":"Menu plan","bodyText":null},)"
                           R"({"id":"b","title":"Other","bodyText":null}]})");
}

TEST_F(SearchCommands, FoldWritesDecodeWholeOrNotAtAll) {
  auto r = commands::call(app_, "docs_write_folds",
                          {{"writes", Json::parse(R"([{"id":"a","title":{"raw":"Menu plan","fold":"menu plan"},"bodyText":null},
                                                       {"title":null,"bodyText":null}])")},
                           {"foldVersion", 1}});
  // The second record has no id. The error names the argument, and the good first record must not
  // be written either.
  ASSERT_TRUE(r.answer.is_error());
  EXPECT_NE(r.answer.text.find("writes"), std::string::npos) << r.answer.text;
  r = commands::call(app_, "docs_fold_pending", {{"foldVersion", 1}, {"limit", 10}});
  EXPECT_EQ(r.json().size(), 2u);  // nothing was written; afterId absent starts at the lowest id

  // The array form holds id, title and bodyText in that order, each fold being [raw, fold]. Both
  // raw texts equal the stored ones, so two columns are written.
  r = commands::call(app_, "docs_write_folds",
                     {{"writes", Json::parse(R"([["a", ["Menu plan", "menu plan"], ["bread", "bread"]]])")},
                      {"foldVersion", 1}});
  EXPECT_EQ(r.answer.text, "2");
  // A null `afterId` acts like an absent one, and limit -1 lifts the limit. Page a is no longer
  // due.
  r = commands::call(app_, "docs_fold_pending", {{"foldVersion", 1}, {"afterId", nullptr}, {"limit", -1}});
  EXPECT_EQ(r.answer.text, R"([{"id":"b","title":"Other","bodyText":null}])");
}

TEST_F(SearchCommands, BodyTextCommands) {
  auto r = commands::call(app_, "docs_set_body_text",
                          {{"id", "b"}, {"bodyText", "Fresh"}, {"version", 1}, {"bodyFold", "fresh"}, {"foldVersion", 1}});
  EXPECT_EQ(r.answer.text, "null");
  // Page b now holds version 1, which is not older than the version asked, so the rebuild
  // declines.
  r = commands::call(app_, "docs_rebuild_body_text",
                     {{"id", "b"}, {"bodyText", "x"}, {"version", 1}, {"bodyFold", "x"}, {"foldVersion", 1}});
  EXPECT_EQ(r.answer.text, "false");
  // The text of page a was stored without a version, so it is pending although it is not empty.
  r = commands::call(app_, "docs_body_text_pending", {{"version", 1}, {"limit", 5}});
  EXPECT_EQ(r.answer.text, R"(["a"])");
  r = commands::call(app_, "docs_set_body_text",
                     {{"id", "b"}, {"bodyText", "x"}, {"version", 0}, {"bodyFold", "x"}, {"foldVersion", 1}});
  EXPECT_EQ(r.answer.text, "search text version must be 1 or more, got 0");
  EXPECT_EQ(commands::call(app_, "docs_fts_rebuild").answer.text, "null");
}

TEST_F(SearchCommands, TextRebuildsDecodeWholeOrNotAtAll) {
  auto r = commands::call(app_, "docs_rebuild_body_texts",
                          {{"rows", Json::parse(R"([["b", "Fresh", "fresh"], {"id":"a","bodyText":"x"}])")},
                           {"version", 1},
                           {"foldVersion", 1}});
  // The second row lacks bodyFold, and the error names that key.
  ASSERT_TRUE(r.answer.is_error());
  EXPECT_NE(r.answer.text.find("bodyFold"), std::string::npos) << r.answer.text;
  r = commands::call(app_, "docs_rebuild_body_texts",
                     {{"rows", Json::parse(R"([["b", "Fresh", "fresh"], {"id":"a","bodyText":"x","bodyFold":"x"}])")},
                      {"version", 1},
                      {"foldVersion", 1}});
  // Both rows change here, which also proves that the refused call wrote nothing: had it stored
  // page b at version 1, the count would be 1.
  EXPECT_EQ(r.answer.text, "2");
  r = commands::call(app_, "docs_body_text_pending", {{"version", 1}, {"limit", 5}});
  EXPECT_EQ(r.answer.text, "[]");
}

// The call lacks every argument as well as the store. The error must name the store, which holds
// only while commands ask for their state before their arguments.
TEST(SearchCommandsWithoutStore, AnswerTheMissingStateFirst) {
  commands::TestApp app;
  auto r = commands::call(app, "docs_search", Json::object());
  ASSERT_TRUE(r.answer.is_error());
  EXPECT_NE(r.answer.text.find("`db`"), std::string::npos) << r.answer.text;
}

}  // namespace
}  // namespace nuvel::search
