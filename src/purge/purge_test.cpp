/*
 * Exercises trashing and purging against a real test store and reads the outcome back with plain
 * SQL. Trashing or restoring a page leaves a debt in trash_owed, which a push clears only while it
 * still matches the row. Purging deletes the page's rows and, given a workspace and an account,
 * leaves a purge_outbox row that is then listed, counted as attempted and settled. Purging many
 * pages by set is checked against a reference that deletes one page at a time, by dumping two
 * equally filled stores and comparing them table by table.
 */
#include "purge/purge.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pages/pages_fixture.hpp"

namespace nuvel::purge {
namespace {

using pages::testing::PageSpec;
using pages::testing::pid;
using pages::testing::store_text;

class Trash : public pages::testing::StoreTest {
 protected:
  // A NULL trash_owed comes back as std::nullopt, which is how the tests read "nothing owed".
  std::optional<std::string> owed(int n) { return text("SELECT trash_owed FROM documents WHERE id = '" + pid(n) + "'"); }
  void add_version(int n, const std::string& vid) {
    // Version ids are separate from page ids, so callers pick numbers well away from their pages,
    // such as pid(101) for page 1.
    exec("INSERT INTO versions (id, document_id, is_baseline, kind, size_bytes, created_at) VALUES ('" + vid + "', '" +
         pid(n) + "', 1, 'auto', 0, 1)");
  }
};

// Takes a single page through its debts in order, each step starting from the state the one before
// left. The statements without a WHERE clause rely on there being just this one row.
TEST_F(Trash, DebtTransitions) {
  add({.id = pid(1), .content = false});
  ASSERT_TRUE(set_deleted(db_, pid(1), true, 500).ok());
  EXPECT_EQ(owed(1), "trash");
  EXPECT_EQ(scalar("SELECT deleted_at FROM documents"), 500);
  EXPECT_EQ(scalar("SELECT updated_at FROM documents"), 100);  // not a content change

  // Trash, then restore before sync: a late push of the trash clears nothing.
  ASSERT_TRUE(set_deleted(db_, pid(1), false, 600).ok());
  EXPECT_EQ(owed(1), "restore");
  EXPECT_EQ(text("SELECT deleted_at FROM documents"), std::nullopt);
  // The push reports "trash" but the row now owes "restore", so the two do not match and the debt
  // stays for the next push.
  ASSERT_TRUE(trash_pushed(db_, pid(1), "trash", std::nullopt).ok());
  EXPECT_EQ(owed(1), "restore");

  // Restored page without content renamed before sync: the debt becomes "meta" and clears only when the
  // pushed details are still the row's.
  exec("UPDATE documents SET trash_owed = 'meta', title = NULL, doc_order = NULL, parent_id = '" + pid(9) + "'");
  // These details match the row although its title is NULL, because a missing title counts as
  // "Untitled". The two copies below each differ from it in one field only, so each failure to
  // clear has a single cause.
  DocMeta sent{pid(9), "Untitled", std::nullopt, std::nullopt, 0};
  DocMeta stale = sent;
  stale.title = "Old name";
  // A "meta" debt is settled by a push of "restore" that carries details. Here the title differs
  // from the row's, as if the page had been renamed while the push was under way.
  ASSERT_TRUE(trash_pushed(db_, pid(1), "restore", stale).ok());
  EXPECT_EQ(owed(1), "meta");
  DocMeta other_parent = sent;
  other_parent.parent_id = std::nullopt;  // null-safe: NULL is not the row's parent
  ASSERT_TRUE(trash_pushed(db_, pid(1), "restore", other_parent).ok());
  EXPECT_EQ(owed(1), "meta");
  ASSERT_TRUE(trash_pushed(db_, pid(1), "restore", sent).ok());
  EXPECT_EQ(owed(1), std::nullopt);

  ASSERT_TRUE(set_deleted(db_, pid(1), true, 700).ok());
  // A "trash" debt needs no details to clear; the matching state is enough.
  ASSERT_TRUE(trash_pushed(db_, pid(1), "trash", std::nullopt).ok());
  EXPECT_EQ(owed(1), std::nullopt);

  // A trash state other than "trash" or "restore" is refused before anything is written.
  exec("UPDATE documents SET trash_owed = 'meta'");
  // "meta" is a valid debt but not a state that can be pushed, and "Trash" shows that the
  // comparison is case-sensitive.
  for (std::string bad : {"meta", "Trash", ""}) {
    auto r = trash_pushed(db_, pid(1), bad, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_text(), "Invalid parameter name: not a trash state: " + bad);
  }
  EXPECT_EQ(owed(1), "meta");
  EXPECT_TRUE(set_deleted(db_, pid(5), true, 1).ok());  // unknown id: no change
  // A malformed id is an error, unlike the well-formed but unknown id above.
  EXPECT_FALSE(set_deleted(db_, "../x", true, 1).ok());
}

TEST_F(Trash, OwedListAndTrashedBefore) {
  // Page 3 goes in before page 1, so the order of the results below cannot come from the order of
  // insertion.
  add({.id = pid(3), .title = std::nullopt, .order = std::nullopt, .deleted_at = 20, .trash_owed = "trash"});
  add({.id = pid(1), .parent = pid(3), .trash_owed = "meta"});
  add({.id = pid(2)});
  add({.id = pid(4), .deleted_at = 20});
  add({.id = pid(5), .deleted_at = 10});
  add({.id = pid(6), .deleted_at = 30});
  add({.id = pid(7), .workspace = "ws-b", .deleted_at = 1, .trash_owed = "trash"});

  auto rows = trash_owed(db_, "ws-a");
  ASSERT_TRUE(rows.ok());
  // Only pages 1 and 3 qualify: pages 2, 4, 5 and 6 owe nothing, and page 7 owes "trash" in
  // another workspace.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, pid(1));
  EXPECT_EQ((*rows)[0].owed, "meta");
  EXPECT_EQ((*rows)[0].parent_id, pid(3));
  EXPECT_EQ((*rows)[1].id, pid(3));
  // A NULL title and a NULL order are read back as "Untitled" and 0.0, so callers get usable
  // values for a page that has neither.
  EXPECT_EQ((*rows)[1].title, "Untitled");
  EXPECT_EQ((*rows)[1].order, 0.0);

  // Oldest first, ties by id; a moment equal to deleted_at counts.
  auto old = trashed_before(db_, "ws-a", 20);
  ASSERT_TRUE(old.ok());
  // With a limit of 20, page 5 (10) comes first, then pages 3 and 4 (both 20). Page 6 (30) is too
  // recent, and pages 1 and 2 are not in the trash.
  EXPECT_EQ(*old, (std::vector<std::string>{pid(5), pid(3), pid(4)}));
  // Page 7 was trashed at 1, which is before 9, so an empty list also proves that the workspace is
  // respected.
  EXPECT_TRUE(trashed_before(db_, "ws-a", 9)->empty());
}

TEST_F(Trash, PurgeQueuesWithItsOwedState) {
  // Pages 1 and 2 are both trashed and differ only in the debt, which is what decides trash_first
  // below.
  add({.id = pid(1), .deleted_at = 5, .trash_owed = "trash"});
  add({.id = pid(2), .deleted_at = 5});
  add({.id = pid(3)});
  // Page 3 also gets a version, to show that purging page 1 removes only its own.
  add_version(1, pid(101));
  add_version(3, pid(103));
  exec("INSERT INTO doc_updates (seq, doc_id, origin, source, update_bytes, at) VALUES (1, '" + pid(1) +
       "', 'local', 'editor', x'01', 1)");

  ASSERT_TRUE(delete_doc(db_, pid(1), "ws-a", "acct", 1000).ok());
  ASSERT_TRUE(delete_doc(db_, pid(2), "ws-a", "acct", 1001).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM versions"), 1);          // the page's versions went with it
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);       // the log's trigger ran
  // trash_first comes from the debt at the time of the purge; afterwards the documents row that
  // held it is gone.
  EXPECT_EQ(scalar("SELECT trash_first FROM purge_outbox WHERE id = '" + pid(1) + "'"), 1);
  EXPECT_EQ(scalar("SELECT trash_first FROM purge_outbox WHERE id = '" + pid(2) + "'"), 0);

  // Purged again: one row, the first queued_at. An unknown id is still queued.
  ASSERT_TRUE(delete_doc(db_, pid(1), "ws-a", "acct", 2000).ok());
  // The time 900 is earlier than the 1000 and 1001 already queued, so this late arrival must be
  // listed first if pending orders by queued_at.
  ASSERT_TRUE(delete_doc(db_, pid(8), "ws-a", "acct", 900).ok());
  auto items = pending(db_);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].id, pid(8));
  EXPECT_EQ((*items)[1].id, pid(1));
  EXPECT_EQ((*items)[1].queued_at, 1000);
  EXPECT_EQ((*items)[1].account, "acct");
  // The second purge found no documents row and so no debt, yet the flag from the first purge
  // survives.
  EXPECT_TRUE((*items)[1].trash_first);

