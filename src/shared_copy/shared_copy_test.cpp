// Writing a copy of shared pages: the refusals before the store is touched, and all rows or none.
#include "shared_copy/shared_copy.hpp"

#include <gtest/gtest.h>

#include "attachments/rows.hpp"
#include "pages/pages_fixture.hpp"
#include "search/search.hpp"

namespace nuvel::shared_copy {
namespace {

using pages::testing::pid;

// The smallest page create_many accepts: no search text, no title fold and no times of its own.
// The content "AQID" is base64 for the three bytes 01 02 03, so a stored copy reads 010203 through
// hex().
NewPage page(const std::string& id, std::optional<std::string> parent = std::nullopt) {
  NewPage p;
  p.id = id;
  p.parent_id = std::move(parent);
  p.title = "Copy";
  p.order = 3.5;
  p.crdt_state_b64 = "AQID";
  return p;
}

// Fills the four search text fields together, because create_many refuses a page that has only
// some of them. Tests that need a refusal take this full set and spoil one field.
NewPage with_text(NewPage p) {
  p.body_text = "Body";
  p.body_text_v = 1;
  p.body_fold = "body";
  p.fold_version = 1;
  return p;
}

// The default target "ws-a" is named by no share, so a copy there gets past the check for shared
// spaces.
class SharedCopy : public pages::testing::StoreTest {
 protected:
  Result<std::uint64_t> copy(const std::vector<NewPage>& pages, const std::vector<NewPicture>& pictures = {},
                             const std::string& target = "ws-a") {
    return create_many(db_, target, pages, pictures);
  }
  std::int64_t pages_stored() { return scalar("SELECT count(*) FROM documents"); }
};

TEST_F(SharedCopy, WritesPagesSearchTextAndPictures) {
  // A row with the same hash that is already marked too large. The copy's a.png has that hash and
  // must take over the mark, while b.png with a new hash starts at 0; hence "big1-" and "small0-"
  // below.
  exec("INSERT INTO attachments (rel_path, hash, too_large) VALUES ('attachments/OLD/x.png', 'big', 1)");
  auto root = with_text(page(pid(1)));
  root.icon_symbol = "leaf:green";
  auto n = copy({root, page(pid(2), pid(1))},
                {{"attachments/" + pid(1) + "/a.png", "big"}, {"attachments/" + pid(2) + "/b.png", "small"}});
  ASSERT_TRUE(n.ok()) << n.error_text();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(text("SELECT workspace_id || ' ' || title || ' ' || doc_order || ' ' || icon_symbol || ' ' || "
                 "hex(crdt_state) || ' ' || body_text || ' ' || fold_body FROM documents "
                 "JOIN doc_states s ON s.doc_id = id JOIN doc_texts t ON t.doc_id = id WHERE id = '" +
                 pid(1) + "'"),
            "ws-a Copy 3.5 leaf:green 010203 Body body");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE created_at = updated_at AND deleted_at IS NULL "
                   "AND cloud_synced_at IS NULL AND cloud_log_ok = 0"),
            2);
  EXPECT_EQ(text("SELECT parent_id FROM documents WHERE id = '" + pid(2) + "'"), pid(1));
  EXPECT_EQ(scalar("SELECT body_text IS NULL FROM doc_texts WHERE doc_id = '" + pid(2) + "'"), 1);
  // coalesce is needed because || with a NULL gives NULL and group_concat skips NULLs: a picture
  // not yet uploaded would vanish from the answer. The LIKE pattern leaves out the row under OLD.
  EXPECT_EQ(text("SELECT group_concat(hash || too_large || coalesce(uploaded_at, '-'), ' ') FROM "
                 "(SELECT * FROM attachments WHERE rel_path LIKE 'attachments/01%' ORDER BY rel_path)"),
            "big1- small0-");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'body'"), 1);
  // The index holds exactly what the pages show, so a later change takes the right entry out.
  exec("INSERT INTO documents_fts(documents_fts, rank) VALUES ('integrity-check', 1)");
}

TEST_F(SharedCopy, EmptyContentIsAnEmptyBlob) {
  auto p = page(pid(1));
  p.crdt_state_b64 = "";
  ASSERT_TRUE(copy({p}).ok());
  // typeof tells an empty blob from an empty text, which also has length 0, and from NULL, whose
  // length is NULL.
  EXPECT_EQ(scalar("SELECT typeof(crdt_state) = 'blob' AND length(crdt_state) = 0 FROM doc_states"), 1);
  EXPECT_EQ(copy({}).value(), 0u);
}

