// The cloud-sync commands as the page calls them: keys, key order and record shapes, the raw
// envelope, and decoding failures, through the dispatcher on a real store.
#include <gtest/gtest.h>

#include "commands/store_fixture.hpp"
#include "pages/pages_fixture.hpp"
#include "store/states.hpp"

namespace nuvel {
namespace {

using commands::Answer;
using commands::Json;
using pages::testing::pid;

class CloudCommands : public commands::testing::StoreCommandTest {
 protected:
  // Adds a page that has content, with updated_at 100. The extra columns and values are pasted
  // into the SQL, so both must start with a comma and list the same number of items in the same
  // order. Columns not named keep their defaults.
  void page(int n, const std::string& extra_columns = "", const std::string& extra_values = "") {
    sql("INSERT INTO documents (id, workspace_id, title, created_at, updated_at" + extra_columns + ") VALUES ('" +
        pid(n) + "', 'ws-a', 'T', 1, 100" + extra_values + "); INSERT INTO doc_states (doc_id, crdt_state) VALUES ('" +
        pid(n) + "', x'01')");
  }
};

// The calls build on one another: each works on the cursor, epoch and outbox that the ones before
// it left behind.
TEST_F(CloudCommands, CloudLogShapes) {
  page(1, ", cloud_seq", ", 4");
  sql("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + pid(1) + "', x'AABB', 1)");
  EXPECT_EQ(answer("cloud_cursors", {{"workspace", "ws-a"}}), R"([{"id":")" + pid(1) + R"(","seq":4}])");
  EXPECT_EQ(answer("cloud_cursor_get", {{"doc", pid(1)}}), R"({"content":true,"seq":4})");
  EXPECT_EQ(answer("cloud_cursor_get", {{"doc", pid(2)}}), "null");
  // The stored cursor is 4, so a from of 4 matches and it moves to 5. The next call leaves from
  // out, which selects the plain form that raises 5 to 9.
  EXPECT_EQ(answer("cloud_cursor_set", {{"doc", pid(1)}, {"seq", 5}, {"reset", false}, {"from", 4}}), "true");
  EXPECT_EQ(answer("cloud_cursor_set", {{"doc", pid(1)}, {"seq", 9}, {"reset", false}}), "true");
  // The one update is two bytes long. The page counts as unsure because a new page's log isn't
  // trusted until a settle says so.
  EXPECT_EQ(answer("cloud_outbox_stats"), R"({"bytes":2,"rows":1,"unsure":1})");
  EXPECT_EQ(answer("cloud_outbox_pending"), R"([")" + pid(1) + R"("])");
  EXPECT_EQ(answer("cloud_row_landed", {{"doc", pid(1)}}), "true");
  EXPECT_EQ(answer("cloud_mark_unsure", {{"doc", pid(1)}}), "true");
  // Refused for two reasons: the page is unsure and its update is still queued. The settle further
  // down removes both.
  EXPECT_EQ(answer("cloud_mark_synced_if_clean", {{"doc", pid(1)}}), "false");

  auto take = commands::call(app_, "cloud_outbox_take", {{"doc", pid(1)}, {"limit", nullptr}});
  ASSERT_EQ(take.answer.kind, Answer::Kind::Bytes) << take.answer.text;
  // 32 bytes of header, 4 of length and 2 of update make 38. The length fills bytes 32 to 35, so
  // the update starts at 36.
  ASSERT_EQ(take.answer.bytes.size(), 38u);
  EXPECT_EQ(take.answer.bytes[0], 1);
  EXPECT_EQ(take.answer.bytes[4], 1);  // epoch after one mark
  EXPECT_EQ(take.answer.bytes[36], 0xAA);
  // The limit may be left out as well as null. An unknown page gives the one-byte reply, not an
  // error.
  auto none = commands::call(app_, "cloud_outbox_take", {{"doc", pid(2)}});
  EXPECT_EQ(none.answer.bytes, commands::Bytes{0});

  // Epoch 1 is the one the take reported, and no mark came after it, so the page becomes trusted
  // and its row goes.
  EXPECT_EQ(answer("cloud_outbox_settle", {{"doc", pid(1)}, {"upTo", 1}, {"epoch", 1}}), "true");
  EXPECT_EQ(answer("cloud_mark_synced_if_clean", {{"doc", pid(1)}}), "true");
  // A fraction isn't accepted as an outbox id, and the error names the key at fault. In the next
  // call reset is missing, which shows that it is required, unlike from.
  EXPECT_NE(failure("cloud_outbox_settle", {{"doc", pid(1)}, {"upTo", 1.5}}).find("upTo"), std::string::npos);
  EXPECT_NE(failure("cloud_cursor_set", {{"doc", pid(1)}, {"seq", 1}}).find("reset"), std::string::npos);
}

TEST_F(CloudCommands, CloudMetaShapes) {
  Json row = {{"id", pid(1)}, {"workspaceId", "ws-a"}, {"title", "Cloud"},
              {"order", 1},   {"cloudMetaAt", 10},     {"createdAt", 3}};
  // No page has this id yet, so the row is inserted.
  EXPECT_EQ(answer("docs_upsert_cloud_meta", row), "true");
  // The same cloudMetaAt again: 10 is not greater than the stored 10, so nothing is applied.
  EXPECT_EQ(answer("docs_upsert_cloud_meta", row), "false");  // not newer
  // A row may also be an array of ten values in a fixed order: id, workspaceId, parentId, title,
  // icon, iconSymbol, order, deletedAt, cloudMetaAt, createdAt.
  Json positional = Json::array({pid(2), "ws-a", nullptr, "Two", nullptr, nullptr, 2.0, nullptr, nullptr, nullptr});
  Json bad_id = {{"id", "nope"}, {"workspaceId", "ws-a"}, {"title", "x"}, {"order", 1}};
  auto batch = answer("docs_upsert_cloud_meta_batch", {{"rows", Json::array({positional, bad_id})}});
  // Finding the text at position 0 makes this a test of how the answer starts, which leaves the
  // rest of the error's wording open. The bad row reports its own error, and the good one before
  // it stays applied.
  EXPECT_EQ(batch.rfind(R"([{"applied":true,"error":null},{"applied":false,"error":"not a valid page id)", 0), 0u)
      << batch;
  // An array of the wrong length can't be decoded into a row, so the whole command fails instead
  // of reporting an error for that row.
  EXPECT_NE(failure("docs_upsert_cloud_meta_batch", {{"rows", Json::array({Json::array({pid(3)})})}})
                .find("expected an array of 10 values"),
            std::string::npos);

  page(3);
  // Pages 1 and 2 came in as details without content, so page 3 is the only one with content to
  // send.
  EXPECT_EQ(answer("ydoc_list_unsynced"), R"([")" + pid(3) + R"("])");
  EXPECT_EQ(answer("docs_known_to_cloud", {{"workspaceId", "ws-a"}}), R"([")" + pid(1) + R"(",")" + pid(2) + R"("])");
  EXPECT_EQ(answer("docs_trashed_unsynced", {{"workspaceId", "ws-a"}}), "[]");
  // unpushed is true because the page has content, isn't in the trash and was never synced. The
  // second call finds no page and answers false for both.
  EXPECT_EQ(answer("doc_drop_gone", {{"id", pid(3)}}), R"({"dropped":true,"unpushed":true})");
  EXPECT_EQ(answer("doc_drop_gone", {{"id", pid(3)}}), R"({"dropped":false,"unpushed":false})");
}

// Two computers on one account: what this one does to a page's details and trash state reaches the
// cloud and is then confirmed, after which the other computer's later changes land here again.
TEST_F(CloudCommands, DetailsConvergeOnceTheirPushIsConfirmed) {
  // The page starts in step with the cloud: its sync mark equals its updated_at of 100, its log is
  // trusted and its details date from 10.
  page(1, ", cloud_synced_at, cloud_log_ok, cloud_meta_at", ", 100, 1, 10");
  // Builds the page's row as a pull would bring it. Leaving deleted out sends a null deletedAt,
  // which means the page is not in the trash.
  auto cloud_row = [&](const std::string& title, std::int64_t at, Json deleted = nullptr) {
    return Json{{"id", pid(1)}, {"workspaceId", "ws-a"}, {"title", title}, {"order", 1}, {"deletedAt", deleted},
                {"cloudMetaAt", at}};
  };
  auto owed = [&] { return answer("sync_owed", {{"workspaceIds", Json::array({"ws-a"})}, {"account", nullptr}}); };
  const std::string nothing_owed = R"({"pages":0,"trash":0,"pictures":0,"versions":0,"purges":0})";

  answer("docs_save_meta", {{"id", pid(1)}, {"title", "Mine"}, {"order", 1}});
  // The rename left updated_at equal to the sync mark, so it owes details but no content.
  EXPECT_EQ(answer("ydoc_list_unsynced"), "[]");  // the content the cloud had is still all there
  // 15 is later than the page's 10, so the time alone would let this row in. The push still owed
  // holds it back.
  EXPECT_EQ(answer("docs_upsert_cloud_meta", cloud_row("Older", 15)), "false");  // the rename is on its way
  Json pushed = {{"parentId", nullptr}, {"title", "Mine"}, {"icon", nullptr}, {"iconSymbol", nullptr}, {"order", 1}};
  // The confirmation carries the details that were sent. Once it is in, nothing is owed and cloud
  // rows can apply again.
  answer("docs_trash_pushed", {{"id", pid(1)}, {"owed", "restore"}, {"pushed", pushed}});
  EXPECT_EQ(owed(), nothing_owed);

  EXPECT_EQ(answer("docs_upsert_cloud_meta", cloud_row("Theirs", 20)), "true");
  EXPECT_EQ(answer("docs_trash_owed", {{"workspaceId", "ws-a"}}), "[]");

  answer("docs_set_deleted", {{"id", pid(1)}, {"deleted", true}});
  // 21 is later than the 20 just applied, so again it is the owed push that refuses the row.
  EXPECT_EQ(answer("docs_upsert_cloud_meta", cloud_row("Theirs", 21)), "false");  // the trash is on its way
  answer("docs_trash_pushed", {{"id", pid(1)}, {"owed", "trash"}});
  EXPECT_EQ(answer("docs_upsert_cloud_meta", cloud_row("Theirs", 30, 25)), "true");  // our own trash comes back
  // The null deletedAt replaces the 25 from the row before, which takes the page out of the trash
  // and back into the list checked next.
  EXPECT_EQ(answer("docs_upsert_cloud_meta", cloud_row("Restored", 40)), "true");   // restored on the other one
  EXPECT_EQ(answer("docs_list", {{"workspaceId", "ws-a"}}).find("Restored") != std::string::npos, true);
  EXPECT_EQ(owed(), nothing_owed);
}

TEST_F(CloudCommands, FeedbackShapes) {
  Json item = {{"id", "f1"}, {"createdAt", 5}, {"message", "Hi"}, {"includeEmail", false}, {"appVersion", "1.0"}};
  // A command with nothing to return answers a JSON null.
  EXPECT_EQ(answer("feedback_outbox_add", {{"item", item}}), "null");
  // account and osVersion weren't given and appear as null, so the answer has the same keys
  // whatever the item left out.
  EXPECT_EQ(answer("feedback_outbox_pending"),
            R"([{"id":"f1","createdAt":5,"message":"Hi","includeEmail":false,"account":null,"appVersion":"1.0",)"
            R"("osVersion":null,"attempts":0}])");
  EXPECT_EQ(answer("feedback_outbox_attempt", {{"id", "f1"}, {"error", "503"}}), "null");
  // Settling takes only a state that ends the item's stay in the outbox, and pending is not one.
  // The item is still there for the next call to settle as sent.
  EXPECT_EQ(failure("feedback_outbox_settle", {{"id", "f1"}, {"state", "pending"}}), "not a final state: pending");
  EXPECT_EQ(answer("feedback_outbox_settle", {{"id", "f1"}, {"state", "sent"}, {"error", nullptr}}), "null");
  EXPECT_EQ(answer("feedback_outbox_pending"), "[]");
  // appVersion is required, unlike the account and osVersion left out above.
  item.erase("appVersion");
  EXPECT_NE(failure("feedback_outbox_add", {{"item", item}}).find("appVersion"), std::string::npos);
}

TEST_F(CloudCommands, SharingShapes) {
  const std::string space = "01HSPACE0000000000000000SP";
  Json share = {{"rootId", pid(1)}, {"space", space}, {"spaceCloud", "c"}, {"ownerId", "o"}, {"role", "view"}};
  EXPECT_EQ(answer("shares_put", {{"rows", Json::array({share})}}), "null");
  // The keys the share left out come back as null, and a share not marked as ending has
  // endingUnsent false.
  EXPECT_EQ(answer("shares_list"),
            R"([{"rootId":")" + pid(1) + R"(","space":")" + space +
                R"(","spaceCloud":"c","ownerId":"o","ownerName":null,"ownerEmail":null,)"
                R"("role":"view","title":null,"sharedAt":null,"ending":null,"endingUnsent":false}])");
  share.erase("ownerId");
  EXPECT_NE(failure("shares_put", {{"rows", Json::array({share})}}).find("ownerId"), std::string::npos);
  EXPECT_EQ(failure("shares_mark_ending", {{"root", pid(1)}, {"reason", "gone"}}), "not a reason: gone");
  // The share isn't marked as ending yet, so it can't be forgotten. The same call succeeds at the
  // end, after the mark.
  EXPECT_EQ(answer("shares_forget", {{"root", pid(1)}}), "false");

  // Both pages are in the shared space with content, and page 1 is the root of the stored share.
  sql("INSERT INTO documents (id, workspace_id, updated_at) VALUES ('" + pid(1) + "', '" + space + "', 7), ('" +
      pid(2) + "', '" + space + "', 7); INSERT INTO doc_states (doc_id, crdt_state) VALUES ('" + pid(1) +
      "', x'01'), ('" + pid(2) + "', x'01')");
  EXPECT_EQ(answer("shared_view_settle", {{"doc", pid(2)}}), "true");
  // Page 2 is dropped, while the share's root page is the one that remains.
  EXPECT_EQ(answer("shared_space_prune", {{"space", space}}),
            R"({"dropped":[")" + pid(2) + R"("],"unsent":false,"remaining":1})");
  // An ordinary workspace is refused, so a prune can't remove its pages.
  EXPECT_EQ(failure("shared_space_prune", {{"space", "ws-a"}}), "ws-a is not a shared space");
  EXPECT_EQ(answer("shares_mark_ending", {{"root", pid(1)}, {"reason", "paused"}}), "true");
  EXPECT_EQ(answer("shares_forget", {{"root", pid(1)}}), "true");

  Json copied = {{"id", pid(5)}, {"title", "Copy"}, {"order", 1}, {"crdtStateB64", "AQID"}};
  // A picture is a pair: a path inside the new page's own attachment folder, then a second string.
  Json picture = Json::array({"attachments/" + pid(5) + "/a.png", "h"});
  EXPECT_EQ(answer("docs_create_many",
                   {{"workspaceId", "ws-a"}, {"pages", Json::array({copied})}, {"pictures", Json::array({picture})}}),
            "1");
  copied.erase("crdtStateB64");
  EXPECT_NE(failure("docs_create_many", {{"workspaceId", "ws-a"}, {"pages", Json::array({copied})}, {"pictures", {}}})
                .find("crdtStateB64"),
            std::string::npos);
}

// The commands are called with no arguments at all. If they were decoded first, the error would
// name a missing key, so an error about the store shows that it is looked up before them.
TEST_F(CloudCommands, ALockedStoreRefusesBeforeReadingArguments) {
  // Takes the database out of the app's managed states, which is how a locked store looks to a
  // command.
  app_.states().unmanage<store::YDocDb>();
  for (const char* name : {"cloud_outbox_take", "shares_list", "docs_create_many", "feedback_outbox_add"})
    EXPECT_NE(failure(name).find("state not managed for field `db`"), std::string::npos) << name;
}

}  // namespace
}  // namespace nuvel