  // The trash told to the cloud after the purge: trash_first drops, also for a page that is gone.
  ASSERT_TRUE(trash_pushed(db_, pid(1), "trash", std::nullopt).ok());
  EXPECT_EQ(scalar("SELECT trash_first FROM purge_outbox WHERE id = '" + pid(1) + "'"), 0);

  // Without both workspace and account nothing is queued.
  ASSERT_TRUE(delete_doc(db_, pid(3), "ws-a", std::nullopt, 3000).ok());
  // Either missing value is enough to skip the queue, and the call still succeeds, here even for a
  // page that was never added.
  ASSERT_TRUE(delete_doc(db_, pid(4), std::nullopt, "acct", 3000).ok());
  // Page 3 is deleted locally all the same; only the queueing depends on workspace and account.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM versions"), 0);
  // The three rows are still those of pages 8, 1 and 2.
  EXPECT_EQ(scalar("SELECT count(*) FROM purge_outbox"), 3);
}

TEST_F(Trash, PurgeRefusesBadIdsAndExplainsFailures) {
  add({.id = pid(1)});
  EXPECT_FALSE(delete_doc(db_, "../../x", "ws-a", "acct", 1).ok());
  // The page id is valid here, so the refusal comes from the workspace id, which is checked as
  // well.
  EXPECT_FALSE(delete_doc(db_, pid(1), std::string("../ws"), "acct", 1).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);

  // A failing step rolls everything back; with an outbox row the failure carries its lock kind.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON purge_outbox BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
  // In SQLite, RAISE(ABORT) undoes only the statement that fired it and leaves the transaction
  // open, so undoing the other steps is up to delete_doc.
  auto r = delete_doc(db_, pid(1), "ws-a", "acct", 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "[unavailable] deleting a document: outbox full");
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
}

