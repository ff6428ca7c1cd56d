// The page, trash, workspace and cache commands as the page calls them: exact keys, key order and
// shapes of every record, through the dispatcher on a real store.
#include <gtest/gtest.h>

#include "commands/store_fixture.hpp"
#include "update_log/holds.hpp"
#include "pages/pages_fixture.hpp"
#include "store/states.hpp"

namespace nuvel::pages {
namespace {

using commands::Answer;
using commands::Json;
using testing::pid;

// Each test builds its own rows through the commands and compares the answer as raw text, so a
// renamed key, a changed key order or `1` in place of `1.0` fails it. Plain SQL sets up states
// that the test doesn't reach through a command.
class PageCommands : public commands::testing::StoreCommandTest {
 protected:
  // Returns a fresh, valid set of arguments on each call, so a test can spoil one field and know
  // which one caused the refusal. "AQID" is Base64 for the three bytes 1, 2, 3, which is where the
  // `crdtBytes` of 3 in the cache test comes from.
  Json create_args(int n) {
    return {{"id", pid(n)}, {"workspaceId", "ws-a"}, {"title", "Hello"}, {"order", 1.5},
            {"crdtStateB64", "AQID"}, {"createdAt", 1000}, {"updatedAt", 2000}};
  }
};

TEST_F(PageCommands, PageRecords) {
  EXPECT_EQ(answer("docs_create", create_args(1)), "null");
  Json child = create_args(2);
  child["parentId"] = pid(1);
  child["iconSymbol"] = "star:red";
  child["createdAt"] = nullptr;  // null reads as absent
  EXPECT_EQ(answer("docs_create", child), "null");
  // With its state row gone, page 2 still has its row in `documents`. It must therefore stay in
  // the list, now with `onlineOnly` true, and drop out of `docs_with_content` below.
  sql("DELETE FROM doc_states WHERE doc_id = '" + pid(2) + "'");

  auto list = Json::parse(answer("docs_list", {{"workspaceId", "ws-a"}}));
  ASSERT_EQ(list.size(), 2u);
  std::string one = R"({"id":")" + pid(1) + R"(","parentId":null,"title":"Hello","icon":null,"iconSymbol":null,)"
                    R"("order":1.5,"onlineOnly":false,"offlineAvailable":false})";
  std::string two = R"({"id":")" + pid(2) + R"(","parentId":")" + pid(1) + R"(","title":"Hello","icon":null,)"
                    R"("iconSymbol":"star:red","order":1.5,"onlineOnly":true,"offlineAvailable":false})";
  auto listed = answer("docs_list", {{"workspaceId", "ws-a"}});
  // Both pages have order 1.5, so this test accepts them in either sequence and pins only the text
  // of each record.
  EXPECT_TRUE(listed == "[" + one + "," + two + "]" || listed == "[" + two + "," + one + "]") << listed;
  EXPECT_EQ(answer("docs_list_trashed", {{"workspaceId", "ws-a"}}), "[]");

  EXPECT_EQ(answer("docs_lookup", {{"ids", {pid(1)}}}),
            R"([{"id":")" + pid(1) + R"(","workspaceId":"ws-a","title":"Hello","icon":null,"iconSymbol":null,)"
                                     R"("trashed":false}])");
  EXPECT_EQ(answer("doc_info", {{"id", pid(1)}}), R"({"createdAt":1000,"updatedAt":2000})");
  // An unknown id is answered with null and is not an error.
  EXPECT_EQ(answer("doc_info", {{"id", pid(9)}}), "null");
  EXPECT_EQ(answer("docs_with_content"), R"([{"id":")" + pid(1) + R"(","workspaceId":"ws-a"}])");
  EXPECT_EQ(answer("docs_touch_opened", {{"id", pid(1)}}), "null");
  // The single-page form: the fields stand at the top level, without `rows`. The icon keys may be
  // left out, and a whole number is accepted as the order.
  EXPECT_EQ(answer("docs_save_meta", {{"id", pid(2)}, {"parentId", nullptr}, {"title", "T"}, {"order", 3}}), "null");

  // Page 1 is already stored, so the second create runs into the table's unique id, and SQLite's
  // own message reaches the caller.
  EXPECT_EQ(failure("docs_create", create_args(1)), "UNIQUE constraint failed: documents.id");
  Json bad = create_args(3);
  bad["crdtStateB64"] = "AQI";
  EXPECT_EQ(failure("docs_create", bad), "invalid Base64: the length 3 is not a multiple of 4");
  bad = create_args(3);
  bad["bodyText"] = "words";
  EXPECT_EQ(failure("docs_create", bad), "search text, its fold and their versions must be given together");
  // Page 4 gives all four search fields and is accepted, whereas the create above gave `bodyText`
  // alone and was refused.
  Json with_text = create_args(4);
  with_text.update({{"bodyText", "words"}, {"bodyTextV", 1}, {"bodyFold", "words"}, {"foldVersion", 1}});
  EXPECT_EQ(answer("docs_create", with_text), "null");
  bad = create_args(3);
  // A number written as a string is refused, not converted, and the message names both the
  // argument and the command.
  bad["order"] = "1";
  EXPECT_EQ(failure("docs_create", bad), "invalid args `order` for command `docs_create`: expected a number");
  EXPECT_EQ(failure("docs_list", {{"workspaceId", "../ws"}}),
            "not a valid workspace id: \"../ws\" (expected 1 to 64 letters, digits, \"-\" or \"_\")");
}

TEST_F(PageCommands, WorkspaceRecords) {
  EXPECT_EQ(answer("workspace_plan_stats", {{"workspaceId", "ws-a"}}),
            R"({"docs":0,"livePages":0,"pictureBytes":0,"newPictureBytes":0,"lastEdit":0})");
  answer("docs_create", create_args(1));
  answer("docs_create", create_args(2));
  // Page 2 is now in the trash. The live count below drops to 1, while `docs` in the plan stats
  // still counts both pages and `livePages` only one.
  answer("docs_set_deleted", {{"id", pid(2)}, {"deleted", true}});
  EXPECT_EQ(answer("workspace_doc_count", {{"workspaceId", "ws-a"}}), "1");
  EXPECT_EQ(answer("workspace_plan_stats", {{"workspaceId", "ws-a"}}),
            R"({"docs":2,"livePages":1,"pictureBytes":0,"newPictureBytes":0,"lastEdit":2000})");
  // Gives ws-b a page of its own to serve as the parent of what is moved in.
  sql("INSERT INTO documents (id, workspace_id) VALUES ('" + pid(9) + "', 'ws-b')");
  // The answer is 1 although ws-a holds two rows, because the trashed page 2 isn't counted. The
  // purge then reports 2, which matches page 9 plus the moved page 1.
  EXPECT_EQ(answer("docs_move_workspace", {{"source", "ws-a"}, {"target", "ws-b"}, {"parent", pid(9)}}), "1");
  EXPECT_EQ(answer("workspace_purge", {{"workspaceId", "ws-b"}}), "2");
}

TEST_F(PageCommands, CacheRecords) {
  EXPECT_EQ(answer("cache_usage"), R"({"crdtBytes":0,"attachmentBytes":0,"attachmentUnsized":0,"downloadedDocs":0,)"
                                   R"("onlineOnlyDocs":0,"offlineAvailableDocs":0})");
  answer("docs_create", create_args(1));
  EXPECT_EQ(answer("docs_set_offline_available", {{"id", pid(1)}, {"available", true}}), "null");
  // `dirty` is true because the page has not been marked as synced yet, and `lastOpenedAt` is null
  // because nothing has recorded an opening.
  EXPECT_EQ(answer("cache_entries"), R"([{"id":")" + pid(1) +
                                         R"(","workspaceId":"ws-a","parentId":null,"offlineAvailable":true,)"
                                         R"("lastOpenedAt":null,"crdtBytes":3,"attachmentBytes":0,"cached":true,)"
                                         R"("dirty":true}])");
  EXPECT_EQ(answer("docs_offline_available_ids", {{"workspaceId", "ws-a"}}), R"([")" + pid(1) + R"("])");

