// Cloud page details against the page table: the merge rule, the batch's savepoints, dropping a
// page the cloud removed, and the unsynced list.
#include "cloud_meta/cloud_meta.hpp"

#include <gtest/gtest.h>

#include "pages/pages_fixture.hpp"

namespace nuvel::cloud_meta {
namespace {

using pages::testing::PageSpec;
using pages::testing::pid;

constexpr std::int64_t NOW = 5000;
const char* const CROSSING = "nuvel_shared_crossing: a page never moves into or out of a shared space";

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
  void set(const std::string& id, const std::string& assignments) {
    exec("UPDATE documents SET " + assignments + " WHERE id = '" + id + "'");
  }
  std::string title(const std::string& id) { return *text("SELECT title FROM documents WHERE id = '" + id + "'"); }
  std::optional<std::int64_t> col(const std::string& id, const std::string& column) {
    auto st = db_.prepare("SELECT " + column + " FROM documents WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->opt_int64(0);
  }
  bool apply(const CloudMetaRow& r) {
    auto a = upsert(db_, r, NOW);
    EXPECT_TRUE(a.ok()) << a.error_text();
    return a.ok() && *a;
  }
};

TEST_F(CloudMeta, ANewIdInsertsAPageWithoutContent) {
  auto r = row(pid(1), 40);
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
  EXPECT_EQ(text("SELECT icon_symbol || parent_id FROM documents"), "leaf:green" + pid(9));

  auto created = row(pid(2));
  created.created_at = 123;
  EXPECT_TRUE(apply(created));
  EXPECT_EQ(col(pid(2), "created_at"), 123);
  EXPECT_EQ(col(pid(2), "updated_at"), NOW);
}

TEST_F(CloudMeta, TheMergeRule) {
  struct Case {
    const char* name;
    bool content;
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
    auto st = db_.prepare("UPDATE documents SET cloud_meta_at = ?2, trash_owed = ?3 WHERE id = ?1");
    ASSERT_TRUE(st->bind(1, id).bind(2, c.stored_meta).bind(3, c.owed).run().ok());
    EXPECT_EQ(apply(row(id, c.incoming_meta)), c.applied) << c.name;
    EXPECT_EQ(title(id), c.applied ? "From the cloud" : "Page") << c.name;
    EXPECT_EQ(col(id, "cloud_meta_at"), c.applied ? c.incoming_meta : c.stored_meta) << c.name;
    EXPECT_EQ(col(id, "updated_at"), 100) << c.name;  // the page version never moves
    EXPECT_EQ(col(id, "cloud_synced_at"), c.synced_at) << c.name;
  }
}

TEST_F(CloudMeta, IdenticalRowsApplyAgainAndCreationTimeFollowsTheCloud) {
  EXPECT_TRUE(apply(row(pid(1))));
  EXPECT_TRUE(apply(row(pid(1))));

  // A content-less page takes the creation time even when the row loses on freshness.
  add({.id = pid(2), .content = false});
  set(pid(2), "cloud_meta_at = 90");
  auto older = row(pid(2), 80);
  older.created_at = 7;
  EXPECT_FALSE(apply(older));
  EXPECT_EQ(col(pid(2), "created_at"), 7);
  // A page with content keeps its own.
  add({.id = pid(3), .updated_at = 100, .cloud_synced_at = 100});
  auto synced = row(pid(3));
  synced.created_at = 7;
  EXPECT_TRUE(apply(synced));
  EXPECT_EQ(col(pid(3), "created_at"), 50);
}

TEST_F(CloudMeta, AFailedCreationStepLeavesNoTrace) {
  add({.id = pid(1), .content = false});
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF created_at ON documents BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto r = row(pid(1));
  r.created_at = 7;
  EXPECT_EQ(upsert(db_, r, NOW).error_text(), "no");
  EXPECT_EQ(title(pid(1)), "Page");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
}

TEST_F(CloudMeta, BatchKeepsGoingPastAFailingRow) {
  exec("INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('R', 'shared-1', 'c', 'o', 'view')");
  add({.id = pid(2), .content = false});
  auto crossing = row(pid(2));
  crossing.workspace_id = "shared-1";
  auto bad_id = row("../../etc");
  auto outcomes = upsert_batch(db_, {row(pid(1)), crossing, row(pid(3)), bad_id}, NOW);
  ASSERT_TRUE(outcomes.ok()) << outcomes.error_text();
  ASSERT_EQ(outcomes->size(), 4u);
  EXPECT_EQ(OrderedJson((*outcomes)[0]).dump(), R"({"applied":true,"error":null})");
  EXPECT_EQ(OrderedJson((*outcomes)[1]).dump(), std::string(R"({"applied":false,"error":")") + CROSSING + "\"}");
  EXPECT_TRUE((*outcomes)[2].applied);
  EXPECT_FALSE((*outcomes)[3].applied);
  EXPECT_NE((*outcomes)[3].error->find("not a valid page id"), std::string::npos);
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 3);
  EXPECT_EQ(text("SELECT workspace_id FROM documents WHERE id = '" + pid(2) + "'"), "ws-a");

  auto empty = upsert_batch(db_, {}, NOW);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(CloudMeta, ABatchThatCannotCommitAppliesNothing) {
  // A deferred foreign-key failure surfaces only at the commit.
  exec("PRAGMA foreign_keys = ON");
  exec("CREATE TABLE guard (doc TEXT REFERENCES nowhere_yet(id) DEFERRABLE INITIALLY DEFERRED)");
  exec("CREATE TABLE nowhere_yet (id TEXT PRIMARY KEY)");
  exec("CREATE TEMP TRIGGER guard_it AFTER INSERT ON documents BEGIN INSERT INTO guard VALUES (new.id); END");
  auto outcomes = upsert_batch(db_, {row(pid(1))}, NOW);
  EXPECT_FALSE(outcomes.ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 0);
}

TEST_F(CloudMeta, DropGone) {
  struct Case {
    const char* name;
    PageSpec page;
    bool unpushed;
  };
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
    exec("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + c.page.id + "', x'01', 1)");
    auto d = drop_gone(db_, c.page.id);
    ASSERT_TRUE(d.ok()) << d.error_text();
    EXPECT_TRUE(d->dropped) << c.name;
    EXPECT_EQ(d->unpushed, c.unpushed) << c.name;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM versions"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 0);

  auto none = drop_gone(db_, pid(9));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(OrderedJson(*none).dump(), R"({"dropped":false,"unpushed":false})");
  EXPECT_FALSE(drop_gone(db_, "x").ok());
}

TEST_F(CloudMeta, UnsyncedListSkipsPagesWithoutContent) {
  add({.id = pid(1)});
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
  auto arr = CloudMetaRow::from_json(Json::parse(R"(["A","w",null,"t","i",null,1.5,null,7,8])"));
  ASSERT_TRUE(arr.ok()) << arr.error_text();
  EXPECT_EQ(arr->icon, "i");
  EXPECT_EQ(arr->cloud_meta_at, 7);
  EXPECT_EQ(arr->created_at, 8);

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
