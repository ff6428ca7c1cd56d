/*
 * Pins down the rules of the version store on a fresh in-memory database per test, then runs the
 * commands through the fixture's app. The store tests build rows with small helpers, call the
 * store functions with explicit times, and compare listings or JSON text, so ordering, key order
 * and nulls are all part of what is checked. Times are small made-up numbers, which lets each test
 * decide which row is newer.
 */
#include "versions/versions.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "commands/store_fixture.hpp"
#include "store/schema.hpp"
#include "store/states.hpp"

namespace nuvel::versions {
namespace {

using store::Db;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The database lives in
// memory, so tests share no rows.
Db schema_store() {
  auto db = Db::open_plain(":memory:");
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(store::create_schema(*db).ok());
  return std::move(db).value();
}

// Returns void so that ASSERT_TRUE can be used; a failure leaves this helper but does not by
// itself stop the calling test.
void exec(Db& db, const std::string& sql) {
  auto st = db.exec(sql);
  ASSERT_TRUE(st.ok()) << st.error_text();
}

// The length comes from strlen, so "" gives a zero-length payload, which the payload test relies
// on.
Bytes bytes(const char* s) { return Bytes(s, s + std::strlen(s)); }

NewVersion version(const char* id, const char* doc, bool baseline, const char* payload) {
  return NewVersion{id, doc, baseline, std::nullopt, bytes(payload), "auto", std::nullopt, std::nullopt};
}

// The size of 42 matches no payload used here, so a test can tell the announced size from a
// counted one.
OnlineVersion online(const char* id, const char* doc, std::int64_t created, std::int64_t cloud_created) {
  return OnlineVersion{id, doc, true, std::nullopt, "manual", std::string("Restored"), 42, created, cloud_created,
                       std::string("user-1")};
}

// Joins the ids with single spaces so that one string comparison checks both membership and order;
// no rows give "".
std::string listed(Db& db, const char* doc) {
  auto rows = list(db, doc);
  EXPECT_TRUE(rows.ok());
  std::string out;
  for (const auto& r : *rows) out += (out.empty() ? "" : " ") + r.id;
  return out;
}

TEST(Versions, InsertKeepsTheFirstRowAndListsNewestFirst) {
  Db db = schema_store();
  EXPECT_EQ(*insert(db, version("v1", "d", true, "base"), 1000), 1000);
  EXPECT_EQ(*insert(db, version("v1", "d", false, "other"), 5000), 5000);  // answers the fresh time
  auto rows = list(db, "d");
  ASSERT_EQ(rows->size(), 1u);
  // The row still has baseline true, size 4 and time 1000, so nothing of the second insert reached
  // it.
  EXPECT_EQ(rows->at(0).to_json().dump(),
            R"({"id":"v1","isBaseline":true,"baseVersionId":null,"kind":"auto","label":null,"sizeBytes":4,)"
            R"("createdAt":1000,"cloudCreatedAt":null,"createdBy":null,"onlineOnly":false})");
  EXPECT_EQ(**get_payload(db, "v1"), bytes("base"));

  ASSERT_TRUE(insert(db, version("v3", "d", false, "x"), 2000).ok());
  ASSERT_TRUE(insert(db, version("v2", "d", false, "x"), 2000).ok());  // equal time: id descending
  ASSERT_TRUE(insert(db, version("w1", "other", false, "x"), 9000).ok());
  EXPECT_EQ(listed(db, "d"), "v3 v2 v1");
  // A pushed version lists by its cloud time.
  ASSERT_TRUE(mark_pushed(db, "v1", 3000).ok());
  // v1 was created at 1000 but now sorts by 3000, ahead of the two rows at 2000.
  EXPECT_EQ(listed(db, "d"), "v1 v3 v2");
  EXPECT_EQ(listed(db, "nothing"), "");
}

TEST(Versions, PayloadsAreFilledOnce) {
  Db db = schema_store();
  ASSERT_TRUE(upsert_online(db, online("o", "d", 10, 20)).ok());
  // Created at 5, it sorts after "o" with its cloud time of 20, which fixes the indexes 0 and 1
  // used below.
  ASSERT_TRUE(insert(db, version("e", "d", false, ""), 5).ok());
  auto rows = list(db, "d");
  EXPECT_TRUE(rows->at(0).online_only);
  EXPECT_EQ(rows->at(0).to_json()["cloudCreatedAt"], 20);
  EXPECT_TRUE(rows->at(1).online_only);  // zero-length payload
  for (const char* id : {"o", "e", "missing"}) EXPECT_EQ(*get_payload(db, id), std::nullopt) << id;

  // An empty fill succeeds but does not count as the one fill, so "content" can still be stored
  // after it.
  ASSERT_TRUE(fill_payload(db, "o", {}).ok());
  EXPECT_EQ(*get_payload(db, "o"), std::nullopt);
  ASSERT_TRUE(fill_payload(db, "o", bytes("content")).ok());
  ASSERT_TRUE(fill_payload(db, "o", bytes("replacement")).ok());
  EXPECT_EQ(**get_payload(db, "o"), bytes("content"));
  EXPECT_EQ(list(db, "d")->at(0).size_bytes, 42);  // the cloud's size stays
  ASSERT_TRUE(fill_payload(db, "e", bytes("late")).ok());
  EXPECT_EQ(**get_payload(db, "e"), bytes("late"));
}

TEST(Versions, UpsertOnlineNeverChangesAStoredRow) {
  Db db = schema_store();
  ASSERT_TRUE(insert(db, version("v", "d", false, "mine"), 100).ok());
  // The online row differs in kind, creation time and cloud time, so any field it overwrote would
  // show below.
  ASSERT_TRUE(upsert_online(db, online("v", "d", 1, 2)).ok());
  auto row = list(db, "d")->at(0);
  EXPECT_EQ(row.cloud_created_at, std::nullopt);
  EXPECT_EQ(row.kind, "auto");
  EXPECT_EQ(row.created_at, 100);
}

TEST(Versions, SoftDeleteAndConvergence) {
  Db db = schema_store();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(insert(db, version(id, "d", false, "x"), 1).ok());
  EXPECT_EQ(*soft_delete(db, {}, 50), 0u);
  // The repeated "a" counts once and the unknown id is ignored, giving 1.
  EXPECT_EQ(*soft_delete(db, {"a", "a", "nope"}, 50), 1u);
  EXPECT_EQ(listed(db, "d"), "c b");

  EXPECT_FALSE(*converge_deletion(db, "nope", 70));
  EXPECT_FALSE(*converge_deletion(db, "a", 70));  // deleted here first: keeps its own time
  EXPECT_TRUE(*converge_deletion(db, "b", 70));
  // coalesce shows a missing cloud_deleted_at as -1, while a null deleted_at reads as empty text.
  auto st = db.prepare("SELECT id, deleted_at, coalesce(cloud_deleted_at, -1) FROM versions ORDER BY id");
  std::string rows;
  while (*st->step()) rows += st->text(0) + ":" + st->text(1) + ":" + st->text(2) + " ";
  // The local deletion of a has no cloud time, the converged b has 70 in both columns, and c is
  // still live.
  EXPECT_EQ(rows, "a:50:-1 b:70:70 c::-1 ");
  EXPECT_EQ(listed(db, "d"), "c");
}

TEST(Versions, UnsyncedListsWhatTheCloudIsOwed) {
  Db db = schema_store();
  // Only versions of a document with a cloud_synced_at are owed to the cloud; "later" has none,
  // and "no-page" has no documents row at all.
  exec(db, "INSERT INTO documents (id, workspace_id, cloud_synced_at) VALUES ('synced', 'w', 1), ('later', 'w', NULL)");
  ASSERT_TRUE(insert(db, version("d2", "synced", false, "delta"), 20).ok());
  ASSERT_TRUE(insert(db, version("d1", "synced", false, "delta"), 20).ok());
  ASSERT_TRUE(insert(db, version("b2", "synced", true, "base"), 30).ok());
  ASSERT_TRUE(insert(db, version("b1", "synced", true, "base"), 40).ok());
  ASSERT_TRUE(insert(db, version("early", "synced", false, "d"), 10).ok());
  ASSERT_TRUE(insert(db, version("pushed", "synced", true, "x"), 1).ok());
  ASSERT_TRUE(mark_pushed(db, "pushed", 5).ok());
  ASSERT_TRUE(insert(db, version("gone", "synced", true, "x"), 1).ok());
  ASSERT_TRUE(soft_delete(db, {"gone"}, 2).ok());
  ASSERT_TRUE(upsert_online(db, online("cloud", "synced", 1, 1)).ok());
  ASSERT_TRUE(insert(db, version("unconfirmed", "later", true, "x"), 1).ok());
  ASSERT_TRUE(insert(db, version("orphan", "no-page", true, "x"), 1).ok());

  auto rows = list_unsynced(db);
  ASSERT_TRUE(rows.ok());
  std::string ids;
  for (const auto& r : *rows) ids += r.id + " ";
  // Baselines come first by time (30, 40), then the others by time (10, 20, 20), with the tie
  // broken by ascending id. Pushed, deleted and online rows are absent.
  EXPECT_EQ(ids, "b2 b1 early d1 d2 ");
  // sizeBytes counts the 4 raw payload bytes, not the longer base64 text.
  EXPECT_EQ(rows->at(0).to_json().dump(),
            R"({"id":"b2","documentId":"synced","isBaseline":true,"baseVersionId":null,"payloadB64":"YmFzZQ==",)"
            R"("kind":"auto","label":null,"sizeBytes":4,"createdAt":30,"createdBy":null})");
}

class VersionCommands : public commands::testing::StoreCommandTest {};

TEST_F(VersionCommands, BadBase64StoresNothing) {
  // "QQ=" lacks one padding character; the later "QQ==" differs in nothing else, so the padding
  // alone causes the error.
  commands::Json args = {{"id", "v"},        {"documentId", "d"}, {"isBaseline", true}, {"baseVersionId", nullptr},
                         {"payloadB64", "QQ="}, {"kind", "manual"}, {"label", "Before"}, {"createdBy", nullptr}};
  auto r = commands::call(app_, "version_insert", args);
  ASSERT_TRUE(r.answer.is_error());
  // An empty list shows that the failed command left no partial row behind.
  EXPECT_EQ(commands::call(app_, "version_list", {{"documentId", "d"}}).answer.text, "[]");

  args["payloadB64"] = "QQ==";
  r = commands::call(app_, "version_insert", args);
  ASSERT_FALSE(r.answer.is_error()) << r.answer.text;
  EXPECT_GT(r.json().get<std::int64_t>(), 0);
  EXPECT_EQ(commands::call(app_, "version_get_payload", {{"id", "v"}}).answer.text, R"("QQ==")");
  EXPECT_EQ(commands::call(app_, "version_get_payload", {{"id", "x"}}).answer.text, "null");
  EXPECT_EQ(commands::call(app_, "version_soft_delete", {{"ids", {"v", "v"}}}).answer.text, "1");
  // The version was soft-deleted just above, so convergence marks nothing.
  EXPECT_EQ(commands::call(app_, "version_converge_deletion", {{"id", "v"}, {"deletedAt", 5}}).answer.text, "false");
  EXPECT_EQ(commands::call(app_, "version_list_unsynced").answer.text, "[]");
}

}  // namespace
}  // namespace nuvel::versions