TEST_F(Trash, ManyPagesPurgeAndTrashTogetherOrNotAtAll) {
  for (int n = 1; n <= 3; ++n) add({.id = pid(n)});
  // The valid id stands first, so a loop that checked each id just before using it would already
  // have changed page 1.
  const std::vector<std::string> with_bad{pid(1), "../x"};
  EXPECT_FALSE(set_deleted_many(db_, with_bad, true, 10).ok());
  EXPECT_FALSE(delete_docs(db_, with_bad, "ws-a", "acct", 10).ok());
  // One count covers both refused calls: a trashed page would fail the IS NULL test and a purged
  // one would be missing.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE deleted_at IS NULL"), 3);

  const std::vector<std::string> two{pid(1), pid(2)};
  ASSERT_TRUE(set_deleted_many(db_, two, true, 20).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents WHERE deleted_at = 20 AND trash_owed = 'trash'"), 2);
  // A step failing on the second page takes the first one's deletion back with it.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON documents WHEN old.id = '" + pid(2) + "' BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Without workspace and account there is no outbox row to write, so this failure is the delete
  // trigger's alone.
  EXPECT_FALSE(delete_docs(db_, two, std::nullopt, std::nullopt, 30).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 3);
  exec("DROP TRIGGER refuse");
  ASSERT_TRUE(delete_docs(db_, two, "ws-a", "acct", 30).ok());
  // Page 3 was not in the list and is the one left.
  EXPECT_EQ(scalar("SELECT count(*) FROM documents"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM purge_outbox"), 2);
}

// Pages with content, search text, versions, a log, an outbox and a debt each, some trashed,
// one already queued for the cloud, one without content, one in another workspace.
void fill(store::Db& db) {
  // ASSERT_TRUE returns only from this lambda, so after a failed statement fill goes on with the
  // next one and each failure is reported with its SQL.
  auto run = [&](const std::string& sql) { ASSERT_TRUE(db.exec(sql).ok()) << db.error_text() << "\n" << sql; };
  for (int n = 1; n <= 7; ++n) {
    const std::string id = "'" + pid(n) + "'";
    // Pages 1 to 3 cover the three kinds of debt, and pages 4 to 7 owe nothing.
    const char* owed = n == 1 ? "'trash'" : n == 2 ? "'meta'" : n == 3 ? "'restore'" : "NULL";
    // Odd pages are trashed at 50 and even ones are live. Page 3 is thus trashed while owing
    // "restore", a mix that checks that the debt alone, not deleted_at, sets trash_first.
    run("INSERT INTO documents (id, workspace_id, title, doc_order, updated_at, deleted_at, trash_owed, cloud_seq) "
        "VALUES (" + id + ", " + (n == 7 ? "'ws-b'" : "'ws-a'") + ", 'Title " + std::to_string(n) + " shared', " +
        std::to_string(n) + ", 100, " + (n % 2 ? "50" : "NULL") + ", " + owed + ", " + std::to_string(n * 10) + ")");
    if (n != 5) run("INSERT INTO doc_states (doc_id, crdt_state) VALUES (" + id + ", x'0102')");
    // This is an UPDATE with no INSERT before it, so it relies on the statements above to have
    // created the doc_texts row; an UPDATE that matches nothing raises no error.
    run("UPDATE doc_texts SET body_text = 'body of page " + std::to_string(n) + " common', body_text_v = 1, " +
        "body_text_seq = 3 WHERE doc_id = " + id);
    if (n % 3 == 0) run("UPDATE documents SET fold_title = 'folded " + std::to_string(n) + "' WHERE id = " + id);
    run("INSERT INTO versions (id, document_id, is_baseline, kind, size_bytes, created_at) VALUES ('v" +
        std::to_string(n) + "', " + id + ", 1, 'auto', 0, 1)");
    run("INSERT INTO doc_updates (seq, doc_id, origin, source, update_bytes, at) VALUES (" + std::to_string(n) + ", " +
        id + ", 'local', 'editor', x'01', 1)");
    run("INSERT INTO doc_log (doc_id, epoch, folded_seq) VALUES (" + id + ", 1, 0)");
    run("INSERT INTO cloud_outbox (id, doc_id, update_bytes, version) VALUES (" + std::to_string(n) + ", " + id +
        ", x'01', 1)");
  }
  // Page 3 owes "restore", so a fresh purge would queue it with trash_first 0. This row has 1 and
  // the time 7, and both must survive the purge.
  run("INSERT INTO purge_outbox (id, workspace_id, account, queued_at, trash_first) VALUES ('" + pid(3) +
      "', 'ws-a', 'acct', 7, 1)");
}

// The deletion as it was written before it went by set, a page at a time: the reference.
void delete_one_by_one(store::Db& db, const std::vector<std::string>& ids, const std::optional<std::string>& account) {
  ASSERT_TRUE(db.exec("BEGIN").ok());
  for (const auto& id : ids) {
    // The debt has to be read before the deletes below. For a NULL trash_owed the comparison
    // yields NULL rather than 0, hence the is_null check further down.
    auto first = db.prepare("SELECT trash_owed = 'trash' FROM documents WHERE id = ?1");
    first->bind(1, id);
    auto row = first->step();
    bool found = row.ok() && *row;
    bool trash_first = found && !first->is_null(0) && first->int64(0) != 0;
    // Versions go before the page they refer to.
    for (const char* sql : {"DELETE FROM versions WHERE document_id = ?1", "DELETE FROM documents WHERE id = ?1"}) {
      auto st = db.prepare(sql);
      ASSERT_TRUE(st->bind(1, id).run().ok()) << db.error_text();
    }
    if (!account) continue;
    // The workspace 'ws-a' and the time 1000 must equal what the comparing test passes to
    // delete_docs. DO NOTHING keeps the first row: a repeated page 1 is no longer found the second
    // time and would otherwise lose its trash_first.
    auto st = db.prepare("INSERT INTO purge_outbox (id, workspace_id, account, queued_at, trash_first) "
                         "VALUES (?1, 'ws-a', ?2, 1000, ?3) ON CONFLICT(id) DO NOTHING");
    ASSERT_TRUE(st->bind(1, id).bind(2, *account).bind(3, trash_first ? 1 : 0).run().ok());
  }
  ASSERT_TRUE(db.exec("COMMIT").ok());
}

TEST_F(Trash, ManyPagesPurgedTogetherLeaveWhatOneAtATimeLeaves) {
  struct Case {
    const char* name;
    std::vector<int> pages;
    std::optional<std::string> account;
  };
  // Between them the lists cover an already queued page (3), a repeated id (1), an id that fill
  // never inserts (9), a page without content (5) and an empty list.
  const std::vector<Case> cases = {
      {"trashed and live pages, queued", {1, 2, 3, 4}, "acct"},
      {"a repeated, an unknown and a content-less page", {6, 1, 9, 1, 5}, "acct"},
      {"not queued without an account", {2, 3, 6}, std::nullopt},
      {"nothing", {}, "acct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (int n : c.pages) ids.push_back(pid(n));
    std::string other_dir;
    // The reference gets a store in a directory of its own, since the fixture's db_ holds the
    // result under test at the same time.
    auto other = store::open_test_store(&other_dir);
    ASSERT_TRUE(other.ok()) << other.error_text();
    fill(*other);
    delete_one_by_one(*other, ids, c.account);

    // The fixture is set up once per test, not once per case, so it is rebuilt by hand; otherwise
    // the second case would start from what the first one purged.
    TearDown();
    SetUp();
    fill(db_);
    ASSERT_TRUE(delete_docs(db_, ids, "ws-a", c.account, 1000).ok());
    auto together = store_text(db_), one_by_one = store_text(*other);
    // Indexing gives an empty text for a table that the other dump lacks, so a missing table shows
    // up as a difference.
    for (const auto& [table, text] : one_by_one) EXPECT_EQ(together[table], text) << table;
    // Equality alone would also hold if both ways damaged the search index alike, so its state is
    // checked by itself.
    EXPECT_EQ(together["search index check"], "sound");
    other->close();
    // With an error code remove_all does not throw, so a failed clean-up cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(other_dir, ec);
  }
}

TEST_F(Trash, OutboxAttemptsAndSettle) {
  // The pages were never added, and the loop number doubles as queued_at, which puts page 1 ahead
  // of page 2 in the list.
  for (int n : {1, 2}) ASSERT_TRUE(purge_local(db_, pid(n), "ws-a", "acct", n).ok());
  // Page 1 is named twice and counts two attempts, while page 9 has no outbox row and is passed
  // over without an error.
  ASSERT_TRUE(outbox_attempt(db_, std::vector<std::string>{pid(1), pid(9), pid(1)}, "503").ok());
  EXPECT_EQ(scalar("SELECT attempts FROM purge_outbox WHERE id = '" + pid(1) + "'"), 2);
  EXPECT_EQ(text("SELECT last_error FROM purge_outbox WHERE id = '" + pid(1) + "'"), "503");
  EXPECT_EQ((*pending(db_))[0].attempts, 2);
  ASSERT_TRUE(outbox_settle(db_, std::vector<std::string>{pid(1), pid(9)}).ok());
  auto left = pending(db_);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, pid(2));
  EXPECT_FALSE(outbox_settle(db_, std::vector<std::string>{pid(2), "bad"}).ok());  // refused whole
  EXPECT_EQ(pending(db_)->size(), 1u);
}

TEST_F(Trash, CloudLists) {
  // Page 1 has a sync time, page 2 has no content, and page 3 gets only cloud_meta_at further
  // down. All three count as known to the cloud.
  add({.id = pid(1), .cloud_synced_at = 100});
  add({.id = pid(2), .content = false});
  add({.id = pid(3)});
  add({.id = pid(4), .deleted_at = 1, .updated_at = 200, .cloud_synced_at = 100});
  add({.id = pid(5), .deleted_at = 1, .updated_at = 100, .cloud_synced_at = 100});
  exec("UPDATE documents SET cloud_meta_at = 1 WHERE id = '" + pid(3) + "'");
  EXPECT_EQ(*known_to_cloud(db_, "ws-a"), (std::vector<std::string>{pid(1), pid(2), pid(3), pid(4), pid(5)}));
  // Both pages 4 and 5 are trashed and synced at 100. Page 4 changed at 200, after its sync; page
  // 5 changed at exactly 100, and an equal time counts as synced.
  EXPECT_EQ(*trashed_unsynced(db_, "ws-a"), std::vector<std::string>{pid(4)});
}

}  // namespace
}  // namespace nuvel::purge
