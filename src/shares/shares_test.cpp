// The shares store, pruning a shared space and settling a view-only page, on a real store.
#include "shares/shares.hpp"

#include <gtest/gtest.h>

#include "pages/pages_fixture.hpp"
#include "update_log/holds.hpp"

namespace nuvel::shares {
namespace {

using pages::testing::PageSpec;
using pages::testing::pid;

const std::string SPACE = "01HSPACE0000000000000000SP";
// The full text the store answers when a page's workspace changes across the border of a shared
// space; the test compares all of it.
const char* const CROSSING = "nuvel_shared_crossing: a page never moves into or out of a shared space";

// A live view-only share in SPACE with its owner details filled in. Values go in by position, so
// they follow the field order of Share.
Share share(const std::string& root, std::optional<std::int64_t> shared_at = 10, const std::string& space = SPACE) {
  return Share{root,   space,  "uuid-space", "owner-1",    "Ada", "ada@example.com",
               "view", "Root", shared_at,    std::nullopt, false};
}

// The helpers that answer a value record a failed call and return an empty one, so a test goes on
// to its own checks. ending answers false for a failed call as well as for a share that did not
// change.
class Shares : public pages::testing::StoreTest {
 protected:
  std::vector<Share> all() {
    auto r = list(db_);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() ? *r : std::vector<Share>{};
  }
  // ASSERT leaves only this helper; the calling test runs on.
  void put_ok(const std::vector<Share>& rows) {
    auto st = put(db_, rows);
    ASSERT_TRUE(st.ok()) << st.error_text();
  }
  bool ending(const std::string& root, const char* reason) {
    auto r = mark_ending(db_, root, reason);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() && *r;
  }
  Pruned prune(const std::string& space = SPACE) {
    auto r = prune_space(db_, space);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() ? *r : Pruned{};
  }
  // A chain of pages under `parent` in the space, `depth` levels deep; answers the ids, top first.
  std::vector<std::string> chain(const std::string& parent, int first, int depth) {
    // Each page becomes the parent of the next: chain(pid(1), 2, 2) puts 2 under 1 and 3 under 2.
    std::vector<std::string> ids;
    std::string above = parent;
    for (int i = 0; i < depth; ++i) {
      ids.push_back(pid(first + i));
      add({.id = ids.back(), .workspace = SPACE, .parent = above});
      above = ids.back();
    }
    return ids;
  }
  // A page from add has content but no trusted cloud log, which pruning counts as unsent work.
  // Tests that look at other causes call this first; the default condition matches every row.
  void in_step(const std::string& where = "1") { exec("UPDATE documents SET cloud_log_ok = 1 WHERE " + where); }
};

TEST_F(Shares, PutInsertsAndRefreshesOnlyLiveShares) {
  put_ok({share(pid(1))});
  // Space and time differ from the stored row as well, to show that they stay: the answer below
  // still has SPACE and 10, while name, role and title have moved.
  auto moved = share(pid(1), 99, "elsewhere");
  moved.owner_name = "Ada L.";
  moved.role = "edit";
  moved.title = std::nullopt;
  moved.ending = "left";  // ignored
  put_ok({moved});
  auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  // Comparing the dumped text also pins the key order and that a missing title is written as null.
  EXPECT_EQ(
      OrderedJson(rows[0]).dump(),
      R"({"rootId":")" + pid(1) + R"(","space":")" + SPACE +
          R"(","spaceCloud":"uuid-space","ownerId":"owner-1","ownerName":"Ada L.","ownerEmail":"ada@example.com",)"
          R"("role":"edit","title":null,"sharedAt":10,"ending":null,"endingUnsent":false})");

  ASSERT_TRUE(ending(pid(1), "removed"));
  exec("UPDATE shares SET ending_unsent = 1");
  put_ok({share(pid(1))});  // an ending share is left alone, without an error
  rows = all();
  EXPECT_EQ(rows[0].ending, "removed");
  EXPECT_TRUE(rows[0].ending_unsent);
  EXPECT_EQ(rows[0].owner_name, "Ada L.");
  put_ok({});
}

