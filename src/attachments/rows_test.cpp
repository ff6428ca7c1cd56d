/*
 * Runs the attachment table's commands through the command layer and checks their answers and the
 * rows they leave by SQL. Each test starts from the same pages and shares, adds rows through
 * `record`, and then drives the marks, the listings or the size backfill. Two columns carry most
 * of the state under test: `uploaded_at` and `too_large`, which are set by content hash and so can
 * reach rows the caller did not name. One test calls `backfill_sizes` directly with its own
 * measuring function, while its neighbour goes through the command with real files and a path
 * guard.
 */
#include "attachments/rows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "attachments/command_fixture.hpp"
#include "path_guard/path_guard.hpp"

namespace nuvel::attachments {
namespace {

using commands::Json;

class AttachmentRows : public testing::StoreCommands {
 protected:
  void SetUp() override {
    StoreCommands::SetUp();
    // Own pages p1, p2 in ws-own; s1 and s2 in spaces shared by owner A, t1 by owner B.
    sql("INSERT INTO documents (id, workspace_id, created_at, updated_at) VALUES"
        " ('p1', 'ws-own', 1, 1), ('p2', 'ws-own', 1, 1), ('s1', 'space-a1', 1, 1), ('s2', 'space-a2', 1, 1),"
        " ('t1', 'space-b', 1, 1), ('nows', NULL, 1, 1)");
    // s1 and s2 differ in space, cloud and role and have only the owner in common, so a mark that
    // passes from one to the other can only be following `owner_id`.
    sql("INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES"
        " ('s1', 'space-a1', 'c1', 'owner-a', 'view'), ('s2', 'space-a2', 'c2', 'owner-a', 'edit'),"
        " ('t1', 'space-b', 'c3', 'owner-b', 'view')");
  }
  // Goes through the command, not SQL, so the path check and the inherited flags apply to each row
  // a test sets up.
  void record(const std::string& rel, const std::string& hash) {
    EXPECT_EQ(answer("attachment_record", {{"relPath", rel}, {"hash", hash}}), "null");
  }
};

// Too large belongs to the content, not the path: b.png is new but carries h1, already marked
// through a.png, so it starts at 1, while c.png with h2 starts at 0.
TEST_F(AttachmentRows, RecordInheritsTooLargeAndKeepsUploadForTheSameHash) {
  record("attachments/p1/a.png", "h1");
  answer("attachment_mark_too_large", {{"hash", "h1"}});
  record("attachments/p2/b.png", "h1");
  record("attachments/p2/c.png", "h2");
  EXPECT_EQ(query("SELECT rel_path, too_large FROM attachments ORDER BY rel_path"),
            "attachments/p1/a.png,1;attachments/p2/b.png,1;attachments/p2/c.png,0");

  sql("UPDATE attachments SET uploaded_at = 5 WHERE rel_path = 'attachments/p2/c.png'");
  // Recording the same hash again must not lose the upload: `uploaded_at` stays 5, otherwise an
  // unchanged file would be sent once more.
  record("attachments/p2/c.png", "h2");
  EXPECT_EQ(query("SELECT uploaded_at, too_large FROM attachments WHERE rel_path = 'attachments/p2/c.png'"), "5,0");
  // A new hash means new content at the old path. The upload time goes back to NULL, and the flag
  // is taken from the other h1 rows, so it turns from 0 to 1.
  record("attachments/p2/c.png", "h1");
  EXPECT_EQ(query("SELECT hash, uploaded_at, too_large, size_bytes FROM attachments"
                  " WHERE rel_path = 'attachments/p2/c.png'"),
            "h1,NULL,1,NULL");
}

// Each path breaks the shape attachments/page/file in one way, such as a leading slash, ".." as
// page or as file, an empty part, a missing part or one level too many.
TEST_F(AttachmentRows, RecordRefusesPathsOfAnyOtherShape) {
  for (const char* bad : {"/abs/attachments/p1/a.png", "attachments/../x/a.png", "attachments/p1/..", "attachments/p1",
                          "attachments//a.png", "attachments/p1/a/b.png", "other/p1/a.png", "attachments/p1/"}) {
    EXPECT_EQ(failure("attachment_record", {{"relPath", bad}, {"hash", "h"}}),
              std::string("not an attachment path: ") + bad);
  }
  // The error alone would not show that nothing was written before the refusal.
  EXPECT_EQ(query("SELECT COUNT(*) FROM attachments"), "0");
}

// All five rows share the hash "h", so only the owner scope can hold a mark back. Marking p1
// reaches p2 but no shared page; marking s1 reaches s2, though it is another space, but neither t1
// nor the own pages.
TEST_F(AttachmentRows, MarkUploadedStaysInsideOneOwnerScope) {
  record("attachments/p1/a.png", "h");
  record("attachments/p2/b.png", "h");
  record("attachments/s1/c.png", "h");
  record("attachments/s2/d.png", "h");
  record("attachments/t1/e.png", "h");
  answer("attachment_mark_uploaded", {{"relPath", "attachments/p1/a.png"}});
  EXPECT_EQ(query("SELECT rel_path FROM attachments WHERE uploaded_at IS NOT NULL ORDER BY rel_path"),
            "attachments/p1/a.png;attachments/p2/b.png");
  // Clears the first mark, so the rows found next come from the second one alone.
  sql("UPDATE attachments SET uploaded_at = NULL");
  answer("attachment_mark_uploaded", {{"relPath", "attachments/s1/c.png"}});
  EXPECT_EQ(query("SELECT rel_path FROM attachments WHERE uploaded_at IS NOT NULL ORDER BY rel_path"),
            "attachments/s1/c.png;attachments/s2/d.png");
  EXPECT_EQ(answer("attachment_uploaded_hashes"), "[]");  // uploaded only under shared spaces
  // A path with no row is a quiet no-op, not an error.
  EXPECT_EQ(answer("attachment_mark_uploaded", {{"relPath", "attachments/p9/none.png"}}), "null");
}

TEST_F(AttachmentRows, Listings) {
  record("attachments/p1/a.png", "h1");
  record("attachments/p2/b.png", "h2");
  // "gone" has no row in `documents` and "nows" has one with a NULL workspace. Both are tracked,
  // but the scoped listing has no workspace to give for them.
  record("attachments/gone/c.png", "h3");
  record("attachments/nows/d.png", "h4");
  answer("attachment_mark_too_large", {{"hash", "h2"}});
  // h1 is marked too large and then uploaded. The listing below holds only h2, so an upload takes
  // a hash off the too-large list.
  answer("attachment_mark_too_large", {{"hash", "h1"}});
  answer("attachment_mark_uploaded", {{"relPath", "attachments/p1/a.png"}});
  sql("UPDATE documents SET deleted_at = 9 WHERE id = 'p2'");  // trashed pages still count

  EXPECT_EQ(answer("attachment_too_large_hashes"), R"(["h2"])");
  EXPECT_EQ(answer("attachment_uploaded_hashes"), R"(["h1"])");
  EXPECT_EQ(answer("attachment_paths_for_hash", {{"hash", "h2"}}), R"(["attachments/p2/b.png"])");
  EXPECT_EQ(Json::parse(answer("attachment_tracked_paths")).size(), 4u);
  // Of four rows one is left: a.png is uploaded, and c.png and d.png have no workspace. Being
  // trashed or too large does not remove b.png.
  EXPECT_EQ(answer("attachment_list_unuploaded_scoped"),
            R"([{"relPath":"attachments/p2/b.png","hash":"h2","workspaceId":"ws-own","tooLarge":true}])");
  // Without the scope the c.png and d.png rows count as well, giving 3. Path order would put
  // "gone" first, so b.png in front shows that the list is not sorted by path.
  auto unuploaded = Json::parse(answer("attachment_list_unuploaded"));
  EXPECT_EQ(unuploaded.size(), 3u);
  EXPECT_EQ(unuploaded[0].dump(), R"({"hash":"h2","relPath":"attachments/p2/b.png"})");
  EXPECT_EQ(answer("attachment_forget", {{"relPath", "attachments/p2/b.png"}}), "null");
  EXPECT_EQ(answer("attachment_paths_for_hash", {{"hash", "h2"}}), "[]");
}

TEST_F(AttachmentRows, BackfillJoinsOnlyWellFormedRowsOfKnownPages) {
  record("attachments/p1/a.png", "h1");
  record("attachments/gone/b.png", "h2");
  // Written by SQL because `attachment_record` refuses such paths; the backfill has to cope with
  // rows that did not come through it.
  sql("INSERT INTO attachments (rel_path, hash) VALUES ('attachments/../../etc/passwd', 'x'), ('/etc/passwd', 'y')");
  std::vector<std::string> asked;
  auto lock = ydoc_->db.lock();
  auto filled =
      backfill_sizes(**lock, [&](const std::string& ws, const std::string& rel) -> std::optional<std::uint64_t> {
        asked.push_back(ws + "|" + rel);
        return 144;
      });
  ASSERT_TRUE(filled.ok()) << filled.error_text();
  EXPECT_EQ(*filled, 1u);
  // The exact list matters: neither the malformed paths nor the row of the unknown page may reach
  // the measuring function.
  EXPECT_EQ(asked, std::vector<std::string>{"ws-own|attachments/p1/a.png"});
}

TEST_F(AttachmentRows, BackfillCommandMeasuresFilesTheGuardAdmits) {
  namespace fs = std::filesystem;
  // Links in the test folder's own path are resolved first, so the guard and the `base` argument
  // start from one spelling.
  fs::path data = fs::canonical(dir_);
  app_.states().manage(std::make_shared<path_guard::PathGuard>(data));
  record("attachments/p1/a.png", "h1");
  record("attachments/p2/missing.png", "h2");
  fs::create_directories(data / "workspaces" / "ws-own" / "attachments" / "p1");
  std::ofstream(data / "workspaces" / "ws-own" / "attachments" / "p1" / "a.png") << std::string(144, 'x');
  // Only a.png exists on disk, so one row is filled. Its size is the file's plain length, 144,
  // with nothing taken off for sealing; the missing file keeps NULL and does not fail the command.
  EXPECT_EQ(answer("attachment_backfill_sizes", {{"base", data.string() + "/"}}), "1");
  EXPECT_EQ(query("SELECT rel_path, size_bytes FROM attachments ORDER BY rel_path"),
            "attachments/p1/a.png,144;attachments/p2/missing.png,NULL");
  EXPECT_EQ(failure("attachment_backfill_sizes", {{"base", "/"}}), "refused: / is outside the folders Nuvel may use");
}

// The call has no `relPath` either, yet the error speaks of "db", so the store is looked up before
// the arguments are decoded.
TEST_F(AttachmentRows, StoreLockedRefusesBeforeArguments) {
  app_.states().unmanage<store::YDocDb>();
  auto r = commands::call(app_, "attachment_forget", Json::object());
  EXPECT_EQ(r.answer.kind, commands::Answer::Kind::Error);
  EXPECT_NE(r.answer.text.find("db"), std::string::npos) << r.answer.text;
  // `ydoc_` kept the store alive while it was out of the app's states; it goes back so the fixture
  // ends as it began.
  app_.states().manage(ydoc_);
}

}  // namespace
}  // namespace nuvel::attachments
