/*
 * Runs the cache functions against the fixture's store and checks what they leave in the tables.
 * Pages come from the fixture's add, while log rows, outbox rows and attachments are written with
 * plain SQL, so each test knows the exact byte counts it expects back. Whether a page is open is
 * passed in as a predicate, first one built from a set and then the update log's own.
 */
#include "pages/cache.hpp"

#include <gtest/gtest.h>

#include <set>

#include "update_log/holds.hpp"
#include "pages/pages_fixture.hpp"

namespace nuvel::pages {
namespace {

using testing::PageSpec;
using testing::pid;

class Cache : public testing::StoreTest {
 protected:
  // The next seq is one past the largest in the whole table, so rows of different pages never
  // collide, and the page itself need not exist.
  void log_row(int page, int bytes) {
    exec(
        "INSERT INTO doc_updates (seq, doc_id, origin, source, update_bytes, at) "
        "VALUES ((SELECT coalesce(max(seq), 0) + 1 FROM doc_updates), '" +
        pid(page) + "', 'local', 'editor', zeroblob(" + std::to_string(bytes) + "), 1)");
  }
  // The set is captured by value, so the predicate stays usable after the argument is gone.
  IsHeld holding(std::set<std::string> held) {
    return [held](std::string_view id) { return held.count(std::string(id)) > 0; };
  }
  bool has_content(int n) { return scalar("SELECT count(*) FROM doc_states WHERE doc_id = '" + pid(n) + "'"); }
};

TEST_F(Cache, EvictionDropsOnlyConfirmedUnheldContent) {
  struct Case {
    PageSpec page;
    std::set<std::string> held;
    bool dropped;
  } cases[] = {
      {{.id = pid(1), .updated_at = 100, .cloud_synced_at = 100}, {}, true},
      {{.id = pid(2), .updated_at = 100}, {}, false},                                 // never synced
      {{.id = pid(3), .updated_at = 101, .cloud_synced_at = 100}, {}, false},         // changed since
      {{.id = pid(4), .updated_at = 100, .cloud_synced_at = 100}, {pid(4)}, false},  // open in an editor
      {{.id = pid(5), .content = false, .updated_at = 100, .cloud_synced_at = 100}, {}, false},
  };
  for (const auto& c : cases) {
    add(c.page);
    // The 7 is a mark to look for afterwards: a drop must clear the column to NULL, a refusal must
    // leave it at 7.
    exec("UPDATE documents SET cloud_content_at = 7 WHERE id = '" + c.page.id + "'");
    // The page's number is read back from its id, from offset 22 on, because log_row builds the id
    // again from a number.
    log_row(std::stoi(c.page.id.substr(22)), 4);
    exec("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (1, '" + c.page.id + "', x'01', 1)");
    auto r = evict(db_, c.page.id, holding(c.held));
    // A refusal is a successful result holding false, so errors are ruled out before the value is
    // read.
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(*r, c.dropped) << c.page.id;
    std::string where = " WHERE id = '" + c.page.id + "'";
    if (c.dropped) {
      EXPECT_EQ(scalar("SELECT cloud_content_at IS NULL FROM documents" + where), 1);
      EXPECT_EQ(scalar("SELECT count(*) FROM doc_states WHERE doc_id = '" + c.page.id + "'"), 0);
      EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates WHERE doc_id = '" + c.page.id + "'"), 0);
      EXPECT_EQ(scalar("SELECT count(*) FROM cloud_outbox WHERE doc_id = '" + c.page.id + "'"), 0);
      EXPECT_EQ(scalar("SELECT title = 'Page' FROM documents" + where), 1);  // the row stays
      EXPECT_FALSE(*evict(db_, c.page.id, holding({})));                     // a second call drops nothing
    } else {
      EXPECT_EQ(scalar("SELECT cloud_content_at FROM documents" + where), 7);
      EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates WHERE doc_id = '" + c.page.id + "'"), 1);
    }
  }
  // A well-formed id of no page is refused quietly, while a malformed id is an error.
  EXPECT_FALSE(*evict(db_, pid(77), holding({})));
  EXPECT_FALSE(evict(db_, "x", holding({})).ok());
  // The update log's own holds.
  add({.id = pid(8), .updated_at = 100, .cloud_synced_at = 100});
  // The hold is kept outside db_, and once it is released below the same call drops the content.
  update_log::add_hold(pid(8));
  EXPECT_FALSE(*evict(db_, pid(8), update_log::is_held));
  EXPECT_TRUE(has_content(8));
  update_log::release_hold(pid(8));
  EXPECT_TRUE(*evict(db_, pid(8), update_log::is_held));
}

TEST_F(Cache, UsageAndEntries) {
  auto empty = cache_usage(db_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->crdt_bytes + empty->attachment_bytes + empty->attachment_unsized + empty->downloaded_docs +
                empty->online_only_docs + empty->offline_available_docs,
            0);
  EXPECT_TRUE(cache_entries(db_)->empty());

  add({.id = pid(1), .parent = pid(2), .updated_at = 100, .cloud_synced_at = 100, .offline = true});  // clean
  add({.id = pid(2), .updated_at = 100});                                         // never synced: dirty
  add({.id = pid(3), .content = false, .offline = true});                         // online only
  add({.id = pid(4), .deleted_at = 9, .offline = true});                          // trashed, with content
  log_row(1, 10);
  log_row(1, 5);
  log_row(66, 7);  // a log row of no page still counts in the total
  exec("UPDATE documents SET last_opened_at = 1234 WHERE id = '" + pid(1) + "'");
  exec("INSERT INTO attachments (rel_path, hash, size_bytes) VALUES "
       "('attachments/" + pid(1) + "/a.png', 'h', 100), ('attachments/" + pid(1) + "/b.png', 'h', NULL), "
       "('attachments/" + pid(1) + "X/c.png', 'h', 1000), ('attachments/" + pid(2) + "/d.png', 'h', 20)");

  auto u = cache_usage(db_);
  ASSERT_TRUE(u.ok());
  // Three pages have content of 3 bytes each, the trashed one included, and the log adds 10 + 5 +
  // 7, which makes 31.
  EXPECT_EQ(u->crdt_bytes, 3 * 3 + 10 + 5 + 7);
  // 100 + 1000 + 20; the file with a NULL size adds nothing here and is counted as unsized
  // instead. The total also takes in the folder that belongs to no page.
  EXPECT_EQ(u->attachment_bytes, 1120);
  EXPECT_EQ(u->attachment_unsized, 1);
  EXPECT_EQ(u->downloaded_docs, 3);
  EXPECT_EQ(u->online_only_docs, 1);
  // Pages 1 and 3; the mark on trashed page 4 is not counted, although its content is counted as
  // downloaded.
  EXPECT_EQ(u->offline_available_docs, 2);

  auto rows = cache_entries(db_);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);  // live pages only
  std::map<std::string, CacheEntryRow> by;
  for (auto& r : *rows) by[r.id] = r;
  const auto& one = by[pid(1)];
  EXPECT_EQ(one.workspace_id, "ws-a");
  EXPECT_EQ(one.parent_id, pid(2));
  EXPECT_TRUE(one.offline_available);
  EXPECT_EQ(one.last_opened_at, 1234);
  EXPECT_EQ(one.crdt_bytes, 3 + 15);
  EXPECT_EQ(one.attachment_bytes, 100);  // not the look-alike "<id>X" folder
  EXPECT_TRUE(one.cached);
  EXPECT_FALSE(one.dirty);
  EXPECT_TRUE(by[pid(2)].dirty);
  EXPECT_EQ(by[pid(2)].attachment_bytes, 20);
  EXPECT_FALSE(by[pid(3)].cached);
  // Never synced, like page 2, yet not dirty, because it has no content here.
  EXPECT_FALSE(by[pid(3)].dirty);
  EXPECT_EQ(by[pid(3)].crdt_bytes, 0);
  EXPECT_FALSE(by[pid(3)].last_opened_at);
}

TEST_F(Cache, OfflineMark) {
  add({.id = pid(1)});
  add({.id = pid(2), .offline = true});
  add({.id = pid(3), .deleted_at = 1, .offline = true});
  add({.id = pid(4), .workspace = "ws-b", .offline = true});
  ASSERT_TRUE(set_offline_available(db_, pid(1), true).ok());
  ASSERT_TRUE(set_offline_available(db_, pid(2), false).ok());
  ASSERT_TRUE(set_offline_available(db_, pid(9), true).ok());  // unknown: nothing changes
  EXPECT_EQ(scalar("SELECT offline_available FROM documents WHERE id = '" + pid(2) + "'"), 0);
  // Page 2 was just unmarked, page 3 is trashed and page 4 belongs to another workspace, which
  // leaves page 1.
  EXPECT_EQ(*offline_available_ids(db_, "ws-a"), std::vector<std::string>{pid(1)});
  EXPECT_FALSE(set_offline_available(db_, "", true).ok());
  EXPECT_FALSE(offline_available_ids(db_, "a b").ok());
}

}  // namespace
}  // namespace nuvel::pages