TEST_F(Shares, PutStoresAllRowsOrNone) {
  auto admin = share(pid(2));
  // The table's own constraint refuses this role, after the valid row before it went in, so the
  // empty list shows the rollback.
  admin.role = "admin";
  EXPECT_NE(put(db_, {share(pid(1)), admin}).error_text().find("CHECK constraint failed"), std::string::npos);
  EXPECT_TRUE(all().empty());
  EXPECT_FALSE(put(db_, {share("../x")}).ok());
  EXPECT_FALSE(put(db_, {share(pid(1), 1, "a/b")}).ok());
  EXPECT_TRUE(all().empty());
}

TEST_F(Shares, ListOrder) {
  // Times are 5, none, 5 and 1: the share without a time leads, then 1, and the two at 5 fall in
  // root order, 1 before 3.
  put_ok({share(pid(3), 5), share(pid(2), std::nullopt), share(pid(1), 5), share(pid(4), 1)});
  std::vector<std::string> roots;
  for (const auto& s : all()) roots.push_back(s.root_id);
  EXPECT_EQ(roots, (std::vector<std::string>{pid(2), pid(4), pid(1), pid(3)}));
}

TEST_F(Shares, EndingAndForgetting) {
  put_ok({share(pid(1))});
  EXPECT_EQ(mark_ending(db_, pid(1), "owner_gone").error_text(), "not a reason: owner_gone");
  EXPECT_FALSE(forget(db_, pid(1)).value());  // a live share is never forgotten
  EXPECT_TRUE(ending(pid(1), "ownerGone"));
  EXPECT_FALSE(ending(pid(1), "left"));  // the first reason stays
  EXPECT_EQ(all()[0].ending, "ownerGone");
  EXPECT_FALSE(ending(pid(9), "left"));
  EXPECT_TRUE(forget(db_, pid(1)).value());
  EXPECT_FALSE(forget(db_, pid(1)).value());
  put_ok({share(pid(1))});  // a later put starts a new live share
  EXPECT_FALSE(all()[0].ending);
}

TEST_F(Shares, NoPageCrossesIntoOrOutOfASharedSpace) {
  // The share row alone turns SPACE into a shared space; the two pages then try to cross, one in
  // each direction.
  put_ok({share(pid(1))});
  add({.id = pid(2)});
  add({.id = pid(3), .workspace = SPACE});
  for (auto [id, target] : {std::pair{pid(2), SPACE}, std::pair{pid(3), std::string("ws-a")}}) {
    auto st = db_.exec("UPDATE documents SET workspace_id = '" + target + "' WHERE id = '" + id + "'");
    EXPECT_EQ(st.error_text(), CROSSING);
  }
  // Writing the same workspace again along with a title is no crossing and passes.
  exec("UPDATE documents SET workspace_id = '" + SPACE + "', title = 'kept' WHERE id = '" + pid(3) + "'");
}