TEST_F(SharedCopy, ImportedPagesKeepTheirTimes) {
  // ASSERT macros return without a value, which this lambda can't do, so a failed decode is
  // recorded and an empty page keeps the test going.
  auto read = [](const Json& j) {
    auto p = NewPage::from_json(j);
    EXPECT_TRUE(p.ok()) << p.error_text();
    return p.ok() ? *p : NewPage{};
  };
  Json base = {{"id", pid(1)}, {"parentId", nullptr}, {"title", "t"}, {"icon", nullptr}, {"iconSymbol", nullptr},
               {"order", 1}, {"crdtStateB64", "AQID"}, {"bodyText", nullptr}, {"bodyTextV", nullptr},
               {"bodyFold", nullptr}, {"foldVersion", nullptr}};
  auto kept = base;
  kept["createdAt"] = 1000;
  kept["updatedAt"] = 2000;
  auto early = base;
  early["id"] = pid(2);
  early["createdAt"] = 3000;
  early["updatedAt"] = 10;  // never before its creation
  // The first page keeps 1000 and 2000. For the second, 10 lies before its creation at 3000, so
  // the later time is raised to 3000.
  ASSERT_TRUE(copy({read(kept), read(early)}).ok());
  EXPECT_EQ(text("SELECT group_concat(created_at || '/' || updated_at, ' ') FROM (SELECT * FROM documents ORDER BY id)"),
            "1000/2000 3000/3000");
  auto wrong = base;
  wrong["createdAt"] = "yesterday";
  EXPECT_EQ(NewPage::from_json(wrong).error_text(), "field createdAt: expected an integer");
}

TEST_F(SharedCopy, AGivenTitleFoldIsNeverStale) {
  Json folded = {{"id", pid(1)}, {"parentId", nullptr}, {"title", "Çay"}, {"icon", nullptr}, {"iconSymbol", nullptr},
                 {"order", 1}, {"crdtStateB64", "AQID"}, {"bodyText", nullptr}, {"bodyTextV", nullptr},
                 {"bodyFold", nullptr}, {"foldVersion", nullptr}, {"titleFold", "cay"}, {"titleFoldV", 2}};
  auto first = NewPage::from_json(folded);
  ASSERT_TRUE(first.ok()) << first.error_text();
  // Only the first page brings a fold of version 2. The second has none, so it must be the one
  // title that stale_titles reports for that version.
  ASSERT_TRUE(copy({with_text(*first), page(pid(2))}).ok());
  auto stale = search::stale_titles(db_, "ws-a", 2);
  ASSERT_TRUE(stale.ok()) << stale.error_text();
  ASSERT_EQ(stale->size(), 1u);
  EXPECT_EQ((*stale)[0].id, pid(2));
  EXPECT_EQ(scalar("SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'cay AND body'"), 1);
  exec("INSERT INTO documents_fts(documents_fts, rank) VALUES ('integrity-check', 1)");
  // Title and fold change together. The old word must leave the index, and the body must stay
  // searchable beside the new one.
  exec("UPDATE documents SET title = 'Tea', fold_title = 'tea' WHERE id = '" + pid(1) + "'");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'cay'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM documents_fts WHERE documents_fts MATCH 'tea AND body'"), 1);
  exec("INSERT INTO documents_fts(documents_fts, rank) VALUES ('integrity-check', 1)");
  folded["titleFold"] = 7;
  EXPECT_EQ(NewPage::from_json(folded).error_text(), "field titleFold: expected a string");
}