  // Marks the page as synced before the first eviction attempt. The hold is then the only thing
  // that differs between the refused eviction and the granted one.
  sql("UPDATE documents SET cloud_synced_at = updated_at");
  update_log::add_hold(pid(1));
  EXPECT_EQ(answer("ydoc_evict", {{"id", pid(1)}}), "false");
  update_log::release_hold(pid(1));
  EXPECT_EQ(answer("ydoc_evict", {{"id", pid(1)}}), "true");
  // The content is already gone, so a repeated eviction answers false and doesn't fail.
  EXPECT_EQ(answer("ydoc_evict", {{"id", pid(1)}}), "false");
}

TEST_F(PageCommands, TrashRecords) {
  answer("docs_create", create_args(1));
  answer("docs_create", create_args(2));
  // Page 1 loses its content before it is renamed, and the rename then shows up as an owed `meta`
  // push. Page 2 is left alone and must not be listed.
  sql("DELETE FROM doc_states WHERE doc_id = '" + pid(1) + "'");
  answer("docs_save_meta", {{"id", pid(1)}, {"title", "Renamed"}, {"icon", "🙂"}, {"order", 2}});
  EXPECT_EQ(answer("docs_trash_owed", {{"workspaceId", "ws-a"}}),
            R"([{"id":")" + pid(1) + R"(","owed":"meta","parentId":null,"title":"Renamed","icon":"🙂",)"
                                     R"("iconSymbol":null,"order":2.0}])");
  Json pushed = {{"title", "Renamed"}, {"icon", "🙂"}, {"order", 2}};  // parentId and iconSymbol left out
  // The pushed values equal the stored ones, with the two omitted keys standing for null, so
  // nothing is owed afterwards. The state passed is `restore`, even though the list called the
  // debt `meta`; the last check in this group shows that `meta` is refused here.
  EXPECT_EQ(answer("docs_trash_pushed", {{"id", pid(1)}, {"owed", "restore"}, {"pushed", pushed}}), "null");
  EXPECT_EQ(answer("docs_trash_owed", {{"workspaceId", "ws-a"}}), "[]");
  EXPECT_EQ(failure("docs_trash_pushed", {{"id", pid(1)}, {"owed", "restore"}, {"pushed", {{"order", 2}}}}),
            "invalid args `pushed` for command `docs_trash_pushed`: missing field `title`");
  EXPECT_EQ(failure("docs_trash_pushed", {{"id", pid(1)}, {"owed", "meta"}}),
            "Invalid parameter name: not a trash state: meta");

  answer("docs_set_deleted", {{"id", pid(2)}, {"deleted", true}});
  // The largest 64-bit value as the limit takes in a deletion at whatever time the clock gave, so
  // the test needs no fixed date.
  auto before = Json::parse(answer("docs_trashed_before", {{"workspaceId", "ws-a"}, {"before", INT64_MAX}}));
  EXPECT_EQ(before, Json::array({pid(2)}));
  EXPECT_EQ(answer("ydoc_delete", {{"id", pid(2)}, {"workspaceId", "ws-a"}, {"account", "acct"}}), "null");
  auto pending = answer("purge_outbox_pending");
  // The queue time comes from the clock. It is read out of the answer and put back into the
  // expected text, so that the other keys and their order are still compared exactly.
  auto queued_at = Json::parse(pending)[0]["queuedAt"].get<std::int64_t>();
  EXPECT_EQ(pending, R"([{"id":")" + pid(2) + R"(","workspaceId":"ws-a","account":"acct","queuedAt":)" +
                         std::to_string(queued_at) + R"(,"attempts":0,"trashFirst":true}])");
  // A failed attempt is recorded first, then the entry is settled, and settling must empty the
  // queue even after a failure.
  EXPECT_EQ(answer("purge_outbox_attempt", {{"ids", {pid(2)}}, {"error", "offline"}}), "null");
  EXPECT_EQ(answer("purge_outbox_settle", {{"ids", {pid(2)}}}), "null");
  EXPECT_EQ(answer("purge_outbox_pending"), "[]");
  // The workspace and the account may both be left out.
  EXPECT_EQ(answer("ydoc_delete", {{"id", pid(1)}}), "null");
}

