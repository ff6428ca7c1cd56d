// The cloud-log commands' store side: cursors, marks, the outbox's take, settle and lists, and the
// envelope byte for byte.
#include <gtest/gtest.h>

#include "cloud_log/cloud_log.hpp"
#include "pages/pages_fixture.hpp"

namespace nuvel::cloud_log {
namespace {

using pages::testing::PageSpec;
using pages::testing::pid;
using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order, so an expected envelope can be written with one field to a line.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Adds helpers to the store fixture for what the code under test doesn't do itself: queueing an
// outbox row, reading one raw column of a page, and unwrapping a result.
class CloudLogStore : public pages::testing::StoreTest {
 protected:
  // The id is one more than the highest in the whole outbox, whichever page that row belongs to,
  // and 1 when the outbox is empty. Rows queued later thus have higher ids, which is the order
  // that take and settle go by.
  std::int64_t queue(const std::string& id, Bytes update) {
    auto st = db_.prepare(
        "INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) "
        "VALUES ((SELECT coalesce(max(id), 0) + 1 FROM cloud_outbox), ?1, ?2, 1) RETURNING id");
    EXPECT_TRUE(st.ok());
    // The insert runs on this step, and RETURNING makes its new id the row to read.
    EXPECT_TRUE(*st->bind(1, id).bind_blob(2, update).step());
    return st->int64(0);
  }
  // The column name is joined into the SQL because a parameter can stand for a value but not for a
  // name. A NULL comes back as nullopt. The page must exist, or the expectation on the step fails.
  std::optional<std::int64_t> col(const std::string& id, const std::string& column) {
    auto st = db_.prepare("SELECT " + column + " FROM documents WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->opt_int64(0);
  }
  // Unwraps a result. The expectation comes first so that a failure shows the store's own error
  // text.
  template <class T>
  T ok(Result<T> r) {
    EXPECT_TRUE(r.ok()) << r.error_text();
    return std::move(r).value();
  }
};

// Runs the three forms of cursor_set: reset writes any value, from writes only over the value it
// names, and the plain form only raises.
TEST_F(CloudLogStore, CursorForms) {
  struct Case {
    const char* name;
    // nullopt stands for a page whose cloud_seq is NULL.
    std::optional<std::int64_t> stored;
    std::int64_t seq;
    bool reset;
    std::optional<std::int64_t> from;
    bool changed;
    std::optional<std::int64_t> after;
  };
  // The first case also passes a from of 100 that doesn't match the stored 9, which shows that
  // reset takes precedence. The from 0 cases show that 0 matches both a stored 0 and no cursor at
  // all, but not 7.
  const Case cases[] = {
      {"reset lowers", 9, 3, true, 100, true, 3},
      {"advance from none", std::nullopt, 4, false, std::nullopt, true, 4},
      {"advance raises", 4, 6, false, std::nullopt, true, 6},
      {"advance never lowers", 6, 5, false, std::nullopt, false, 6},
      {"advance to the same", 6, 6, false, std::nullopt, false, 6},
      {"from 0 on none", std::nullopt, 1, false, 0, true, 1},
      {"from 0 on 0", 0, 1, false, 0, true, 1},
      {"from 0 on 7", 7, 1, false, 0, false, 7},
      {"from matches", 7, 8, false, 7, true, 8},
      {"from stale", 8, 9, false, 7, false, 8},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new page for each case keeps one case's cursor out of the next.
    std::string id = pid(++n);
    add({.id = id});
    auto st = db_.prepare("UPDATE documents SET cloud_seq = ?2 WHERE id = ?1");
    ASSERT_TRUE(st->bind(1, id).bind(2, c.stored).run().ok());
    EXPECT_EQ(ok(cursor_set(db_, id, c.seq, c.reset, c.from)), c.changed) << c.name;
    EXPECT_EQ(col(id, "cloud_seq"), c.after) << c.name;
  }
  // Pages without content never move, whatever the form.
  add({.id = pid(90), .content = false});
  // Reset has no condition on the old cursor, so a false here can come only from the content
  // check.
  EXPECT_FALSE(ok(cursor_set(db_, pid(90), 5, true, std::nullopt)));
  EXPECT_FALSE(ok(cursor_set(db_, pid(91), 5, true, std::nullopt)));  // no such page
}

// Pages 2, 3 and 4 each miss one condition of the list: content, not being deleted, and the
// workspace. That leaves page 1.
TEST_F(CloudLogStore, CursorReadsAndTheWorkspaceList) {
  add({.id = pid(1)});
  add({.id = pid(2), .content = false});
  add({.id = pid(3), .deleted_at = 5});
  add({.id = pid(4), .workspace = "ws-b"});
  exec("UPDATE documents SET cloud_seq = 12 WHERE id = '" + pid(1) + "'");
  auto rows = ok(cursors(db_, "ws-a"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, pid(1));
  EXPECT_EQ(rows[0].seq, 12);

  // A page without content still gives a cursor, with content false and no seq. An id with no page
  // row, such as page 9 below, gives no cursor at all.
  auto c = ok(cursor_get(db_, pid(2)));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->content);
  EXPECT_FALSE(c->seq);
  EXPECT_FALSE(ok(cursor_get(db_, pid(9))));
  EXPECT_EQ(OrderedJson(Cursor{true, 3}).dump(), R"({"content":true,"seq":3})");
  EXPECT_EQ(OrderedJson(PageCursor{"X", std::nullopt}).dump(), R"({"id":"X","seq":null})");
}

// A well-formed but unknown id would give an empty or false answer, so an error here means the id
// check refused it before any SQL was prepared.
TEST_F(CloudLogStore, IdsAreCheckedWhereTheyEnter) {
  EXPECT_NE(cursor_get(db_, "01haaaaaaaaaaaaaaaaaaa0001").error_text().find("not a valid page id"), std::string::npos);
  EXPECT_FALSE(cursors(db_, "ws/../x").ok());
  EXPECT_FALSE(outbox_take(db_, "'; DROP TABLE documents; --", 1).ok());
  EXPECT_FALSE(mark_unsure(db_, "").ok());
}

TEST_F(CloudLogStore, RowLandedRecordsTheFirstTimeOnly) {
  add({.id = pid(1)});
  EXPECT_TRUE(ok(row_landed(db_, pid(1), 1000)));
  // The update matches only while cloud_row_at is NULL, so the second call changes no row and 1000
  // stays. An unknown page likewise answers false, not an error.
  EXPECT_FALSE(ok(row_landed(db_, pid(1), 2000)));
  EXPECT_EQ(col(pid(1), "cloud_row_at"), 1000);
  EXPECT_FALSE(ok(row_landed(db_, pid(2), 1000)));
}

TEST_F(CloudLogStore, MarkUnsureRaisesTheEpochOfPagesWithContent) {
  add({.id = pid(1)});
  add({.id = pid(2), .content = false});
  // Both pages start out trusted, so page 2 keeping its 1 at the end shows that the mark skipped
  // it for having no content.
  exec("UPDATE documents SET cloud_log_ok = 1");
  EXPECT_TRUE(ok(mark_unsure(db_, pid(1))));
  // The second mark finds the page already unsure and still raises the epoch, here from 1 to 2.
  // Without that, a batch taken between the two marks could settle and make the page trusted
  // again.
  EXPECT_TRUE(ok(mark_unsure(db_, pid(1))));
  EXPECT_EQ(col(pid(1), "cloud_log_epoch"), 2);
  EXPECT_EQ(col(pid(1), "cloud_log_ok"), 0);
  EXPECT_FALSE(ok(mark_unsure(db_, pid(2))));
  EXPECT_EQ(col(pid(2), "cloud_log_ok"), 1);
}

TEST_F(CloudLogStore, MarkSyncedOnlyWhenClean) {
  struct Case {
    const char* name;
    bool content;
    int log_ok;
    bool queued;
    bool changed;
  };
  // Each refused case breaks one condition of the statement and meets the others.
  const Case cases[] = {
      {"clean", true, 1, false, true},
      {"unsure", true, 0, false, false},
      {"queued", true, 1, true, false},
      {"no content", false, 1, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = pid(++n);
    add({.id = id, .content = c.content, .updated_at = 700});
    exec("UPDATE documents SET cloud_log_ok = " + std::to_string(c.log_ok) + " WHERE id = '" + id + "'");
    if (c.queued) queue(id, {1});
    EXPECT_EQ(ok(mark_synced_if_clean(db_, id)), c.changed) << c.name;
    // What is stored is the page's updated_at, 700, and not a clock time. The pending list
    // compares the two columns for equality.
    EXPECT_EQ(col(id, "cloud_synced_at"), c.changed ? std::optional<std::int64_t>(700) : std::nullopt) << c.name;
  }
}

TEST_F(CloudLogStore, PendingAndStats) {
  add({.id = pid(1), .updated_at = 5, .cloud_synced_at = 5});  // clean but queued
  add({.id = pid(2), .updated_at = 5, .cloud_synced_at = 5});  // unsure
  add({.id = pid(3), .updated_at = 6, .cloud_synced_at = 5});  // changed since its sync
  add({.id = pid(4), .updated_at = 5});                        // never synced
  add({.id = pid(5), .updated_at = 5, .cloud_synced_at = 5});  // in step
  add({.id = pid(6), .content = false});                       // no content: never pending by itself
  // Page 2 is left out and stays unsure, the one reason it is pending.
  exec("UPDATE documents SET cloud_log_ok = 1 WHERE id <> '" + pid(2) + "'");
  queue(pid(1), {1, 2, 3});
  queue(pid(1), {4});
  // Page 1 has two queued rows but appears once, because UNION drops duplicates. The ids come back
  // sorted.
  EXPECT_EQ(ok(outbox_pending(db_)), (std::vector<std::string>{pid(1), pid(2), pid(3), pid(4)}));
  auto s = ok(outbox_stats(db_));
  // The bytes are the two updates' lengths, 3 + 1 = 4.
  EXPECT_EQ(OrderedJson(s).dump(), R"({"bytes":4,"rows":2,"unsure":1})");
}

TEST_F(CloudLogStore, SettleDeletesUpToTheCutAndTrustsOnlyTheCurrentEpoch) {
  add({.id = pid(1)});
  auto a = queue(pid(1), {1});
  queue(pid(1), {2});
  // The limit of 1 takes the first row alone, so the second lies past the cut and must outlive the
  // settle.
  auto taken = ok(outbox_take(db_, pid(1), 1));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->up_to, a);
  ASSERT_TRUE(mark_unsure(db_, pid(1)).ok());  // between take and settle
  // The take saw epoch 0 and the mark raised it to 1. The taken row is deleted all the same, but
  // the update that restores trust finds no page with epoch 0.
  EXPECT_FALSE(ok(outbox_settle(db_, pid(1), taken->up_to, taken->epoch)));
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 1);
  EXPECT_EQ(col(pid(1), "cloud_log_ok"), 0);

