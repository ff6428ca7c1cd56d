/*
 * Runs the workspace functions against a test store and reads the tables back with plain SQL. Each
 * test lays out pages in the workspace under test and at least one in another, so that a query
 * reaching too far shows up as a changed row or a wrong figure. The refused calls are followed by
 * a look at the rows where a partial change would be visible.
 */
#include "pages/workspace.hpp"

#include <gtest/gtest.h>

#include "pages/pages_fixture.hpp"

namespace nuvel::pages {
namespace {

using testing::PageSpec;
using testing::pid;

// Adds picture rows and two page lookups to the store fixture. The lookups answer "-" for a NULL
// column, so a top-level page has the parent "-".
class Workspaces : public testing::StoreTest {
 protected:
  void picture(int page, const std::string& file, const std::string& hash, std::optional<std::int64_t> size,
               bool uploaded = false, bool too_large = false) {
    auto st = db_.prepare("INSERT INTO attachments (rel_path, hash, uploaded_at, size_bytes, too_large) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(st.ok());
    st->bind(1, "attachments/" + pid(page) + "/" + file).bind(2, hash);
    if (uploaded) st->bind(3, 1);
    else st->bind_null(3);
    st->bind(4, size).bind(5, too_large ? 1 : 0);
    ASSERT_TRUE(st->run().ok());
  }
  std::string parent_of(int n) { return text("SELECT parent_id FROM documents WHERE id = '" + pid(n) + "'").value_or("-"); }
  std::string workspace_of(int n) {
    return text("SELECT workspace_id FROM documents WHERE id = '" + pid(n) + "'").value_or("-");
  }
};

TEST_F(Workspaces, PurgeLeavesOtherWorkspacesUntouched) {
  // A page lands in ws-a unless its spec names another workspace, so pages 1 and 2 are to go and
  // page 3 is to stay.
  add({.id = pid(1)});
  add({.id = pid(2), .deleted_at = 4});
  add({.id = pid(3), .workspace = "ws-b"});
  for (int n : {1, 2, 3})
    exec("INSERT INTO versions (id, document_id, is_baseline, kind, size_bytes, created_at) VALUES ('" + pid(100 + n) +
         "', '" + pid(n) + "', 1, 'auto', 0, 1)");
  picture(1, "a.png", "h1", 10);
  picture(2, "b.png", "h2", 10);
  picture(3, "c.png", "h3", 10);
  // Rows whose path only resembles a purged page's: a longer id with the same start, another case.
  exec("INSERT INTO attachments (rel_path, hash) VALUES ('attachments/" + pid(1) + "X/d.png', 'h4'), "
       "('ATTACHMENTS/" + pid(1) + "/e.png', 'h5'), ('attachments/" + pid(1) + "', 'h6')");
  exec("INSERT INTO picture_conversions (workspace_id, old_hash, old_rel, new_rel, created_at) VALUES "
       "('ws-a', 'h1', 'x', 'y', 1), ('ws-b', 'h3', 'x', 'y', 1)");
  // The purge does not touch this table, so the row must outlive it although it names ws-a.
  exec("INSERT INTO purge_outbox (id, workspace_id, queued_at) VALUES ('" + pid(9) + "', 'ws-a', 1)");

  auto deleted = workspace_purge(db_, "ws-a");
  ASSERT_TRUE(deleted.ok()) << deleted.error_text();
  EXPECT_EQ(*deleted, 2);  // trashed pages count too
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
  EXPECT_EQ(text("SELECT group_concat(document_id) FROM versions"), pid(3));
  // h1 and h2 go with their pages. h6 stays because its path stops before the "/" and so sorts
  // below the start of the purged range.
  EXPECT_EQ(text("SELECT group_concat(hash) FROM (SELECT hash FROM attachments ORDER BY hash)"), "h3,h4,h5,h6");
  EXPECT_EQ(text("SELECT group_concat(workspace_id) FROM picture_conversions"), "ws-b");
  EXPECT_EQ(scalar("SELECT count(*) FROM purge_outbox"), 1);

  // A workspace without pages is a purge of zero rows, not an error.
  EXPECT_EQ(*workspace_purge(db_, "ws-empty"), 0);
  // The id check comes before the transaction, so nothing is deleted.
  auto bad = workspace_purge(db_, "../ws-b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
}

TEST_F(Workspaces, CountsAndPlanFigures) {
  auto empty = workspace_plan_stats(db_, "ws-a");
  ASSERT_TRUE(empty.ok());
  // No page matches, so the sums and the maximum would be NULL without their COALESCE. One sum can
  // stand for all five figures as long as none is negative.
  EXPECT_EQ(empty->docs + empty->live_pages + empty->picture_bytes + empty->new_picture_bytes + empty->last_edit, 0);

  add({.id = pid(1), .updated_at = 300});
  add({.id = pid(2), .deleted_at = 4, .updated_at = 900});
  add({.id = pid(3)});
  add({.id = pid(4), .workspace = "ws-b", .updated_at = 5000});
  picture(1, "a.png", "same", 100);
  picture(3, "a.png", "same", 120);       // used twice here: counted once, at the largest size
  // Page 2 is trashed, yet its pictures still count: the query asks for pages of the workspace,
  // live or not.
  picture(2, "b.png", "uploaded-elsewhere", 50);
  picture(4, "b.png", "uploaded-elsewhere", 70, true);  // its upload elsewhere makes it not new
  // No row of this hash has a size, so it adds 0 bytes.
  picture(1, "c.png", "unsized", std::nullopt);
  picture(1, "d.png", "huge", 9000, false, true);      // too large never syncs, never counts
  picture(4, "e.png", "other-workspace", 400);

  EXPECT_EQ(*workspace_doc_count(db_, "ws-a"), 2);
  auto s = workspace_plan_stats(db_, "ws-a");
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_EQ(s->docs, 3);
  EXPECT_EQ(s->live_pages, 2);
  // The latest edit is that of trashed page 2; the 5000 belongs to ws-b and is ignored.
  EXPECT_EQ(s->last_edit, 900);
  EXPECT_EQ(s->picture_bytes, 120 + 70);
  // Of the 190 bytes in all, the 70 are already uploaded through page 4's row, which leaves the
  // 120 of "same".
  EXPECT_EQ(s->new_picture_bytes, 120);
  EXPECT_FALSE(workspace_doc_count(db_, "").ok());
}

TEST_F(Workspaces, MoveHangsLoosePagesUnderTheParent) {
  // Source tree: 1 ─ 2 ─ 3 (a subtree), 4 under trashed 5, 6 under a page elsewhere, trashed 7.
  add({.id = pid(1), .cloud_synced_at = 100});
  add({.id = pid(2), .parent = pid(1)});
  add({.id = pid(3), .parent = pid(2)});
  add({.id = pid(5), .deleted_at = 3});
  add({.id = pid(4), .parent = pid(5)});
  // Page 40 is never added, so this parent is missing from the source just as one in another
  // workspace would be.
  add({.id = pid(6), .parent = pid(40)});
  add({.id = pid(7), .parent = pid(1), .deleted_at = 3});
  add({.id = pid(9), .workspace = "ws-b"});  // the new parent, made in the target beforehand

  auto moved = move_workspace(db_, "ws-a", "ws-b", pid(9));
  ASSERT_TRUE(moved.ok()) << moved.error_text();
  // Pages 1, 2, 3, 4 and 6 move; trashed 5 and 7 stay behind.
  EXPECT_EQ(*moved, 5);
  struct Want {
    int page;
    std::string workspace, parent;
  } wants[] = {
      {1, "ws-b", pid(9)}, {2, "ws-b", pid(1)}, {3, "ws-b", pid(2)}, {4, "ws-b", pid(9)},
      {6, "ws-b", pid(9)}, {5, "ws-a", "-"},    {7, "ws-a", pid(1)},
  };
  for (const auto& w : wants) {
    EXPECT_EQ(workspace_of(w.page), w.workspace) << w.page;
    EXPECT_EQ(parent_of(w.page), w.parent) << w.page;
  }
  // Page 1 was the one page with a sync time, and the move clears it.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE cloud_synced_at IS NOT NULL"), 0);
  EXPECT_EQ(parent_of(9), "-");

  // The first call is refused for equal source and target, the second for the malformed target id.
  EXPECT_FALSE(move_workspace(db_, "ws-b", "ws-b", pid(9)).ok());
  EXPECT_FALSE(move_workspace(db_, "ws-b", "../c", pid(9)).ok());
  EXPECT_EQ(workspace_of(1), "ws-b");
}

TEST_F(Workspaces, MoveOutOfASharedSpaceMovesNothing) {
  add({.id = pid(1), .workspace = "shared-1"});
  add({.id = pid(2), .workspace = "shared-1", .parent = pid(1)});
  add({.id = pid(9), .workspace = "ws-b"});
  exec("INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('" + pid(1) + "', 'shared-1', 'c', 'owner', 'edit')");
  // move_workspace has no test of its own for shared spaces; the refusal comes back from the store
  // while its SQL runs.
  auto r = move_workspace(db_, "shared-1", "ws-b", pid(9));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "nuvel_shared_crossing: a page never moves into or out of a shared space");
  EXPECT_EQ(workspace_of(1), "shared-1");
  EXPECT_EQ(parent_of(1), "-");  // the re-parenting was rolled back too
}

}  // namespace
}  // namespace nuvel::pages
