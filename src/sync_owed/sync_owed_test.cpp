// The wipe guard as a table of stores and settings, the two counting commands, and the wipe.
#include "sync_owed/sync_owed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "commands/opened_app_fixture.hpp"
#include "commands/test_host.hpp"
#include "store/open_store.hpp"
#include "store/test_support.hpp"

namespace nuvel::sync_owed {
namespace {

namespace fs = std::filesystem;
using store::Db;

// A failed ASSERT returns only from this helper, so the calling test runs on with the failure
// recorded and the SQL printed.
void sql(Db& db, const std::string& text) {
  auto done = db.exec(text);
  ASSERT_TRUE(done.ok()) << done.error_text() << "\n" << text;
}

// A page row; `synced` pages carry the cloud's stamp of their current version.
void page(Db& db, const std::string& id, const std::string& ws, bool synced, const char* extra_cols = "",
          const char* extra_vals = "") {
  // A synced page gets stamp 5 equal to updated_at 5 and log flag 1, so the page count skips it;
  // otherwise the stamp is NULL and the flag 0. The extra columns and values start with their own
  // comma and must match in number. The doc_states row matters: without it, a page with no outbox
  // rows would not count as owed.
  sql(db, std::string("INSERT INTO documents (id, workspace_id, title, updated_at, cloud_synced_at, cloud_log_ok") +
              extra_cols + ") VALUES ('" + id + "', '" + ws + "', 't', 5, " + (synced ? "5, 1" : "NULL, 0") +
              extra_vals + "); INSERT INTO doc_states (doc_id, crdt_state) VALUES ('" + id + "', x'0102')");
}

// `workspaces` is pasted in as raw JSON, so a case can leave out a name or give an owner of the
// wrong type.
std::string settings_with(const std::string& workspaces) { return R"({"theme":"x","workspaces":)" + workspaces + "}"; }

// The guard reports only the first reason it meets, so a case for a later check has to pass the
// earlier ones. The never-in-the-cloud and ownerless cases therefore use synced pages, which leave
// nothing owed.
TEST(WipeGuard, RefusesWhateverWouldBeLost) {
  // Owned by 'a', the owner that `owner` below writes, and with a cloud id, so only owed changes
  // can refuse this workspace.
  const std::string owned_ws = R"([{"id":"w1","name":"Mine","owner":"a","cloudId":"c1"}])";
  struct Case {
    const char* name;
    std::function<void(Db&)> arrange;
    std::optional<std::string> settings;
    std::string expected;  // empty: allowed
  };
  auto owner = [](Db& db) { sql(db, "INSERT INTO meta VALUES ('cloud-data-owner', 'a')"); };
  auto with_owner = [&](std::function<void(Db&)> more) {
    // Both callables are captured by value, because the parameter `more` is gone once with_owner
    // returns and the case runs later.
    return [owner, more](Db& db) {
      owner(db);
      more(db);
    };
  };
  auto nothing = [](Db&) {};
  const std::string refused = "refused: the store is not wiped, ";
  std::vector<Case> cases = {
      {"no owner", [&](Db& db) { page(db, "p", "w1", true); }, settings_with(owned_ws),
       refused + "this computer's data has no owner to hand over from"},
      {"empty owner", [](Db& db) { sql(db, "INSERT INTO meta VALUES ('cloud-data-owner', '')"); }, settings_with("[]"),
       refused + "this computer's data has no owner to hand over from"},
      {"settings unreadable", with_owner(nothing), std::nullopt, refused + "settings.json could not be read"},
      {"settings not JSON", with_owner(nothing), std::string("{nope"), refused + "settings.json is not readable: "},
      {"empty list, empty store", with_owner(nothing), settings_with("[]"), ""},
      {"no workspaces key", with_owner(nothing), std::string("{}"), ""},
      {"owned and synced", with_owner([](Db& db) { page(db, "p", "w1", true); }), settings_with(owned_ws), ""},
      {"owned page not synced", with_owner([](Db& db) { page(db, "p", "w1", false); }), settings_with(owned_ws),
       refused + "1 change(s) are still waiting to sync"},
      {"owned page with outbox rows", with_owner([](Db& db) {
         // The page's own stamp is current, so only the outbox row can make it owed.
         page(db, "p", "w1", true);
         sql(db, "INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, 'p', x'00', 1)");
       }),
       settings_with(owned_ws), refused + "1 change(s) are still waiting to sync"},
      {"trash change owed", with_owner([](Db& db) { page(db, "p", "w1", true, ", trash_owed", ", 'trash'"); }),
       settings_with(owned_ws), refused + "1 change(s) are still waiting to sync"},
      {"picture not uploaded", with_owner([](Db& db) {
         page(db, "p", "w1", true);
         // Neither picture is uploaded, yet the expected count is 1: the second path names no page
         // in the store.
         sql(db, "INSERT INTO attachments (rel_path, hash) VALUES ('attachments/p/x.png', 'h')");
         sql(db, "INSERT INTO attachments (rel_path, hash) VALUES ('attachments/other/x.png', 'h2')");
       }),
       settings_with(owned_ws), refused + "1 change(s) are still waiting to sync"},
      {"version not in the cloud", with_owner([](Db& db) {
         // The page has to be synced, because versions under a page without a stamp are not
         // counted.
         page(db, "p", "w1", true);
         sql(db,
             "INSERT INTO versions (id, document_id, is_baseline, payload, kind, size_bytes, created_at) "
             "VALUES ('v', 'p', 1, x'01', 'auto', 1, 1)");
       }),
       settings_with(owned_ws), refused + "1 change(s) are still waiting to sync"},
      {"purge queued for the owner elsewhere", with_owner([](Db& db) {
         // No workspace is listed and 'gone' has no pages, so this purge is found only through its
         // account, which equals the owner.
         sql(db, "INSERT INTO purge_outbox (id, workspace_id, account, queued_at) VALUES ('x', 'gone', 'a', 1)");
       }),
       settings_with("[]"), refused + "1 change(s) are still waiting to sync"},
      {"several owed at once", with_owner([](Db& db) {
         // The page owes its content and its trash change, and the purge, which has no account,
         // matches through w1: 1 + 1 + 1 = 3.
         page(db, "p", "w1", false, ", trash_owed", ", 'trash'");
         sql(db, "INSERT INTO purge_outbox (id, workspace_id, queued_at) VALUES ('x', 'w1', 1)");
       }),
       settings_with(owned_ws), refused + "3 change(s) are still waiting to sync"},
      {"owned, never in the cloud, one trashed synced page",
       with_owner([](Db& db) { page(db, "p", "w2", true, ", deleted_at", ", 9"); }),
       settings_with(R"([{"id":"w2","name":"Local","owner":"a"}])"),
       refused + "1 workspace(s) never reached the cloud"},
      {"owned, never in the cloud, empty", with_owner(nothing),
       settings_with(R"([{"id":"w2","name":"Local","owner":"a"}])"), ""},
      {"ownerless and empty", with_owner(nothing), settings_with(R"([{"id":"w3","name":"Old"}])"), ""},
      {"ownerless with a page", with_owner([](Db& db) { page(db, "p", "w3", true); }),
       settings_with(R"([{"id":"w3","name":"Old","owner":7}])"), refused + "1 workspace(s) belong to no account"},
      {"unlisted workspace with a page", with_owner([](Db& db) { page(db, "p", "w9", true); }), settings_with(owned_ws),
       refused + "1 workspace(s) belong to no account"},
      {"entry without a name counts as unlisted", with_owner([](Db& db) { page(db, "p", "w4", true); }),
       settings_with(R"([{"id":"w4","owner":"a","cloudId":"c"}])"), refused + "1 workspace(s) belong to no account"},
      {"pages without a workspace", with_owner([](Db& db) { sql(db, "INSERT INTO documents (id) VALUES ('p')"); }),
       settings_with("[]"), refused + "1 workspace(s) belong to no account"},
      {"another account's workspace is not checked", with_owner([](Db& db) { page(db, "p", "w5", false); }),
       settings_with(R"([{"id":"w5","name":"Theirs","owner":"b","cloudId":"c"}])"), ""},
      {"synced shared space", with_owner([](Db& db) {
         // The settings do not list s1, but its shares row keeps it out of the unlisted
         // workspaces, and its synced page owes nothing.
         sql(db,
             "INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('r', 's1', 'c', 'o', 'edit')");
         page(db, "p", "s1", true);
       }),
       settings_with("[]"), ""},
      {"shared space owing an edit", with_owner([](Db& db) {
         sql(db,
             "INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('r', 's1', 'c', 'o', 'edit')");
         // The guard passes no owned ids here; `owed` finds this page because it adds the shared
         // spaces itself.
         page(db, "p", "s1", false);
       }),
       settings_with("[]"), refused + "1 change(s) are still waiting to sync"},
  };
  // One store for all cases: each case arranges its rows inside a transaction that is rolled back.
  auto db = store::open_test_store();
  ASSERT_TRUE(db.ok()) << db.error_text();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql(*db, "BEGIN");
    c.arrange(*db);
    // Runs inside the open transaction, so it sees the arranged rows; the verdict is kept for the
    // checks after the rollback.
    auto verdict = wipe_loses_nothing(*db, c.settings);
    sql(*db, "ROLLBACK");
    if (c.expected.empty()) {
      EXPECT_TRUE(verdict.ok()) << verdict.error_text();
    } else {
      ASSERT_FALSE(verdict.ok());
      // A search that starts at 0 and runs backwards can match only at 0, which makes this a
      // prefix test.
      EXPECT_EQ(verdict.error_text().rfind(c.expected, 0), 0u) << verdict.error_text();
      // An expected text ending in a space stands for a message whose rest is the JSON library's
      // own wording, so only its start is compared.
      if (c.expected.back() != ' ') {
        EXPECT_EQ(verdict.error_text(), c.expected);
      }
    }
  }
}

TEST(WipeGuard, ACountThatFailsIsNoRefusal) {
  auto db = store::open_test_store();
  ASSERT_TRUE(db.ok());
  // The owner and the settings are in order, so the guard gets as far as counting. The purge count
  // is the last of the five, and it fails after the others have found nothing.
  sql(*db, "INSERT INTO meta VALUES ('cloud-data-owner', 'a'); DROP TABLE purge_outbox;");
  auto verdict = wipe_loses_nothing(*db, settings_with("[]"));
  ASSERT_FALSE(verdict.ok());
  // The text is SQLite's own, with no refusal prefix, so a failed count cannot be mistaken for a
  // verdict.
  EXPECT_EQ(verdict.error_text(), "no such table: purge_outbox");
}

// The three commands, through the command layer, on a store opened the way the app opens it.
using App = commands::testing::OpenedApp;

TEST(SyncOwedCommands, CountsAndSizes) {
  App a;
  // "account" is left out on purpose: it may be missing, and with no ids either the answer is all
  // zeros.
  EXPECT_EQ(commands::call(a.app, "sync_owed", {{"workspaceIds", nlohmann::json::array()}}).answer.text,
            R"({"pages":0,"trash":0,"pictures":0,"versions":0,"purges":0})");
  // p1 has content and no sync stamp. p2 has no doc_states row, so it owes only its trash change.
  // Neither picture has an upload stamp, and the purge belongs to another workspace, w0.
  a.exec(
      "INSERT INTO documents (id, workspace_id, updated_at) VALUES ('p1', 'w1', 1);"
      "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('p1', x'010203');"
      "INSERT INTO documents (id, workspace_id, deleted_at, trash_owed) VALUES ('p2', 'w1', 4, 'trash');"
      "INSERT INTO attachments (rel_path, hash, size_bytes) VALUES ('attachments/p2/a.png', 'h', 100);"
      "INSERT INTO attachments (rel_path, hash, size_bytes) VALUES ('attachments/p1/b.png', 'h', NULL);"
      "INSERT INTO purge_outbox (id, workspace_id, account, queued_at) VALUES ('q', 'w0', 'acct', 1);");
  // p1 gives the page, p2 the trash change, and both pictures count although p2 is deleted. The
  // purge matches neither w1 nor a null account.
  EXPECT_EQ(commands::call(a.app, "sync_owed", {{"workspaceIds", {"w1"}}, {"account", nullptr}}).answer.text,
            R"({"pages":1,"trash":1,"pictures":2,"versions":0,"purges":0})");
  // The account alone finds the purge, without its workspace being asked for.
  EXPECT_EQ(
      commands::call(a.app, "sync_owed", {{"workspaceIds", nlohmann::json::array()}, {"account", "acct"}}).answer.text,
      R"({"pages":0,"trash":0,"pictures":0,"versions":0,"purges":1})");
  // An unknown id still gets its row, in the order given. For w1 the 3 content bytes of p1 and the
  // 100 of p2's picture make 103; the picture with a NULL size adds nothing, and the deleted p2 is
  // among the 2 docs.
  EXPECT_EQ(commands::call(a.app, "workspaces_made", {{"workspaceIds", {"nope", "w1"}}}).answer.text,
            R"([{"workspaceId":"nope","docs":0,"bytes":0},{"workspaceId":"w1","docs":2,"bytes":103}])");
  // Unlike the account, the ids are required.
  EXPECT_TRUE(commands::call(a.app, "sync_owed", nlohmann::json::object()).answer.is_error());
}

TEST(SyncOwedCommands, WipeDeletesPagesOnlyWhenNothingIsLost) {
  App a;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command reads it.
  std::ofstream(a.data / "settings.json") << settings_with(R"([{"id":"w1","name":"Mine","owner":"a","cloudId":"c"}])");
  // One key for each of the three families the wipe removes, plus the owner and an unrelated key
  // that must stay. The page has content but no stamp, which makes one owed change.
  a.exec(
      "INSERT INTO meta VALUES ('cloud-data-owner', 'a'), ('ws-state:w1', 'x'), ('ws-tree-pulled:w1', '1'),"
      " ('image-meta-v1-done:p', '1'), ('keep', 'me');"
      "INSERT INTO documents (id, workspace_id, title, updated_at, cloud_synced_at, cloud_log_ok)"
      " VALUES ('p', 'w1', 'findable', 5, NULL, 0);"
      "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('p', x'01');"
      "INSERT INTO feedback_outbox (id, created_at, message, app_version) VALUES ('f', 1, 'm', '1.0.0');");
  auto refused = commands::call(a.app, "wipe_local_data");
  EXPECT_EQ(refused.answer.text, "refused: the store is not wiped, 1 change(s) are still waiting to sync");
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM documents"), "1");

  // The stamp now equals updated_at and the picture counts as uploaded, so the guard lets the wipe
  // through. The image_meta_pending row is needed for the next step: a row trigger fires only when
  // there is a row to delete.
  a.exec(
      "UPDATE documents SET cloud_synced_at = updated_at, cloud_log_ok = 1;"
      "INSERT INTO attachments (rel_path, hash, uploaded_at) VALUES ('attachments/p/a.png', 'h', 1);"
      "INSERT INTO image_meta_pending VALUES ('p', 'w1', 1);");
  // A failing statement late in the batch leaves every earlier deletion undone.
  a.exec("CREATE TRIGGER stop BEFORE DELETE ON image_meta_pending BEGIN SELECT RAISE(ABORT, 'stopped'); END");
  // The guard has passed, and the error comes from the deletion itself, after the documents and
  // attachments were already removed in the same transaction. Both counts below must be back at 1.
  EXPECT_EQ(commands::call(a.app, "wipe_local_data").answer.text, "stopped");
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM documents"), "1");
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM attachments"), "1");

  a.exec("DROP TRIGGER stop");
  EXPECT_EQ(commands::call(a.app, "wipe_local_data").answer.text, "null");
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM documents"), "0");
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM attachments"), "0");
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM image_meta_pending"), "0");
  // The title was searchable before, so a match here would mean the index kept deleted text.
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM documents_fts WHERE documents_fts MATCH 'findable'"), "0");
  // The inner query sorts the keys, which gives the joined text a fixed order to compare.
  EXPECT_EQ(a.one("SELECT group_concat(key, ',') FROM (SELECT key FROM meta ORDER BY key)"), "cloud-data-owner,keep");
  // Unsent feedback is not page data, and the wipe leaves it alone.
  EXPECT_EQ(a.one("SELECT COUNT(*) FROM feedback_outbox"), "1");
}

TEST(SyncOwedCommands, LockedStoreAnswersTheMissingState) {
  commands::TestApp app;
  for (const char* name : {"sync_owed", "workspaces_made", "wipe_local_data"}) {
    // No arguments are passed: each command asks for the store before it reads them, so the
    // missing state is what gets reported.
    auto r = commands::call(app, name);
    EXPECT_TRUE(r.answer.is_error());
    EXPECT_NE(r.answer.text.find("db"), std::string::npos) << r.answer.text;
  }
}

}  // namespace
}  // namespace nuvel::sync_owed