  EXPECT_TRUE(ok(outbox_settle(db_, pid(1), 0, 1)));  // the current epoch; upTo 0 deletes nothing
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 1);
  EXPECT_TRUE(ok(outbox_settle(db_, pid(1), 0, std::nullopt)));  // no epoch: just reads the mark
  ASSERT_TRUE(mark_unsure(db_, pid(1)).ok());
  EXPECT_FALSE(ok(outbox_settle(db_, pid(1), 0, std::nullopt)));
  // No page row to read also answers false.
  EXPECT_FALSE(ok(outbox_settle(db_, pid(9), 100, 0)));
}

// The settle deletes its rows before it updates the page, so an abort in the update shows whether
// both are undone together.
TEST_F(CloudLogStore, AFailedSettleDeletesNothing) {
  add({.id = pid(1)});
  queue(pid(1), {1});
  exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF cloud_log_ok ON documents BEGIN SELECT RAISE(ABORT, 'no'); END");
  // An epoch has to be given, or the settle skips the update. It must also be the page's own, 0,
  // since the trigger fires only for rows the update matches.
  EXPECT_EQ(outbox_settle(db_, pid(1), 100, 0).error_text(), "no");
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 1);
}

// No limit means the default of 2000, while 0 is a value and is raised to 1. Negative numbers must
// not get through, because SQLite reads a negative LIMIT as no limit.
TEST(CloudLogLimit, Clamp) {
  EXPECT_EQ(take_limit(std::nullopt), 2000);
  EXPECT_EQ(take_limit(0), 1);
  EXPECT_EQ(take_limit(-5), 1);
  EXPECT_EQ(take_limit(7), 7);
  EXPECT_EQ(take_limit(50000), 20000);
}

