/*
 * Runs the picture commands against a real store and compares their JSON answers and error texts.
 * One test walks a conversion through its whole life, including calls out of order and repeated
 * ones; another breaks the table to see how a store failure is worded. The last covers the queue
 * of pending image metadata, whose timestamps are set by SQL so that the order does not hang on
 * the clock.
 */
#include "picture_conversions/picture_conversions.hpp"

#include <gtest/gtest.h>

#include "attachments/command_fixture.hpp"

namespace nuvel::picture_conversions {
namespace {

using commands::Json;

class PictureConversions : public attachments::testing::StoreCommands {};

// The default pair names the row most steps work on; passing another workspace shows that the same
// hash there is a separate row.
Json key(const char* ws = "ws", const char* old_hash = "old") { return {{"workspaceId", ws}, {"oldHash", old_hash}}; }

TEST_F(PictureConversions, JournalMovesBegunStoredDone) {
  EXPECT_EQ(answer("picture_conversion_get", key()), "null");
  EXPECT_EQ(failure("picture_conversion_stored", {{"workspaceId", "ws"}, {"oldHash", "old"}, {"newHash", "n"}}),
            NOT_BEGUN_TEXT);
  EXPECT_EQ(failure("picture_conversion_done", key()), NOT_BEGUN_TEXT);

  Json begin_args = {{"workspaceId", "ws"},
                     {"oldHash", "old"},
                     {"oldRel", "attachments/p/a.bmp"},
                     {"newRel", "attachments/p/img-1.png"}};
  // Compared as text, so the order of the keys and the explicit nulls are checked as well.
  const std::string begun =
      R"({"workspaceId":"ws","oldHash":"old","oldRel":"attachments/p/a.bmp","newRel":"attachments/p/img-1.png","newHash":null,"doneAt":null})";
  EXPECT_EQ(answer("picture_conversion_begin", begin_args), begun);
  begin_args["newRel"] = "attachments/p/img-2.png";
  EXPECT_EQ(answer("picture_conversion_begin", begin_args), begun);  // the first row's newRel wins

  // The row exists but has no new hash yet, which gives a different text from the one for a row
  // that never began.
  EXPECT_EQ(failure("picture_conversion_done", key()), NOT_STORED_TEXT);
  EXPECT_EQ(answer("picture_conversion_stored", {{"workspaceId", "ws"}, {"oldHash", "old"}, {"newHash", "new1"}}),
            "null");
  EXPECT_EQ(answer("picture_conversion_done", key()), "null");
  EXPECT_EQ(answer("picture_conversion_done", key()), "null");  // repeating is fine
  // The call succeeds although it changes nothing; the read below shows that `new1` stayed.
  EXPECT_EQ(answer("picture_conversion_stored", {{"workspaceId", "ws"}, {"oldHash", "old"}, {"newHash", "new2"}}),
            "null");
  auto row = Json::parse(answer("picture_conversion_get", key()));
  EXPECT_EQ(row["newHash"], "new1");  // a finished row is left as it is
  EXPECT_TRUE(row["doneAt"].is_number_integer());
  EXPECT_EQ(answer("picture_conversion_get", key("other")), "null");
}

TEST_F(PictureConversions, BeginFailureIsTheStoreText) {
  // Without the table the insert cannot even be prepared, so this takes the earliest failure path
  // in `begin`.
  sql("DROP TABLE picture_conversions");
  auto text =
      failure("picture_conversion_begin", {{"workspaceId", "ws"}, {"oldHash", "o"}, {"oldRel", "a"}, {"newRel", "b"}});
  EXPECT_TRUE(text.starts_with("[")) << text;
  EXPECT_NE(text.find("converting a picture: "), std::string::npos) << text;
}

class ImageMetaQueue : public attachments::testing::StoreCommands {};

TEST_F(ImageMetaQueue, MarkOnceListOldestFirstClear) {
  EXPECT_EQ(answer("image_meta_mark", {{"docId", "d2"}, {"workspaceId", "w1"}}), "null");
  sql("UPDATE image_meta_pending SET since = 10 WHERE doc_id = 'd2'");
  answer("image_meta_mark", {{"docId", "d1"}, {"workspaceId", "w1"}});
  answer("image_meta_mark", {{"docId", "d0"}, {"workspaceId", "w2"}});
  sql("UPDATE image_meta_pending SET since = 10 WHERE doc_id IN ('d1', 'd0')");
  answer("image_meta_mark", {{"docId", "d2"}, {"workspaceId", "w9"}});  // already queued: nothing changes
  // `d1` now has 5 and the other two have 10. The tie is settled by document id, `d0` before `d2`,
  // although `d2` was queued first.
  sql("UPDATE image_meta_pending SET since = 5 WHERE doc_id = 'd1'");
  EXPECT_EQ(
      answer("image_meta_pending"),
      R"([{"docId":"d1","workspaceId":"w1"},{"docId":"d0","workspaceId":"w2"},{"docId":"d2","workspaceId":"w1"}])");
  EXPECT_EQ(answer("image_meta_clear", {{"docId", "d1"}}), "null");
  // Clearing an id that was never queued succeeds, so two of the three entries remain.
  EXPECT_EQ(answer("image_meta_clear", {{"docId", "never"}}), "null");
  EXPECT_EQ(Json::parse(answer("image_meta_pending")).size(), 2u);
}

}  // namespace
}  // namespace nuvel::picture_conversions
