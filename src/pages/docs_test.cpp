/*
 * Runs the page-row functions against a real SQLite store and reads the result back. A test seeds
 * rows through `add` or raw SQL, calls the function under test with a fixed clock value, then
 * compares columns through `scalar` and `text`. Where a fast path must match a plain one, both
 * results are built and compared as text: lists made ahead against the direct listing, and the
 * batched details write against a row-by-row reference in a second store. Failures are provoked
 * with triggers, a refusing writer or malformed ids, and the tests then check that nothing was
 * left half written.
 */
#include "pages/docs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "pages/pages_fixture.hpp"
#include "store/schema.hpp"
#include "store/test_support.hpp"

namespace nuvel::pages {
namespace {

using testing::PageSpec;
using testing::pid;

class Docs : public testing::StoreTest {
 protected:
  // Writes the search columns the way the search index does, and can be told to fail.
  SearchTextWriter writer(bool fail = false) {
    // `fail` is captured by value because the closure is used after this call has returned. With
    // `fail` set it returns before preparing any SQL, so whatever has to be undone afterwards was
    // written by the caller.
    return [fail](store::Db& db, std::string_view id, const SearchText& s) -> Status {
      if (fail) return error("search text refused");
      // This is an UPDATE, so the page's `doc_texts` row has to exist by the time the writer runs.
      // With no matching row the statement would still succeed and the text would be lost without
      // an error.
      NUVEL_TRY(auto st, db.prepare("UPDATE doc_texts SET body_text = ?2, body_text_v = ?3, fold_body = ?4, "
                                    "fold_body_v = ?5 WHERE doc_id = ?1"));
      return st.bind(1, id).bind(2, s.body_text).bind(3, s.body_text_v).bind(4, s.body_fold).bind(5, s.fold_version).run();
    };
  }
  // Distinct numbers give distinct ids. The order has a fraction and the state bytes differ from
  // each other, so a rounded order or reordered bytes show up in the comparison. Parent, icon and
  // both times stay unset for the tests to fill in.
  NewDoc new_doc(int n) {
    NewDoc d;
    d.id = pid(n);
    d.workspace_id = "ws-a";
    d.title = "T";
    d.order = 2.5;
    d.crdt_state = {9, 8, 7};
    return d;
  }
};

// The clock is fixed at 7000. Creation is the given time or the clock, and the update time is
// never stored below it: created 2000 with updated 1500 stores 2000 twice, while a missing
// creation with updated 10 stores 7000 twice.
TEST_F(Docs, CreateTimes) {
  struct Case {
    std::optional<std::int64_t> created, updated;
    std::int64_t want_created, want_updated;
  } cases[] = {
      {2000, 1500, 2000, 2000},                  // an update time below creation is lifted to it
      {1000, 3000, 1000, 3000},
      {std::nullopt, 99999, 7000, 99999},        // creation defaults to now
      {std::nullopt, std::nullopt, 7000, 7000},
      {std::nullopt, 10, 7000, 7000},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one store, so each takes its own page id. The same counter labels a failed
    // expectation.
    auto d = new_doc(++n);
    d.created_at = c.created;
    d.updated_at = c.updated;
    ASSERT_TRUE(create_doc(db_, d, std::nullopt, writer(), 7000).ok());
    EXPECT_EQ(scalar("SELECT created_at FROM documents WHERE id = '" + d.id + "'"), c.want_created) << n;
    EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = '" + d.id + "'"), c.want_updated) << n;
  }
}

TEST_F(Docs, CreateWritesRowAndSearchTextTogether) {
  auto d = new_doc(1);
  d.parent_id = pid(9);
  d.icon_symbol = "star:red";
  // The two versions differ (1 for the text, 2 for the fold), so a writer that swapped them would
  // be caught by the `fold_body_v` column below.
  SearchText s{"hello", 1, "hello", 2};
  ASSERT_TRUE(create_doc(db_, d, s, writer(), 5).ok());
  // In SQL, `||` with a NULL operand gives NULL, so one unset column spoils the whole string. The
  // inner joins also require the page to have its state row and its text row. The bytes 9, 8, 7
  // read as 090807 in hex.
  EXPECT_EQ(
      text("SELECT title || '|' || parent_id || '|' || icon_symbol || '|' || doc_order || '|' || "
           "hex(crdt_state) || '|' || body_text || '|' || fold_body_v FROM documents JOIN doc_states s ON s.doc_id = id "
           "JOIN doc_texts t ON t.doc_id = id"),
      "T|" + pid(9) + "|star:red|2.5|090807|hello|2");
  // A new page starts live, owes nothing to the cloud and is not kept offline. The three
  // conditions fold into one value, 1 when they all hold.
  EXPECT_EQ(scalar("SELECT deleted_at IS NULL AND trash_owed IS NULL AND offline_available = 0 FROM documents"), 1);

  // An existing id fails on the key and writes nothing, search text included.
  d.title = "Other";
  // `d` still carries the id of the page created above, so the changed title and text must both be
  // refused with it.
  EXPECT_FALSE(create_doc(db_, d, SearchText{"new", 1, "new", 1}, writer(), 6).ok());
  EXPECT_EQ(text("SELECT title || body_text FROM documents JOIN doc_texts ON doc_id = id"), "Thello");

  // A failed search-text write leaves no page behind.
  EXPECT_FALSE(create_doc(db_, new_doc(2), s, writer(true), 7).ok());
  // The one row left is page 1. Page 2's row has to be undone when its writer fails, so row and
  // search text share one transaction.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
}

TEST_F(Docs, CreateRefusesBadInputBeforeWriting) {
  // The four search values are all given or all absent. A text alone is an error, while four
  // absent values succeed with an empty optional, which means the page is created without search
  // text.
  auto st = search_text_from(std::string("text"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error_text(), "search text, its fold and their versions must be given together");
  auto none = search_text_from(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // Each case spoils one field and keeps the other two valid, so a check missing for that field
  // lets the create through and fails the test.
  struct Case {
    std::string id, workspace;
    std::optional<std::string> parent;
  } cases[] = {
      {"not-a-ulid", "ws-a", std::nullopt},
      {pid(1), "../other", std::nullopt},
      {pid(1), "", std::nullopt},
      {pid(1), "ws-a", std::string("../../x")},
  };
  for (const auto& c : cases) {
    auto d = new_doc(1);
    d.id = c.id;
    d.workspace_id = c.workspace;
    d.parent_id = c.parent;
    auto r = create_doc(db_, d, std::nullopt, writer(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error_text().find("not a valid"), std::string::npos) << r.error_text();
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 0);
}

TEST_F(Docs, ListsLiveOrTrashedPagesOfOneWorkspace) {
  // Page 1 has as little as a row can have: no title, no order, no content. It shows what the
  // listing puts in place of NULLs.
  add({.id = pid(1), .title = std::nullopt, .order = std::nullopt, .content = false, .offline = true});
  add({.id = pid(2), .parent = pid(1), .title = "Two", .order = -3.25});
  add({.id = pid(3), .deleted_at = 10});
  add({.id = pid(4), .workspace = "ws-b"});
  exec("UPDATE documents SET icon = '🙂' WHERE id = '" + pid(2) + "'");

  auto live = query_docs(db_, "ws-a", false);
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 2u);
  std::map<std::string, DocMetaRow> by_id;
  // The rows are indexed by id because this test makes no claim about the order in which the
  // listing returns them.
  for (auto& r : *live) by_id[r.id] = r;
  const auto& one = by_id[pid(1)];
  // The defaults are applied while reading: a NULL title becomes "Untitled" and a NULL order
  // becomes 0.
  EXPECT_EQ(one.title, "Untitled");
  EXPECT_EQ(one.order, 0.0);
  // `online_only` follows from the missing content and is independent of `offline_available`: this
  // page has both set, page 2 has content and so is not online only.
  EXPECT_TRUE(one.online_only);
  EXPECT_TRUE(one.offline_available);
  EXPECT_FALSE(one.parent_id);
  const auto& two = by_id[pid(2)];
  EXPECT_EQ(two.parent_id, pid(1));
  EXPECT_EQ(two.order, -3.25);
  EXPECT_EQ(two.icon, "🙂");
  EXPECT_FALSE(two.online_only);
  EXPECT_EQ(text("SELECT title FROM documents WHERE id = '" + pid(1) + "'"), std::nullopt);  // stays NULL

  auto trashed = query_docs(db_, "ws-a", true);
  ASSERT_TRUE(trashed.ok());
  ASSERT_EQ(trashed->size(), 1u);
  EXPECT_EQ((*trashed)[0].id, pid(3));

  // The text written as the rows are read is the text of the records.
  for (bool in_trash : {false, true})
    EXPECT_EQ(query_docs_rows(db_, "ws-a", in_trash).value(),
              doc_meta_rows_json(query_docs(db_, "ws-a", in_trash).value()));

  // The only page of this workspace is in the trash, so the live list is empty. The text form must
  // then be an empty JSON array, which a reader can still iterate.
  add({.id = pid(5), .workspace = "ws-c", .deleted_at = 1});
  EXPECT_TRUE(query_docs(db_, "ws-c", false)->empty());
  EXPECT_EQ(query_docs_rows(db_, "ws-c", false).value(), "[]");
  // A slash is not allowed in a workspace id. Both forms must report an error here, since an empty
  // list would look like a valid workspace without pages.
  EXPECT_FALSE(query_docs(db_, "ws/a", false).ok());
  EXPECT_FALSE(query_docs_rows(db_, "ws/a", false).ok());
}

TEST_F(Docs, ListsMadeAheadAnswerOnlyWhileTheStoreIsUnchanged) {
  add({.id = pid(1)});
  add({.id = pid(2), .workspace = "ws-b", .content = false});
  add({.id = pid(3), .deleted_at = 10});
  add({.id = pid(4), .parent = pid(1)});
  // A page without a workspace belongs to no list. It must neither show up under "ws-a" nor count
  // as a further list below.
  exec("UPDATE documents SET workspace_id = NULL WHERE id = '" + pid(4) + "'");
  const auto listed = [&](const char* workspace) { return query_docs_columns(db_, workspace, false).value(); };

  ListsAhead ahead;
  // One list is made per workspace with live pages, here "ws-a" and "ws-b". The budget is generous
  // for so few rows.
  EXPECT_EQ(ahead.make(db_, std::chrono::milliseconds(250)).value(), 2u);
  // The list answered is the listing's own text; taken once, and the other workspace's is dropped.
  EXPECT_EQ(ahead.take(db_, "ws-a"), listed("ws-a"));
  EXPECT_EQ(ahead.take(db_, "ws-a"), std::nullopt);
  EXPECT_EQ(ahead.take(db_, "ws-b"), std::nullopt);

  // Anything written since, even elsewhere than the pages, or another connection: nothing.
  const std::function<void()> changes[] = {
      [&] { add({.id = pid(5)}); },
      [&] { exec("UPDATE documents SET title = 'Renamed' WHERE id = '" + pid(1) + "'"); },
      [&] { exec("DELETE FROM doc_states WHERE doc_id = '" + pid(1) + "'"); },
  };
  for (const auto& change : changes) {
    // The lists are made afresh for each change, because the `take` at the end of the previous
    // round had already used them up or dropped them.
    ASSERT_TRUE(ahead.make(db_, std::chrono::milliseconds(250)).ok());
    change();
    // The three changes are an added page, a new title and a deleted `doc_states` row. The last
    // one leaves `documents` alone, yet a page's content decides its `online_only` flag, so the
    // list must be dropped then too.
    EXPECT_EQ(ahead.take(db_, "ws-a"), std::nullopt);
  }
  std::string other_dir;
  auto other = store::open_test_store(&other_dir).value();
  ASSERT_TRUE(ahead.make(db_, std::chrono::milliseconds(250)).ok());
  // `other` holds a different store, so lists made from `db_` must not answer for it, even though
  // the workspace id is the same.
  EXPECT_EQ(ahead.take(other, "ws-a"), std::nullopt);
  // Closed before its folder is removed, since an open database file cannot be deleted on every
  // platform.
  other.close();
  std::filesystem::remove_all(other_dir);

  // A commit through another connection to the same file.
  auto plain_dir = store::make_test_dir().value();
  // Two plain connections to one file are needed here. The schema is created through the first and
  // is visible to the second because it lives in the file.
  auto first = store::Db::open_plain(plain_dir + "/plain.db").value();
  ASSERT_TRUE(store::create_schema(first).ok());
  const std::string insert =
      "INSERT INTO documents (id, workspace_id, title, doc_order, created_at, updated_at) VALUES ('" + pid(1) +
      "', 'ws-a', 'A', 1, 1, 1)";
  ASSERT_TRUE(first.exec(insert).ok());
  auto second = store::Db::open_plain(plain_dir + "/plain.db").value();
  ASSERT_TRUE(ahead.make(first, std::chrono::milliseconds(250)).ok());
  ASSERT_TRUE(second.exec("UPDATE documents SET title = 'B'").ok());
  // `first` has written nothing since its lists were made, so a count of its own changes would not
  // have moved. The check has to notice commits that other connections make to the file.
  EXPECT_EQ(ahead.take(first, "ws-a"), std::nullopt);
  first.close();
  second.close();
  std::filesystem::remove_all(plain_dir);
}

TEST_F(Docs, ListsMadeAheadStopAtTheBudget) {
  // One transaction around the 3000 inserts. Without it every insert would commit on its own and
  // the test would be far slower.
  exec("BEGIN");
  for (int i = 10; i < 3010; ++i) add({.id = pid(i)});
  exec("COMMIT");
  ListsAhead ahead;
  // A list cut short is not kept.
  EXPECT_EQ(ahead.make(db_, std::chrono::milliseconds(0)).value(), 0u);
  EXPECT_EQ(ahead.take(db_, "ws-a"), std::nullopt);
  // All 3000 pages are in one workspace, so ample time gives exactly one list, equal to the direct
  // listing.
  EXPECT_EQ(ahead.make(db_, std::chrono::seconds(60)).value(), 1u);
  EXPECT_EQ(ahead.take(db_, "ws-a"), query_docs_columns(db_, "ws-a", false).value());
}

// Asks for 1002 ids, of which three exist and one of those is asked for twice. Ids without a page
// are left out of the answer, and the list is long enough to be split over several statements.
TEST_F(Docs, LookupInChunks) {
  add({.id = pid(1), .title = std::nullopt});
  add({.id = pid(600), .deleted_at = 5});
  add({.id = pid(1000)});
  exec("UPDATE documents SET workspace_id = NULL WHERE id = '" + pid(1000) + "'");
  std::vector<std::string> ids;
  for (int i = 1; i <= 1001; ++i) ids.push_back(pid(i));
  ids.push_back(pid(1));  // asked again in a later chunk
  auto rows = lookup_docs(db_, ids);
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  // Four rows: pages 1, 600 and 1000, then page 1 again. Duplicates are merged within a chunk but
  // not across chunks, so a caller must accept the same page more than once.
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0].id, pid(1));
  EXPECT_EQ((*rows)[0].title, "Untitled");
  EXPECT_EQ((*rows)[1].id, pid(600));
  // Unlike the listings, a lookup also returns trashed pages, marked as such, and pages of no
  // workspace, whose NULL reads as an empty string.
  EXPECT_TRUE((*rows)[1].trashed);
  EXPECT_EQ((*rows)[2].id, pid(1000));
  EXPECT_EQ((*rows)[2].workspace_id, "");
  EXPECT_EQ((*rows)[3].id, pid(1));

  auto dup = lookup_docs(db_, std::vector<std::string>{pid(1), pid(1)});  // one chunk, one row
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->size(), 1u);
  // No ids is a valid question with an empty answer. A single malformed id, on the other hand,
  // fails the whole lookup, even when the others are good.
  EXPECT_TRUE(lookup_docs(db_, {})->empty());
  EXPECT_FALSE(lookup_docs(db_, std::vector<std::string>{pid(1), "x' OR 1=1 --"}).ok());
}

TEST_F(Docs, SaveMetaDebtAndVersion) {
  // Saving details makes a live page owe "meta", replacing a "restore" debt, but an outstanding
  // "trash" debt is kept. A trashed page keeps whatever it owed, none included. `content` varies
  // only to show that it plays no part.
  struct Case {
    bool content;
    std::optional<std::int64_t> deleted_at;
    std::optional<std::string> owed_before, owed_after;
  } cases[] = {
      {false, std::nullopt, std::nullopt, "meta"},
      {false, std::nullopt, "restore", "meta"},
      {false, std::nullopt, "meta", "meta"},
      {false, std::nullopt, "trash", "trash"},
      {true, std::nullopt, std::nullopt, "meta"},
      {true, std::nullopt, "restore", "meta"},
      {true, std::nullopt, "trash", "trash"},
      {true, 10, std::nullopt, std::nullopt},
      {false, 10, std::nullopt, std::nullopt},
      {false, 10, "trash", "trash"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = pid(++n);
    add({.id = id, .content = c.content, .deleted_at = c.deleted_at, .trash_owed = c.owed_before});
    // Page 99 does not exist: a parent id is checked for its form, not for being present.
    ASSERT_TRUE(save_meta(db_, {id, pid(99), "New", "🙂", std::nullopt, 4.5}, 1000).ok());
    EXPECT_EQ(text("SELECT trash_owed FROM documents WHERE id = '" + id + "'"), c.owed_after) << n;
    // The details are stored in every case, trashed pages included. Only the debt depends on the
    // page's standing.
    EXPECT_EQ(text("SELECT parent_id || title || icon || doc_order FROM documents WHERE id = '" + id + "'"),
              pid(99) + "New🙂4.5");
  }
  // The version only grows: max(now, previous + 1).
  add({.id = pid(50), .updated_at = 5000});
  // The clock reads 1000 but the page is at 5000, so the version becomes max(1000, 5001) = 5001.
  // The next save at 9000 is ahead of 5002 and is taken as it is.
  ASSERT_TRUE(save_meta(db_, {pid(50), std::nullopt, "A", std::nullopt, std::nullopt, 0}, 1000).ok());
  EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = '" + pid(50) + "'"), 5001);
  ASSERT_TRUE(save_meta(db_, {pid(50), std::nullopt, "A", std::nullopt, std::nullopt, 0}, 9000).ok());
  EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = '" + pid(50) + "'"), 9000);

  // New details leave the content's standing with the cloud as it was: confirmed content stays
  // confirmed at the new version, unconfirmed content stays unconfirmed.
  add({.id = pid(60), .updated_at = 5000});
  add({.id = pid(61), .updated_at = 5000});
  exec("UPDATE documents SET cloud_synced_at = 5000 WHERE id = '" + pid(60) + "'");
  exec("UPDATE documents SET cloud_synced_at = 4000 WHERE id = '" + pid(61) + "'");
  // Page 60 was confirmed at its own version (5000 and 5000), so both move to 7000. Page 61 was
  // confirmed at 4000, behind its version, so only `updated_at` moves and the gap remains.
  for (int n : {60, 61}) ASSERT_TRUE(save_meta(db_, {pid(n), std::nullopt, "B", std::nullopt, std::nullopt, 0}, 7000).ok());
  EXPECT_EQ(text("SELECT updated_at || '/' || cloud_synced_at FROM documents WHERE id = '" + pid(60) + "'"), "7000/7000");
  EXPECT_EQ(text("SELECT updated_at || '/' || cloud_synced_at FROM documents WHERE id = '" + pid(61) + "'"), "7000/4000");

  EXPECT_TRUE(save_meta(db_, {pid(77), std::nullopt, "A", std::nullopt, std::nullopt, 0}, 1).ok());  // unknown id
  // The parent is refused before the row is touched, so the title keeps the "A" of the earlier
  // save.
  auto bad = save_meta(db_, {pid(50), std::string("../x"), "B", std::nullopt, std::nullopt, 0}, 9500);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(text("SELECT title FROM documents WHERE id = '" + pid(50) + "'"), "A");
}

TEST_F(Docs, SaveMetaFailureIsExplained) {
  add({.id = pid(1)});
  // The trigger makes SQLite refuse the UPDATE with a known text. The error must carry that text
  // after the name of the operation.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON documents BEGIN SELECT RAISE(ABORT, 'no room'); END");
  auto r = save_meta(db_, {pid(1), std::nullopt, "A", std::nullopt, std::nullopt, 0}, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "[unavailable] saving a document's details: no room");
}

// Pages in every standing a details write tells apart: with and without content, trashed, owing
// each debt, confirmed by the cloud at their version or not, a clock behind their version, a
// folded title, no title or order, another workspace; each with search text.
void fill_details(store::Db& db) {
  // An ASSERT inside a lambda returns from the lambda alone, so a failed statement is reported
  // with its SQL and the filling goes on.
  auto run = [&](const std::string& sql) { ASSERT_TRUE(db.exec(sql).ok()) << db.error_text() << "\n" << sql; };
  // The text fields are pasted into the INSERT as SQL, so strings bring their own quotes and NULL
  // is the bare keyword.
  struct Row {
    const char* title;
    const char* order;
    std::int64_t updated_at;
    const char* synced;
    const char* deleted;
    const char* owed;
  } rows[] = {
      {"'Alpha notes'", "1", 100, "100", "NULL", "NULL"}, {"'Beta plan'", "2", 100, "NULL", "NULL", "'restore'"},
      {"'Gamma'", "3", 100, "90", "50", "'trash'"},       {"'Delta list'", "4", 100, "100", "NULL", "'trash'"},
      {"NULL", "NULL", 100, "NULL", "NULL", "'meta'"},    {"'Zeta'", "6", 5000, "5000", "NULL", "NULL"},
      {"'Eta other'", "7", 100, "NULL", "NULL", "NULL"},
  };
  int n = 0;
  for (const auto& r : rows) {
    // The id carries its quotes from here on. Page 1 is the parent of all the others, and page 7
    // is the one in "ws-b".
    const std::string id = "'" + pid(++n) + "'";
    run("INSERT INTO documents (id, workspace_id, parent_id, title, doc_order, updated_at, cloud_synced_at, "
        "deleted_at, trash_owed) VALUES (" +
        id + ", " + (n == 7 ? "'ws-b'" : "'ws-a'") + ", " + (n > 1 ? "'" + pid(1) + "'" : "NULL") + ", " + r.title +
        ", " + r.order + ", " + std::to_string(r.updated_at) + ", " + r.synced + ", " + r.deleted + ", " + r.owed +
        ")");
    // Page 2 is the one without content.
    if (n != 2) run("INSERT INTO doc_states (doc_id, crdt_state) VALUES (" + id + ", x'0102')");
    run("UPDATE doc_texts SET body_text = 'body of page " + std::to_string(n) +
        " words', body_text_v = 1 WHERE doc_id = " + id);
    // Page 4 gets a stored folded title, the others only the fold version with `fold_title` left
    // as it is. A rename has to come out right from both states.
    if (n == 4)
      run("UPDATE documents SET fold_title = 'delta list', fold_title_v = 3 WHERE id = " + id);
    else
      run("UPDATE documents SET fold_title_v = 3 WHERE id = " + id);
  }
}

// The write as it was before the title went apart, one statement a row: the reference.
void save_one_by_one(store::Db& db, const std::vector<DocDetails>& rows, std::int64_t now) {
  ASSERT_TRUE(db.exec("BEGIN").ok());
  // Every right-hand side reads the row as it was before the statement, so the CASE compares with
  // the old `updated_at`. At now = 1000, a row at 5000/5000 goes to 5001/5001, one at 100/100 to
  // 1000/1000, and one at 100 but confirmed at 90 keeps the 90. The separate IS NULL test is
  // needed because NULL <> 'trash' is not true in SQL.
  auto st = db.prepare(
      "UPDATE documents SET parent_id = ?2, title = ?3, icon = ?4, icon_symbol = ?5, doc_order = ?6, "
      "updated_at = max(?7, updated_at + 1), "
      "cloud_synced_at = CASE WHEN cloud_synced_at IS NOT NULL AND cloud_synced_at = updated_at "
      "THEN max(?7, updated_at + 1) ELSE cloud_synced_at END, "
      "trash_owed = CASE WHEN deleted_at IS NULL AND (trash_owed IS NULL OR trash_owed <> "
      "'trash') THEN 'meta' ELSE trash_owed END WHERE id = ?1");
  ASSERT_TRUE(st.ok()) << st.error_text();
  for (const auto& d : rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first.
    st->reset();
    st->bind(1, d.id).bind(2, d.parent_id).bind(3, d.title).bind(4, d.icon).bind(5, d.icon_symbol).bind(6, d.order);
    ASSERT_TRUE(st->bind(7, now).run().ok()) << db.error_text();
  }
  ASSERT_TRUE(db.exec("COMMIT").ok());
}

TEST_F(Docs, ManyDetailsSavedTogetherLeaveWhatOneAtATimeLeaves) {
  struct Case {
    const char* name;
    std::vector<DocDetails> rows;
  };
  // The parent matches what `fill_details` stored, none for page 1 and page 1 for the rest, so a
  // page moves only where a case sets another parent.
  auto details = [](int n, std::optional<std::string> title, double order, std::optional<std::string> icon = {}) {
    return DocDetails{pid(n), n == 1 ? std::nullopt : std::optional(pid(1)), title.value_or(""), icon, std::nullopt,
                      order};
  };
  // Titles as a reader sees them. Page 5 is stored as NULL, so saving "Untitled" does change its
  // row, unlike the other six.
  const std::vector<std::string> stored = {"Alpha notes", "Beta plan", "Gamma",    "Delta list",
                                           "Untitled",    "Zeta",      "Eta other"};
  std::vector<DocDetails> renumbered;
  // Thirds plus 0.1 have no short decimal form, so an order that lost precision on its way into
  // the store would differ from the reference.
  for (int n = 1; n <= 7; ++n) renumbered.push_back(details(n, stored[std::size_t(n - 1)], n / 3.0 + 0.1));
  renumbered[2].parent_id = pid(6);  // one of them moved
  renumbered[1].icon_symbol = "star:red";
  // Repeated ids are the hard part: each save raises the version again. Page 2, renamed and named
  // back, goes from 100 to 1000 to 1001, and page 6 from 5000 to 5001 to 5002. Merging repeats, or
  // skipping a row whose title ends as it began, would therefore leave a different version.
  const std::vector<Case> cases = {
      {"siblings renumbered, titles as stored (a NULL one named)", renumbered},
      {"renamed, a folded title renamed, and a title as stored",
       {details(1, "Alpha renamed words", 1), details(4, "Delta new", 2, "🙂"), details(3, "Gamma", 3)}},
      {"an id renamed and named back, one sent twice unchanged, one renamed twice",
       {details(2, "Other name", 1), details(6, "Zeta", 2), details(2, "Beta plan", 3), details(6, "Zeta", 4),
        details(1, "First", 5), details(1, "Second", 6)}},
      {"an unknown id among known ones", {details(9, "Nowhere", 1), details(7, "Eta other", 0.5)}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string other_dir;
    auto other = store::open_test_store(&other_dir);
    ASSERT_TRUE(other.ok()) << other.error_text();
    fill_details(*other);
    save_one_by_one(*other, c.rows, 1000);

    // Replaces `db_` with a fresh store, so each case starts from the same rows. Filling the old
    // one again would fail on the existing ids.
    TearDown();
    SetUp();
    fill_details(db_);
    ASSERT_TRUE(save_meta_many(db_, c.rows, 1000).ok());
    auto together = testing::store_text(db_), one_by_one = testing::store_text(*other);
    // Compared table by table, so a failure names the table that differs.
    for (const auto& [table, text] : one_by_one) EXPECT_EQ(together[table], text) << table;
    // Equal tables do not prove that the full-text index agrees with them, so its own check is
    // asserted too.
    EXPECT_EQ(together["search index check"], "sound");
    other->close();
    std::error_code ec;
    std::filesystem::remove_all(other_dir, ec);
  }
}

TEST_F(Docs, ManyDetailsAllOrNone) {
  fill_details(db_);
  const auto before = testing::store_text(db_);
  // The first row is valid and the second has a malformed parent, so the first must not be written
  // either.
  const std::vector<DocDetails> bad_parent = {{pid(1), std::nullopt, "A", std::nullopt, std::nullopt, 1},
                                              {pid(2), std::string("../x"), "B", std::nullopt, std::nullopt, 2}};
  EXPECT_FALSE(save_meta_many(db_, bad_parent, 1000).ok());
  // A write refused on the last row, and one refused on a title alone, take every earlier row back.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON documents WHEN old.id = '" + pid(3) +
       "' BEGIN SELECT RAISE(ABORT, 'no room'); END");
  // Page 3 keeps its stored title "Gamma", so the refusal hits a write that changes no title,
  // after page 1 has already been renamed.
  const std::vector<DocDetails> rows = {{pid(1), std::nullopt, "Renamed", std::nullopt, std::nullopt, 9},
                                        {pid(3), std::nullopt, "Gamma", std::nullopt, std::nullopt, 9}};
  auto r = save_meta_many(db_, rows, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "[unavailable] saving a document's details: no room");
  exec("DROP TRIGGER refuse");
  // This trigger fires only for statements that set `title`, so it refuses the write that carries
  // the new title, whichever statement that is.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF title ON documents WHEN new.title = 'Refused' "
      "BEGIN SELECT RAISE(ABORT, 'no title'); END");
  const std::vector<DocDetails> titled = {{pid(1), std::nullopt, "Renamed", std::nullopt, std::nullopt, 9},
                                          {pid(2), std::nullopt, "Refused", std::nullopt, std::nullopt, 9}};
  r = save_meta_many(db_, titled, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "[unavailable] saving a document's details: no title");
  exec("DROP TRIGGER refuse");
  // One comparison at the end covers all three failed calls: had any of them left a row changed,
  // the texts would differ.
  EXPECT_EQ(testing::store_text(db_), before);
}

TEST_F(Docs, InfoOpenedAndContent) {
  add({.id = pid(1), .updated_at = 77});
  add({.id = pid(2), .content = false});
  add({.id = pid(3), .workspace = "ws-b", .deleted_at = 4});
  // Creation time may be NULL in a stored row. The info must then report it as absent.
  exec("UPDATE documents SET created_at = NULL WHERE id = '" + pid(2) + "'");

  auto one = doc_info(db_, pid(1));
  ASSERT_TRUE(one.ok() && one->has_value());
  EXPECT_EQ((*one)->created_at, 50);
  EXPECT_EQ((*one)->updated_at, 77);
  auto two = doc_info(db_, pid(2));
  ASSERT_TRUE(two.ok() && two->has_value());
  EXPECT_FALSE((*two)->created_at);
  // An unknown page is an empty optional inside a successful result, not an error.
  EXPECT_FALSE(doc_info(db_, pid(9))->has_value());

  ASSERT_TRUE(touch_opened(db_, pid(1), 4242).ok());
  // Touching an unknown page succeeds without creating a row. The count of 1 below confirms it.
  ASSERT_TRUE(touch_opened(db_, pid(9), 4242).ok());
  EXPECT_EQ(scalar("SELECT last_opened_at FROM documents WHERE id = '" + pid(1) + "'"), 4242);
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE last_opened_at IS NOT NULL"), 1);

  auto with = docs_with_content(db_);
  ASSERT_TRUE(with.ok());
  std::map<std::string, std::optional<std::string>> got;
  for (auto& r : *with) got[r.id] = r.workspace_id;
  // Pages with content are gathered over all workspaces and include trashed ones, such as page 3.
  // Page 2 is absent because it has no content.
  EXPECT_EQ(got, (std::map<std::string, std::optional<std::string>>{{pid(1), "ws-a"}, {pid(3), "ws-b"}}));
}

}  // namespace
}  // namespace nuvel::pages