TEST_F(CloudLogStore, TakeReadsTheOldestRowsWhateverTheFlags) {
  add({.id = pid(1), .content = false});
  for (std::uint8_t i = 0; i < 5; ++i) queue(pid(1), {i});
  // This row belongs to another page and must not turn up in the take below.
  queue(pid(2), {9});
  auto t = ok(outbox_take(db_, pid(1), 3));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows, (std::vector<Bytes>{{0}, {1}, {2}}));
  // Five rows of page 1 and one of page 2 are still there. Deleting is left to the settle.
  EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox"), 6);  // take changes nothing
}

TEST_F(CloudLogStore, RowFlagFollowsAnySignOfTheCloudRow) {
  const char* signs[] = {"cloud_row_at", "cloud_synced_at", "cloud_seq", "cloud_meta_at"};
  // None of the four columns is set on page 1, so its flag is off. Each later page sets just one
  // of them, which must be enough by itself.
  add({.id = pid(1)});
  EXPECT_FALSE(ok(outbox_take(db_, pid(1), 1))->row);
  int n = 1;
  for (const char* sign : signs) {
    std::string id = pid(++n);
    add({.id = id});
    exec(std::string("UPDATE documents SET ") + sign + " = 1 WHERE id = '" + id + "'");
    EXPECT_TRUE(ok(outbox_take(db_, id, 1))->row) << sign;
  }
}