TEST_F(SharedCopy, PicturePaths) {
  const std::string id = pid(1);
  // The accepted form is exact: the fixed first folder, the id of a page in this copy, then one
  // file name that is not empty, has no slash and is neither "." nor "..". A leading dot alone is
  // fine, so ".hidden" passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"attachments/" + id + "/a.png", true},
      {"attachments/" + id + "/.hidden", true},
      {"attachments/" + id + "/.", false},
      {"attachments/" + id + "/..", false},
      {"attachments/" + id + "/", false},
      {"attachments/" + id + "/sub/a.png", false},
      {"attachments/" + id + "/a.png/", false},
      {"attachments//a.png", false},
      {"attachment/" + id + "/a.png", false},
      {"attachments/" + pid(2) + "/a.png", false},
      {"attachments/" + id, false},
      {"/attachments/" + id + "/a.png", false},
  };
  for (const auto& [path, ok] : cases) {
    auto r = copy({page(id)}, {{path, "h"}});
    if (ok) {
      EXPECT_TRUE(r.ok()) << path << ": " << r.error_text();
      // Both accepted cases create the same page id, so the rows of the first must go or the
      // second would fail as a duplicate.
      exec("DELETE FROM documents; DELETE FROM attachments;");
    } else {
      EXPECT_EQ(r.error_text(), "not a picture of the copy: " + path);
    }
  }
  EXPECT_EQ(copy({}, {{"attachments/" + id + "/a.png", "h"}}).error_text(),
            "not a picture of the copy: attachments/" + id + "/a.png");
  EXPECT_EQ(pages_stored(), 0);
}

TEST_F(SharedCopy, RefusalsWriteNothing) {
  exec("INSERT INTO shares (root_id, space, space_cloud, owner_id, role) VALUES ('R', 'shared-1', 'c', 'o', 'edit')");
  EXPECT_EQ(copy({page(pid(1))}, {}, "shared-1").error_text(), "a copy never goes into a shared space");
  EXPECT_EQ(copy({page(pid(1)), page(pid(1))}).error_text(), "a page id appears twice in the copy");
  auto bad = page(pid(2));
  // Three characters are not a full base64 group of four. The good page comes first in the list,
  // so writing page by page without a rollback would leave it behind for the count at the end.
  bad.crdt_state_b64 = "AQI";
  EXPECT_FALSE(copy({page(pid(1)), bad}).ok());
  auto partial = with_text(page(pid(2)));
  partial.fold_version = std::nullopt;
  EXPECT_EQ(copy({page(pid(1)), partial}).error_text(),
            "search text, its fold and their versions must be given together");
  auto half_fold = page(pid(2));
  half_fold.title_fold = "copy";
  EXPECT_EQ(copy({page(pid(1)), half_fold}).error_text(), "a title fold and its version must be given together");
  auto version0 = with_text(page(pid(2)));
  version0.body_text_v = 0;
  EXPECT_EQ(copy({page(pid(1)), version0}).error_text(), "search text version must be 1 or more, got 0");
  EXPECT_NE(copy({page("not-a-ulid")}).error_text().find("not a valid page id"), std::string::npos);
  EXPECT_NE(copy({page(pid(1))}, {}, "../ws").error_text().find("not a valid workspace id"), std::string::npos);
  EXPECT_EQ(pages_stored(), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments"), 0);
}

TEST_F(SharedCopy, AnExistingIdFailsTheWholeCopy) {
  add({.id = pid(2)});
  auto r = copy({page(pid(1)), page(pid(2))}, {{"attachments/" + pid(1) + "/a.png", "h"}});
  EXPECT_NE(r.error_text().find("UNIQUE constraint failed"), std::string::npos) << r.error_text();
  // The one page left is the one added before the copy; the new page next to the duplicate is gone
  // too, and so is its picture.
  EXPECT_EQ(pages_stored(), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM attachments"), 0);
}

TEST_F(SharedCopy, RecordAttachmentKeepsUploadStateOnlyForTheSameHash) {
  const std::string p = "attachments/" + pid(1) + "/p.png", q = "attachments/" + pid(2) + "/q.png";
  // The first row is an uploaded picture, the second another one marked too large. Recording the
  // first path with h1 changes nothing; recording it with h2 clears its upload time and takes the
  // mark from the second row, which has that hash.
  exec("INSERT INTO attachments (rel_path, hash, uploaded_at, too_large, size_bytes) VALUES "
       "('" + p + "', 'h1', 5, 0, 10), ('" + q + "', 'h2', NULL, 1, NULL)");
  const std::string row = "FROM attachments WHERE rel_path = '" + p + "'";
  ASSERT_TRUE(attachments::record_attachment(db_, p, "h1").ok());
  EXPECT_EQ(text("SELECT uploaded_at || ' ' || too_large || ' ' || size_bytes " + row), "5 0 10");
  ASSERT_TRUE(attachments::record_attachment(db_, p, "h2").ok());
  EXPECT_EQ(text("SELECT hash || ' ' || coalesce(uploaded_at, '-') || ' ' || too_large || ' ' || size_bytes " + row),
            "h2 - 1 10");
}

}  // namespace
}  // namespace nuvel::shared_copy