// Bulk writes refuse malformed rows or ids with a clear error before writing any of them.
TEST_F(PageCommands, BulkWritesRefuseBadInputWhole) {
  answer("docs_create", create_args(1));
  answer("docs_create", create_args(2));
  // The whole table as text, compared again after each refused command, so a change to any column
  // of any page would show.
  const std::string stored = query("SELECT * FROM documents ORDER BY id");
  // This valid row stands first in the lists, and its title and order differ from what is stored.
  // If a command wrote rows as it checked them, "New" and 9 would show up in the comparison.
  Json good = {{"id", pid(1)}, {"parentId", nullptr}, {"title", "New"}, {"order", 9}};
  // In turn: a missing title, a row given as an array, an order given as a string, a malformed id,
  // a lone object in place of a list, a number among the ids, SQL text as an id, and a flag that
  // isn't a boolean.
  const std::pair<const char*, Json> cases[] = {
      {"docs_save_meta", {{"rows", {good, {{"id", pid(2)}, {"order", 1}}}}}},
      {"docs_save_meta", {{"rows", {good, {pid(2), nullptr, "T", nullptr, nullptr}}}}},
      {"docs_save_meta", {{"rows", {good, {{"id", pid(2)}, {"title", "T"}, {"order", "1"}}}}}},
      {"docs_save_meta", {{"rows", {good, {{"id", "../x"}, {"title", "T"}, {"order", 1}}}}}},
      {"docs_save_meta", {{"rows", good}}},
      {"docs_set_deleted", {{"ids", {pid(1), 5}}, {"deleted", true}}},
      {"docs_set_deleted", {{"ids", {pid(1), "x' OR 1=1 --"}}, {"deleted", true}}},
      {"docs_set_deleted", {{"ids", {pid(1)}}, {"deleted", "yes"}}},
  };
  for (const auto& [command, args] : cases) {
    auto text = failure(command, args);
    EXPECT_FALSE(text.empty()) << args.dump();
    EXPECT_EQ(query("SELECT * FROM documents ORDER BY id"), stored) << args.dump();
  }
  // For a fault inside a list, the message names the argument and says that the fault is in an
  // element.
  EXPECT_EQ(failure("docs_save_meta", {{"rows", {good, {{"id", pid(2)}, {"order", 1}}}}}),
            "invalid args `rows` for command `docs_save_meta`: in an element: missing field `title`");
  // Empty lists write nothing and answer as usual.
  EXPECT_EQ(answer("docs_save_meta", {{"rows", Json::array()}}), "null");
  EXPECT_EQ(answer("docs_set_deleted", {{"ids", Json::array()}, {"deleted", true}}), "null");
  EXPECT_EQ(query("SELECT * FROM documents ORDER BY id"), stored);
}

TEST_F(PageCommands, LockedOrPoisonedStore) {
  // A failure inside the lock marks it poisoned; every later command is refused.
  {
    // The inner scope gives the lock back before the next command runs, so that command meets the
    // poison mark and not a lock that is still held.
    auto lock = ydoc_->db.lock();
    ASSERT_TRUE(lock.ok());
    lock->poison();
  }
  EXPECT_EQ(failure("docs_list", {{"workspaceId", "ws-a"}}), "poisoned lock: another task failed inside");
  // With the store taken out of the managed states, the command can't get its `db`. The workspace
  // id is also of the wrong type here, yet the error is about the state, which shows that the
  // state is looked up before that argument is read.
  app_.states().unmanage<store::YDocDb>();
  EXPECT_EQ(failure("docs_list", {{"workspaceId", 5}}),
            "state not managed for field `db` on command `docs_list`: the state it needs is not available");
}



}  // namespace
}  // namespace nuvel::pages