TEST_F(CloudLogStore, EnvelopeBytes) {
  // All eight bytes of the version differ, so a wrong byte order would show.
  add({.id = pid(1), .updated_at = 0x0102030405060708});
  exec("UPDATE documents SET cloud_log_ok = 1, cloud_log_epoch = 3, cloud_meta_at = 1");
  queue(pid(1), {0xA1, 0xA2, 0xA3});
  auto second = queue(pid(1), {0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
  auto env = encode_envelope(ok(outbox_take(db_, pid(1), TAKE_DEFAULT)));
  Bytes expected = cat({{1, 1, 1, 1},  // present, content, ok, row
                        {3, 0, 0, 0, 0, 0, 0, 0},
                        {std::uint8_t(second), 0, 0, 0, 0, 0, 0, 0},
                        {8, 7, 6, 5, 4, 3, 2, 1},
                        {2, 0, 0, 0},
                        {3, 0, 0, 0, 0xA1, 0xA2, 0xA3},
                        {5, 0, 0, 0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}});
  // The header is 32 bytes and the rows add 4 + 3 and 4 + 5, which makes 48.
  ASSERT_EQ(env.size(), 48u);
  EXPECT_EQ(env, expected);

  // This page is added after the update above, so its flags and epoch keep their defaults of 0.
  // Its version of -1 is written as eight 0xFF bytes, and with no rows the envelope ends after the
  // header.
  add({.id = pid(2), .content = false, .updated_at = -1});
  Bytes empty = cat({{1, 0, 0, 0},
                     {0, 0, 0, 0, 0, 0, 0, 0},
                     {0, 0, 0, 0, 0, 0, 0, 0},
                     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                     {0, 0, 0, 0}});
  EXPECT_EQ(encode_envelope(ok(outbox_take(db_, pid(2), 1))), empty);
  EXPECT_EQ(encode_envelope(ok(outbox_take(db_, pid(3), 1))), Bytes{0});
}

}  // namespace
}  // namespace nuvel::cloud_log