TEST_F(Shares, PruneKeepsLiveSubtreesAndDropsTheRest) {
  put_ok({share(pid(1)), share(pid(10))});
  add({.id = pid(1), .workspace = SPACE});
  chain(pid(1), 2, 2);                                                         // 2, 3 under the live root
  add({.id = pid(4), .workspace = SPACE, .parent = pid(1), .deleted_at = 5});  // trashed, still kept
  add({.id = pid(10), .workspace = SPACE});
  chain(pid(10), 11, 2);                     // 11, 12 under the ending root
  add({.id = pid(20), .workspace = SPACE});  // loose page
  add({.id = pid(30), .parent = pid(1)});    // another workspace: untouched
  in_step();
  // This version has no payload, so it goes with its page without counting as unsent.
  exec("INSERT INTO versions (id, document_id, is_baseline, kind, size_bytes, created_at) VALUES ('v', '" + pid(11) +
       "', 1, 'auto', 0, 1)");
  exec("INSERT INTO image_meta_pending VALUES ('" + pid(12) + "', '" + SPACE + "', 1)");
  // Three folders: a dropped page's, uploaded; the kept root's, not uploaded, which must not count
  // because its page stays; and one whose name is a dropped id plus "x", which the prefix match
  // must pass over.
  for (auto [folder, uploaded] : {std::pair{pid(11), "1"}, std::pair{pid(1), "NULL"}, std::pair{pid(11) + "x", "1"}})
    exec("INSERT INTO attachments (rel_path, hash, uploaded_at) VALUES ('attachments/" + folder + "/a.png', 'h', " +
         uploaded + ")");
  exec("INSERT INTO meta VALUES ('search-text-cursor:" + SPACE + "', '7')");
  ASSERT_TRUE(ending(pid(10), "left"));

  auto p = prune();
  EXPECT_EQ(p.dropped, (std::vector<std::string>{pid(10), pid(11), pid(12), pid(20)}));
  EXPECT_FALSE(p.unsent);
  // Pages 1 to 4; page 30 hangs under the root but belongs to another workspace and is not
  // counted.
  EXPECT_EQ(p.remaining, 4);
  EXPECT_EQ(scalar("SELECT count(*) FROM versions"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM image_meta_pending"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments"), 2);  // the kept root's and the look-alike folder's
  EXPECT_EQ(scalar("SELECT count(*) FROM meta"), 1);         // the space is not empty yet
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE id = '" + pid(30) + "'"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM shares"), 2);  // pruning never deletes shares
  EXPECT_EQ(scalar("SELECT count(*) FROM temp.shares_drop"), 0);

  auto again = prune();
  EXPECT_TRUE(again.dropped.empty());
  EXPECT_FALSE(again.unsent);
  EXPECT_EQ(again.remaining, 4);
}

TEST_F(Shares, PruneFollowsALiveRootDownTo256Levels) {
  put_ok({share(pid(1))});
  add({.id = pid(1), .workspace = SPACE});
  exec("BEGIN");  // one commit for the whole chain
  // Levels 1 to 257 below the root. 256 is the deepest one kept, so the last id alone is dropped
  // and 257 pages remain: the root and 256 below it.
  auto ids = chain(pid(1), 2, 257);
  exec("COMMIT");
  in_step();
  auto p = prune();
  EXPECT_EQ(p.dropped, std::vector<std::string>{ids.back()});  // level 257
  EXPECT_EQ(p.remaining, 257);
}

