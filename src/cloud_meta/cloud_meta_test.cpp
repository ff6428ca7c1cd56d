// Cloud page details against the page table: the merge rule, the batch's savepoints, dropping a
// page the cloud removed, and the unsynced list.
#include "cloud_meta/cloud_meta.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pages/ids.hpp"
#include "pages/pages_fixture.hpp"

namespace nuvel::cloud_meta {
namespace {

using pages::testing::PageSpec;
using pages::testing::pid;

// Differs from the times the tests seed, such as 50 and 100, so a column that reads 5000 can only
// have taken the call's own time.
constexpr std::int64_t NOW = 5000;
// The store trigger's refusal, compared word for word because failures must pass the store's text
// through unchanged.
const char* const CROSSING = "nuvel_shared_crossing: a page never moves into or out of a shared space";

// Without `meta_at` the row carries no cloud time, which skips the freshness comparison. The
// creation time stays empty too, so upsert's second step has nothing to write unless a test sets
// it.
CloudMetaRow row(const std::string& id, std::optional<std::int64_t> meta_at = std::nullopt) {
  CloudMetaRow r;
  r.id = id;
  r.workspace_id = "ws-a";
  r.title = "From the cloud";
  r.order = 2.5;
  r.cloud_meta_at = meta_at;
  return r;
}

class CloudMeta : public pages::testing::StoreTest {
 protected:
  // The assignments go into the statement as raw SQL, so text values need their own quotes.
  void set(const std::string& id, const std::string& assignments) {
    exec("UPDATE documents SET " + assignments + " WHERE id = '" + id + "'");
  }
  std::string title(const std::string& id) { return *text("SELECT title FROM documents WHERE id = '" + id + "'"); }
  // A column name cannot be bound as a parameter, so it is spliced in while the id is bound. A
  // stored NULL comes back as nullopt; a missing page fails the test.
  std::optional<std::int64_t> col(const std::string& id, const std::string& column) {
    auto st = db_.prepare("SELECT " + column + " FROM documents WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->opt_int64(0);
  }
  // Returns false both for a refused row and for a failure, but a failure is also recorded against
  // the test, so EXPECT_FALSE(apply(...)) cannot pass on an error.
  bool apply(const CloudMetaRow& r) {
    auto a = upsert(db_, r, NOW);
    EXPECT_TRUE(a.ok()) << a.error_text();
    return a.ok() && *a;
  }
};

TEST_F(CloudMeta, ANewIdInsertsAPageWithoutContent) {
  auto r = row(pid(1), 40);
  // Page 9 is never created: a child may arrive before its parent, and the parent id is stored as
  // given.
  r.parent_id = pid(9);
  r.icon_symbol = "leaf:green";
  r.deleted_at = 77;
  EXPECT_TRUE(apply(r));
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_states WHERE doc_id = '" + pid(1) + "'"), 0);
  EXPECT_EQ(col(pid(1), "created_at"), NOW);
  EXPECT_EQ(col(pid(1), "updated_at"), NOW);
  EXPECT_EQ(col(pid(1), "deleted_at"), 77);
  EXPECT_EQ(col(pid(1), "cloud_meta_at"), 40);
  EXPECT_EQ(col(pid(1), "cloud_log_ok"), 0);
  // Joining with || gives NULL if either side is NULL, so this one check covers both columns. It
  // needs no WHERE because only one page exists at this point.
  EXPECT_EQ(text("SELECT icon_symbol || parent_id FROM documents"), "leaf:green" + pid(9));

  auto created = row(pid(2));
  created.created_at = 123;
  EXPECT_TRUE(apply(created));
  // The row's creation time replaces the call's time in created_at alone; updated_at keeps NOW.
  EXPECT_EQ(col(pid(2), "created_at"), 123);
  EXPECT_EQ(col(pid(2), "updated_at"), NOW);
}

// Each case seeds one page and sends it one row. The row wins when nothing is owed and either time
// is missing or the incoming one is strictly greater: against a stored 10, 11 applies while 10 and
// 9 do not. The state of the content has no say in it.
TEST_F(CloudMeta, TheMergeRule) {
  struct Case {
    const char* name;
    bool content;
    // 100 means synced, 90 means changed since the sync, and nullopt means never synced.
    std::optional<std::int64_t> synced_at;  // updated_at is 100
    std::optional<std::int64_t> stored_meta;
    std::optional<std::int64_t> incoming_meta;
    bool applied;
    std::optional<std::string> owed = std::nullopt;
  };
  const Case cases[] = {
      // Unsent content never holds the details back: they converge on their own.
      {"content, never synced", true, std::nullopt, std::nullopt, 999, true},
      {"content, changed since its sync", true, 90, 10, 999, true},
      {"content, changed since its sync, older row", true, 90, 10, 9, false},
      {"content, synced, newer row", true, 100, 10, 11, true},
      {"content, synced, equal time", true, 100, 10, 10, false},
      {"content, synced, older row", true, 100, 10, 9, false},
      {"no content, newer row", false, std::nullopt, 10, 11, true},
      {"no content, equal time", false, std::nullopt, 10, 10, false},
      {"no content, row without time", false, std::nullopt, 10, std::nullopt, true},
      {"synced, row without time", true, 100, 50, std::nullopt, true},
      {"no content, nothing stored", false, std::nullopt, std::nullopt, 1, true},
      // Details or a trash state still owed here land after the row in the cloud's order.
      {"content, details owed", true, 100, 10, 999, false, "meta"},
      {"content, trash owed", true, 100, 10, 999, false, "trash"},
      {"content, restore owed", true, 100, 10, 999, false, "restore"},
      {"no content, details owed, row without time", false, std::nullopt, 10, std::nullopt, false, "meta"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = pid(++n);
    add({.id = id, .content = c.content, .updated_at = 100, .cloud_synced_at = c.synced_at});
    // Binding an empty optional writes NULL, which stands for "no time stored" and "nothing owed".
    auto st = db_.prepare("UPDATE documents SET cloud_meta_at = ?2, trash_owed = ?3 WHERE id = ?1");
    ASSERT_TRUE(st->bind(1, id).bind(2, c.stored_meta).bind(3, c.owed).run().ok());
    EXPECT_EQ(apply(row(id, c.incoming_meta)), c.applied) << c.name;
    EXPECT_EQ(title(id), c.applied ? "From the cloud" : "Page") << c.name;
    // An applied row without a time also clears the stored one: in "synced, row without time" the
    // column goes from 50 to NULL, so the next row wins whatever its time.
    EXPECT_EQ(col(id, "cloud_meta_at"), c.applied ? c.incoming_meta : c.stored_meta) << c.name;
    EXPECT_EQ(col(id, "updated_at"), 100) << c.name;  // the page version never moves
    // Details say nothing about content. Moving this value would make unsent changes look sent.
    EXPECT_EQ(col(id, "cloud_synced_at"), c.synced_at) << c.name;
  }
}

// The rows carry no time, so the second one is not held back as equal. It counts as applied
// although it changes no value.
TEST_F(CloudMeta, IdenticalRowsApplyAgainAndCreationTimeFollowsTheCloud) {
  EXPECT_TRUE(apply(row(pid(1))));
  EXPECT_TRUE(apply(row(pid(1))));

  // A content-less page takes the creation time even when the row loses on freshness.
  add({.id = pid(2), .content = false});
  set(pid(2), "cloud_meta_at = 90");
  // 80 loses to the stored 90, so the details stay and the answer is false. The creation time is
  // still written, because the second step does not depend on the first one's result.
  auto older = row(pid(2), 80);
  older.created_at = 7;
  EXPECT_FALSE(apply(older));
  EXPECT_EQ(col(pid(2), "created_at"), 7);
  // A page with content keeps its own.
  add({.id = pid(3), .updated_at = 100, .cloud_synced_at = 100});
  auto synced = row(pid(3));
  synced.created_at = 7;
  EXPECT_TRUE(apply(synced));
  // 50 is the creation time the fixture gave the page. The row itself applied, so only the content
  // keeps the 7 out.
  EXPECT_EQ(col(pid(3), "created_at"), 50);
}

TEST_F(CloudMeta, AFailedCreationStepLeavesNoTrace) {
  add({.id = pid(1), .content = false});
  // Fires only for an update that names created_at, so the details step gets through first and the
  // failure falls between the two steps. ABORT undoes just its own statement; the title comes back
  // only if upsert rolls back its savepoint.
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF created_at ON documents BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto r = row(pid(1));
  r.created_at = 7;
  EXPECT_EQ(upsert(db_, r, NOW).error_text(), "no");
  EXPECT_EQ(title(pid(1)), "Page");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
}

TEST_F(CloudMeta, BatchKeepsGoingPastAFailingRow) {
  // Makes shared-1 a shared space, so moving page 2 there from ws-a hits the trigger.
  exec("INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('R', 'shared-1', 'c', 'o', 'view')");
  add({.id = pid(2), .content = false});
  auto crossing = row(pid(2));
  crossing.workspace_id = "shared-1";
  auto bad_id = row("../../etc");
  // Failing rows stand both between good ones and at the end, and they fail in different ways: the
  // crossing in the store's trigger, the last one in the check of the page id.
  auto outcomes = upsert_batch(db_, {row(pid(1)), crossing, row(pid(3)), bad_id}, NOW);
  ASSERT_TRUE(outcomes.ok()) << outcomes.error_text();
  ASSERT_EQ(outcomes->size(), 4u);
  EXPECT_EQ(OrderedJson((*outcomes)[0]).dump(), R"({"applied":true,"error":null})");
  EXPECT_EQ(OrderedJson((*outcomes)[1]).dump(), std::string(R"({"applied":false,"error":")") + CROSSING + "\"}");
  EXPECT_TRUE((*outcomes)[2].applied);
  EXPECT_FALSE((*outcomes)[3].applied);
  EXPECT_NE((*outcomes)[3].error->find("not a valid page id"), std::string::npos);
  // Pages 1 and 3 were inserted and page 2 was there before; the bad id added nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 3);
  EXPECT_EQ(text("SELECT workspace_id FROM documents WHERE id = '" + pid(2) + "'"), "ws-a");

  auto empty = upsert_batch(db_, {}, NOW);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// A row that writes its title apart is undone whole when that write fails; rows of one write
// around it go through.
TEST_F(CloudMeta, BatchUndoesARowWhoseTitleWriteFails) {
  add({.id = pid(1)});
  add({.id = pid(2)});
  // Fires when an update names the title column, even if the value stays the same. Page 2
  // therefore gets through only if an unchanged title is left out of its statement.
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF title ON documents BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto renamed = row(pid(1));
  renamed.title = "Renamed";
  renamed.order = 9;
  auto same = row(pid(2));
  same.title = "Page";
  same.order = 8;
  auto outcomes = upsert_batch(db_, {renamed, same, row(pid(3))}, NOW);
  ASSERT_TRUE(outcomes.ok()) << outcomes.error_text();
  EXPECT_EQ((*outcomes)[0].error, std::optional<std::string>("no"));
  EXPECT_EQ(title(pid(1)), "Page");
  // The order may already be written when the title write fails, so the row's savepoint has to
  // take back both. Undoing the failed statement alone would leave 9 here.
  EXPECT_NE(text("SELECT doc_order FROM documents WHERE id = '" + pid(1) + "'"), "9.0");
  EXPECT_TRUE((*outcomes)[1].applied);
  EXPECT_EQ(text("SELECT doc_order FROM documents WHERE id = '" + pid(2) + "'"), "8.0");
  EXPECT_TRUE((*outcomes)[2].applied);
}

TEST_F(CloudMeta, ABatchThatCannotCommitAppliesNothing) {
  // A deferred foreign-key failure surfaces only at the commit.
  exec("PRAGMA foreign_keys = ON");
  // Nothing is ever put into nowhere_yet, so a row here passes its own insert and leaves a
  // violation open until the commit.
  exec("CREATE TABLE guard (doc TEXT REFERENCES nowhere_yet(id) DEFERRABLE INITIALLY DEFERRED)");
  exec("CREATE TABLE nowhere_yet (id TEXT PRIMARY KEY)");
  exec("CREATE TEMP TRIGGER guard_it AFTER INSERT ON documents BEGIN INSERT INTO guard VALUES (new.id); END");
  auto outcomes = upsert_batch(db_, {row(pid(1))}, NOW);
  // The row itself succeeded, so there is no outcome to hang the error on and the whole call has
  // to fail.
  EXPECT_FALSE(outcomes.ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 0);
}

// Pages a pull meets: details owed here, newer and older cloud details, content or none, a folded
// title, a shared space; each with search text.
void fill_pulled(store::Db& db) {
  // ASSERT_TRUE returns only from this lambda, so after a failed statement the later ones still
  // run.
  auto run = [&](const std::string& sql) { ASSERT_TRUE(db.exec(sql).ok()) << db.error_text() << "\n" << sql; };
  run("INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('R', 'shared-1', 'c', 'o', 'view')");
  // Odd pages are synced and even ones never were. Page 2 has no content, page 3 a folded title,
  // page 5 a cloud time of 900 that beats every pulled row, and page 6 owes its details.
  for (int n = 1; n <= 6; ++n) {
    const std::string id = "'" + pid(n) + "'";
    run("INSERT INTO documents (id, workspace_id, parent_id, title, doc_order, created_at, updated_at, "
        "cloud_synced_at, cloud_meta_at, trash_owed) VALUES (" +
        id + ", 'ws-a', NULL, 'Title " + std::to_string(n) + " here', " + std::to_string(n) + ", 50, 100, " +
        (n % 2 ? "100" : "NULL") + ", " + (n == 5 ? "900" : "10") + ", " + (n == 6 ? "'meta'" : "NULL") + ")");
    if (n != 2) run("INSERT INTO doc_states (doc_id, crdt_state) VALUES (" + id + ", x'0102')");
    run("UPDATE doc_texts SET body_text = 'body " + std::to_string(n) +
        " words', body_text_v = 1 WHERE doc_id = " + id);
    run("UPDATE documents SET fold_title_v = 2" + std::string(n == 3 ? ", fold_title = 'title 3 here'" : "") +
        " WHERE id = " + id);
  }
}

// The pull as it was before the title went apart, one statement a row that names the title: the
// reference.
std::vector<CloudMetaOutcome> pull_with_title(store::Db& db, const std::vector<CloudMetaRow>& rows) {
  std::vector<CloudMetaOutcome> out;
  EXPECT_TRUE(db.exec("BEGIN").ok());
  for (const auto& r : rows) {
    EXPECT_TRUE(db.exec("SAVEPOINT p").ok());
    // The statement below would accept any text as an id, so the reference checks the ids itself,
    // before running it.
    bool valid = pages::check_page_id(r.id).ok() && pages::check_workspace_id(r.workspace_id).ok();
    auto st = db.prepare(R"sql(
INSERT INTO documents (id, workspace_id, parent_id, title, icon, doc_order, created_at, updated_at,
                       deleted_at, cloud_meta_at, icon_symbol)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10)
ON CONFLICT (id) DO UPDATE SET
    workspace_id = excluded.workspace_id, parent_id = excluded.parent_id, title = excluded.title,
    icon = excluded.icon, icon_symbol = excluded.icon_symbol, doc_order = excluded.doc_order,
    deleted_at = excluded.deleted_at, cloud_meta_at = excluded.cloud_meta_at
WHERE documents.trash_owed IS NULL
  AND (documents.cloud_meta_at IS NULL OR excluded.cloud_meta_at IS NULL
       OR excluded.cloud_meta_at > documents.cloud_meta_at))sql");
    st->bind(1, r.id).bind(2, r.workspace_id).bind(3, r.parent_id).bind(4, r.title).bind(5, r.icon);
    st->bind(6, r.order).bind(7, NOW).bind(8, r.deleted_at).bind(9, r.cloud_meta_at).bind(10, r.icon_symbol);
    auto ran = valid ? st->run() : Status(error("refused"));
    // A conflict whose WHERE is false succeeds with 0 changes, which is how a refused row shows.
    // It must be read before the creation-time update, which sets the count anew.
    bool applied = ran.ok() && db.changes() == 1;
    if (ran.ok() && r.created_at) {
      auto created = db.prepare(
          "UPDATE documents SET created_at = ?2 WHERE id = ?1 AND id NOT IN "
          "(SELECT doc_id FROM doc_states) AND created_at IS NOT ?2");
      EXPECT_TRUE(created->bind(1, r.id).bind(2, *r.created_at).run().ok());
    }
    // ROLLBACK TO undoes the row but leaves the savepoint open, so the RELEASE after it is needed
    // on both paths.
    if (!ran.ok()) {
      EXPECT_TRUE(db.exec("ROLLBACK TO p").ok());
    }
    EXPECT_TRUE(db.exec("RELEASE p").ok());
    out.push_back({applied, ran.ok() ? std::nullopt : std::optional<std::string>("failed")});
  }
  EXPECT_TRUE(db.exec("COMMIT").ok());
  return out;
}

TEST_F(CloudMeta, APullLeavesWhatOneStatementARowWithTheTitleLeft) {
  // Page 1 stays at the root and the others go under it, so their parent changes along with their
  // order.
  auto pulled = [](int n, std::string title, std::int64_t meta_at, double order) {
    CloudMetaRow r = row(pid(n), meta_at);
    r.title = std::move(title);
    r.order = order;
    r.parent_id = n == 1 ? std::nullopt : std::optional(pid(1));
    return r;
  };
  std::vector<CloudMetaRow> moved;
  // Time 20 beats the stored 10 on pages 1 to 4, loses to 900 on page 5, and is held back by the
  // owed details on page 6.
  for (int n = 1; n <= 6; ++n) moved.push_back(pulled(n, "Title " + std::to_string(n) + " here", 20, n / 3.0));
  auto crossing = pulled(4, "Title 4 here", 30, 1);
  crossing.workspace_id = "shared-1";
  // Page 8 is new, so it is inserted with NOW as its creation time and then, being content-less,
  // takes 7.
  auto created = pulled(8, "Brand new", 5, 2);
  created.created_at = 7;
  auto born_here = pulled(2, "Renamed", 30, 1);
  born_here.created_at = 3;
  // In the third case the order of rows matters. Page 1 is renamed at 20 and named back at 21, so
  // the later title must win. Page 4 gets a refused crossing at 30 and then a row at 30, which
  // applies only if the crossing left no time behind: 30 beats the stored 10 but not another 30.
  const std::vector<std::pair<const char*, std::vector<CloudMetaRow>>> cases = {
      {"a move: every sibling renumbered, titles as they were (one owed, one with newer details)", moved},
      {"renamed, a folded title renamed, a new page, a creation time",
       {pulled(1, "First renamed", 20, 1), pulled(3, "Folded renamed", 20, 2), created, born_here}},
      {"renamed and named back, a crossing refused between, a bad id",
       {pulled(1, "Other", 20, 1), crossing, pulled(1, "Title 1 here", 21, 2), row("../x"), pulled(4, "Four", 30, 3)}},
      {"nothing", {}},
  };
  for (const auto& [name, rows] : cases) {
    SCOPED_TRACE(name);
    std::string other_dir;
    auto other = store::open_test_store(&other_dir);
    ASSERT_TRUE(other.ok()) << other.error_text();
    fill_pulled(*other);
    auto expected = pull_with_title(*other, rows);

    // gtest sets the fixture up once a test, so each case rebuilds its store by hand to start from
    // the same pages as the reference.
    TearDown();
    SetUp();
    fill_pulled(db_);
    auto outcomes = upsert_batch(db_, rows, NOW);
    ASSERT_TRUE(outcomes.ok()) << outcomes.error_text();
    ASSERT_EQ(outcomes->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*outcomes)[i].applied, expected[i].applied) << i;
      // Only the presence of an error is compared, since the reference puts its own fixed text in
      // place of the store's.
      EXPECT_EQ((*outcomes)[i].error.has_value(), expected[i].error.has_value()) << i;
    }
    auto together = pages::testing::store_text(db_), reference = pages::testing::store_text(*other);
    // Compares what is stored, table by table, so a difference the outcomes do not show still
    // fails. A table missing on the batch side reads as empty text.
    for (const auto& [table, text] : reference) EXPECT_EQ(together[table], text) << table;
    EXPECT_EQ(together["search index check"], "sound");
    other->close();
    // The error_code overload does not throw, so a failed cleanup does not break the test.
    std::error_code ec;
    std::filesystem::remove_all(other_dir, ec);
  }
}

TEST_F(CloudMeta, DropGone) {
  struct Case {
    const char* name;
    PageSpec page;
    bool unpushed;
  };
  // `unpushed` needs all three: the page is live, it has content, and its sync is missing or
  // behind, as with 8 against 9. A trashed page answers false even when it was never synced.
  const Case cases[] = {
      {"live, never synced", {.id = pid(1)}, true},
      {"live, changed since its sync", {.id = pid(2), .updated_at = 9, .cloud_synced_at = 8}, true},
      {"live, synced", {.id = pid(3), .updated_at = 9, .cloud_synced_at = 9}, false},
      {"trashed, unsynced", {.id = pid(4), .deleted_at = 3}, false},
      {"no content", {.id = pid(5), .content = false}, false},
  };
  for (const auto& c : cases) {
    add(c.page);
    exec("INSERT INTO versions (id, document_id, is_baseline, kind, size_bytes, created_at) VALUES ('v-" + c.page.id +
         "', '" + c.page.id + "', 1, 'auto', 0, 1)");
    // A queued update for the page has to go with it; the count after the loop checks that none is
    // left.
    exec("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + c.page.id + "', x'01', 1)");
    auto d = drop_gone(db_, c.page.id);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_TRUE(d->dropped) << c.name;
    EXPECT_EQ(d->unpushed, c.unpushed) << c.name;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM versions"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 0);

  // A well-formed id without a page is a success that dropped nothing, while a malformed id is an
  // error.
  auto none = drop_gone(db_, pid(9));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(OrderedJson(*none).dump(), R"({"dropped":false,"unpushed":false})");
  EXPECT_FALSE(drop_gone(db_, "x").ok());
}

TEST_F(CloudMeta, UnsyncedListSkipsPagesWithoutContent) {
  add({.id = pid(1)});
  // Lies in another workspace and in the trash, and is still listed, because its sync at 8 is
  // behind its change at 9.
  add({.id = pid(2), .workspace = "ws-b", .deleted_at = 1, .updated_at = 9, .cloud_synced_at = 8});
  add({.id = pid(3), .updated_at = 9, .cloud_synced_at = 9});
  add({.id = pid(4), .content = false});
  auto ids = list_unsynced(db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::string>{pid(1), pid(2)}));
}

TEST(CloudMetaRowDecode, ObjectAndPositionalForms) {
  auto obj = CloudMetaRow::from_json(Json::parse(R"({"id":"A","workspaceId":"w","title":"t","order":3,"extra":1})"));
  ASSERT_TRUE(obj.ok()) << obj.error_text();
  EXPECT_EQ(obj->order, 3.0);
  EXPECT_FALSE(obj->parent_id);
  // Positions follow the field order of CloudMetaRow: 1.5 in the seventh place is the order, then
  // come the trash time, the cloud time 7 and the creation time 8.
  auto arr = CloudMetaRow::from_json(Json::parse(R"(["A","w",null,"t","i",null,1.5,null,7,8])"));
  ASSERT_TRUE(arr.ok()) << arr.error_text();
  EXPECT_EQ(arr->icon, "i");
  EXPECT_EQ(arr->cloud_meta_at, 7);
  EXPECT_EQ(arr->created_at, 8);

  // A short array is not padded, 1.5 is not cut down to an integer time, and null is refused for a
  // required field although optional ones accept it.
  const char* refused[] = {
      R"(["A","w",null,"t","i",null,1.5,null,7])",    // nine values
      R"({"id":"A","workspaceId":"w","title":"t"})",  // no order
      R"({"id":"A","workspaceId":"w","title":"t","order":1,"cloudMetaAt":1.5})",
      R"({"id":"A","workspaceId":"w","title":null,"order":1})",
      R"("A")",
  };
  for (const char* text : refused) EXPECT_FALSE(CloudMetaRow::from_json(Json::parse(text)).ok()) << text;
}

}  // namespace
}  // namespace nuvel::cloud_meta