TEST_F(Shares, AnEmptiedSpaceLosesItsConversionsAndSearchCursor) {
  put_ok({share(pid(1))});
  add({.id = pid(1), .workspace = SPACE});
  in_step();
  // Both tables also get a row for "ws-a"; those must outlive the emptied space.
  exec("INSERT INTO picture_conversions (workspace_id, old_hash, old_rel, new_rel, created_at) VALUES ('" + SPACE +
       "', 'h', 'a', 'b', 1), ('ws-a', 'h', 'a', 'b', 1)");
  exec("INSERT INTO meta VALUES ('search-text-cursor:" + SPACE + "', '7'), ('search-text-cursor:ws-a', '1')");
  ASSERT_TRUE(ending(pid(1), "removed"));
  auto p = prune();
  EXPECT_EQ(p.dropped, std::vector<std::string>{pid(1)});
  EXPECT_EQ(p.remaining, 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM picture_conversions"), 1);
  EXPECT_EQ(text("SELECT group_concat(key) FROM meta"), "search-text-cursor:ws-a");
}

TEST_F(Shares, UnsentWorkMarksOnlyTheEndingShares) {
  // Each case's statement, with "@" standing for the dropped page's id.
  struct Case {
    const char* name;
    std::string sql;
  };
  const Case cases[] = {
      {"queued update", "INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '@', x'01', 1)"},
      {"untrusted log", "UPDATE documents SET cloud_log_ok = 0 WHERE id = '@'"},
      {"trash owed", "UPDATE documents SET trash_owed = 'trash' WHERE id = '@'"},
      {"picture not uploaded", "INSERT INTO attachments (rel_path, hash) VALUES ('attachments/@/p.png', 'h')"},
      {"version never pushed",
       "INSERT INTO versions (id, document_id, is_baseline, payload, kind, size_bytes, created_at) "
       "VALUES ('v@', '@', 1, x'01', 'auto', 1, 1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM shares; DELETE FROM documents;");
    // Round 1 uses pages 10 and 11, round 2 pages 20 and 21, so no id from an earlier round comes
    // back.
    std::string live = pid(++n * 10), gone = pid(n * 10 + 1);
    put_ok({share(live), share(gone)});
    add({.id = live, .workspace = SPACE});
    add({.id = gone, .workspace = SPACE});
    // Has to come before the case's own statement: afterwards it would undo the "untrusted log"
    // case, and without it that cause would make every case pass.
    in_step();
    std::string sql = c.sql;
    for (auto at = sql.find('@'); at != std::string::npos; at = sql.find('@')) sql.replace(at, 1, gone);
    exec(sql);
    ASSERT_TRUE(ending(gone, "left"));
    auto p = prune();
    EXPECT_TRUE(p.unsent);
    EXPECT_EQ(scalar("SELECT ending_unsent FROM shares WHERE root_id = '" + gone + "'"), 1);
    // Only the ending share carries the mark, though both live in one space.
    EXPECT_EQ(scalar("SELECT ending_unsent FROM shares WHERE root_id = '" + live + "'"), 0);
  }
  // A pushed or deleted version and an uploaded picture are no unsent work.
  exec("DELETE FROM shares; DELETE FROM documents; DELETE FROM versions; DELETE FROM attachments;");
  put_ok({share(pid(90))});
  add({.id = pid(90), .workspace = SPACE});
  in_step();
  // Both versions have a payload like the unsent one above; the time of the push here and the
  // deletion time in the next row are what rule them out.
  exec(
      "INSERT INTO versions (id, document_id, is_baseline, payload, kind, size_bytes, created_at, cloud_created_at) "
      "VALUES ('a', '" +
      pid(90) + "', 1, x'01', 'auto', 1, 1, 5)");
  exec(
      "INSERT INTO versions (id, document_id, is_baseline, payload, kind, size_bytes, created_at, deleted_at) "
      "VALUES ('b', '" +
      pid(90) + "', 1, x'01', 'auto', 1, 1, 5)");
  exec("INSERT INTO attachments (rel_path, hash, uploaded_at) VALUES ('attachments/" + pid(90) + "/p.png', 'h', 3)");
  ASSERT_TRUE(ending(pid(90), "left"));
  auto p = prune();
  EXPECT_FALSE(p.unsent);
  EXPECT_EQ(scalar("SELECT ending_unsent FROM shares"), 0);
}

TEST_F(Shares, PruneRefusesASpaceNoShareNames) {
  add({.id = pid(1)});
  // Without this refusal the page would go, since no live share covers it.
  EXPECT_EQ(prune_space(db_, "ws-a").error_text(), "ws-a is not a shared space");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
  EXPECT_FALSE(prune_space(db_, "ws a").ok());
}

TEST_F(Shares, AFailedPruneChangesNothing) {
  put_ok({share(pid(1))});
  add({.id = pid(1), .workspace = SPACE});
  // The queued update makes the prune unsent, which is what leads it to the update of
  // ending_unsent near its end.
  exec("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + pid(1) + "', x'01', 1)");
  ASSERT_TRUE(ending(pid(1), "left"));
  // Fails that late update, after the pages have already been deleted; both rows are there again
  // only because the transaction rolled back.
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF ending_unsent ON shares BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(prune_space(db_, SPACE).error_text(), "no");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 1);
}

TEST_F(Shares, ViewSettle) {
  put_ok({share(pid(1))});
  struct Case {
    const char* name;
    bool queued;
    bool held;
    bool content_after;
  };
  const Case cases[] = {
      {"pending, closed: content dropped", true, false, false},
      {"pending, open: content kept", true, true, true},
      {"nothing pending: content kept", false, false, true},
  };
  int n = 10;
  for (const auto& c : cases) {
    std::string id = pid(++n);
    add({.id = id, .workspace = SPACE, .updated_at = 300});
    // The log is set as trusted, so the queued row alone decides whether something is pending.
    // updated_at 300 comes back as cloud_synced_at in the check below.
    exec("UPDATE documents SET cloud_log_ok = 1, cloud_content_at = 4 WHERE id = '" + id + "'");
    if (c.queued)
      exec("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + id + "', x'01', 1)");
    if (c.held) update_log::add_hold(id);
    auto settled = view_settle(db_, id);
    // Holds live outside the store and would last beyond this test, so the hold goes before an
    // ASSERT can leave the function.
    if (c.held) update_log::release_hold(id);
    ASSERT_TRUE(settled.ok()) << settled.error_text();
    EXPECT_TRUE(*settled) << c.name;
    EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox WHERE doc_id = '" + id + "'"), 0) << c.name;
    EXPECT_EQ(scalar("SELECT count(*) FROM doc_states WHERE doc_id = '" + id + "'"), c.content_after) << c.name;
    EXPECT_EQ(scalar("SELECT cloud_content_at IS NOT NULL FROM documents WHERE id = '" + id + "'"), c.content_after)
        << c.name;
    EXPECT_EQ(text("SELECT cloud_log_ok || ' ' || cloud_synced_at FROM documents WHERE id = '" + id + "'"), "1 300")
        << c.name;
  }
  // An untrusted log alone counts as pending.
  add({.id = pid(20), .workspace = SPACE});
  EXPECT_TRUE(view_settle(db_, pid(20)).value());
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_states WHERE doc_id = '" + pid(20) + "'"), 0);

  // Outside shared spaces, and for unknown pages, nothing changes.
  add({.id = pid(30)});
  // A queued row that settling would have removed; it must still be there at the end.
  exec("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + pid(30) + "', x'01', 1)");
  EXPECT_FALSE(view_settle(db_, pid(30)).value());
  EXPECT_FALSE(view_settle(db_, pid(31)).value());
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 1);
}

TEST(ShareDecode, Forms) {
  // Leaves out every optional key; the mark falls back to false.
  auto obj =
      Share::from_json(Json::parse(R"({"rootId":"r","space":"s","spaceCloud":"c","ownerId":"o","role":"view"})"));
  ASSERT_TRUE(obj.ok()) << obj.error_text();
  EXPECT_FALSE(obj->ending_unsent);
  EXPECT_FALSE(obj->shared_at);
  // All eleven values in field order, with null for the two owner details.
  auto arr = Share::from_json(Json::parse(R"(["r","s","c","o",null,null,"edit","t",5,"left",true])"));
  ASSERT_TRUE(arr.ok()) << arr.error_text();
  EXPECT_EQ(arr->shared_at, 5);
  EXPECT_TRUE(arr->ending_unsent);
  // The owner id is required, and an array needs all eleven values, so both forms fail.
  EXPECT_FALSE(Share::from_json(Json::parse(R"({"rootId":"r","space":"s","spaceCloud":"c","role":"view"})")).ok());
  EXPECT_FALSE(Share::from_json(Json::parse(R"(["r","s","c","o"])")).ok());
}

}  // namespace
}  // namespace nuvel::shares
