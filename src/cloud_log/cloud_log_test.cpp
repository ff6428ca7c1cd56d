/*
 * Drives the update log's append and checks what it leaves in the cloud bookkeeping. A local row
 * either joins the outbox or makes the page's log unsure, as the request's x-nuvel-outbox header
 * decides; remote rows do neither. The last test makes the outbox insert fail and expects the
 * whole append to be undone with it.
 */
#include "cloud_log/cloud_log.hpp"

#include <gtest/gtest.h>

#include "update_log/test_fixture.hpp"

namespace nuvel::cloud_log {
namespace {

using update_log::Bytes;
using update_log::ORIGIN_LOCAL;
using update_log::ORIGIN_REMOTE;
using update_log::Row;
using update_log::testing::bytes;

class CloudOutbox : public update_log::testing::LogStore {
 protected:
  // Reads in id order, which is the order of the log, since the outbox id is the row's `seq`.
  // `versions` is filled only when asked for.
  std::vector<Bytes> outbox_rows(std::vector<std::int64_t>* versions = nullptr) {
    auto db = ydoc_->db.lock_ignoring_poison();
    auto q = db->prepare("SELECT update_bytes, version FROM cloud_outbox ORDER BY id");
    std::vector<Bytes> out;
    while (*q->step()) {
      out.push_back(q->blob(0));
      if (versions) versions->push_back(q->int64(1));
    }
    return out;
  }
};

const Bytes A = bytes({0xA}), B = bytes({0xB, 0xB}), C = bytes({0xC});

// B came from remote and is left out. A and C carry the same version, because it belongs to the
// batch and not to the row.
TEST_F(CloudOutbox, LocalRowsJoinTheOutboxWithTheNewVersion) {
  add_page("P", bytes({1}), 0);
  auto r = append_ok("P", {Row{A}, Row{B, ORIGIN_REMOTE}, Row{C}}, {{"x-nuvel-outbox", "1"}});
  std::vector<std::int64_t> versions;
  EXPECT_EQ(outbox_rows(&versions), (std::vector<Bytes>{A, C}));
  EXPECT_EQ(versions, (std::vector<std::int64_t>{r.updated_at, r.updated_at}));
  EXPECT_EQ(scalar("SELECT cloud_log_epoch FROM documents WHERE id = 'P'"), 0);
  EXPECT_EQ(scalar("SELECT cloud_log_ok FROM documents WHERE id = 'P'"), 0);  // queuing never makes a page ok
}

// Only the exact text "1" opens the gate; "true", "01" and "1 " count as closed, like no header.
// Five batches of three rows raise the epoch to 5, not 15.
TEST_F(CloudOutbox, ClosedGateMarksUnsureOncePerBatch) {
  add_page("P", bytes({1}), 0);
  sql("UPDATE documents SET cloud_log_ok = 1 WHERE id = 'P'");
  int batches = 0;
  // The list type is spelled out because nullptr among string literals leaves nothing to deduce.
  for (const char* flag : std::initializer_list<const char*>{"0", "true", "01", "1 ", nullptr}) {
    if (flag) append_ok("P", {Row{A}, Row{B}, Row{C}}, {{"x-nuvel-outbox", flag}});
    else append_ok("P", {Row{A}, Row{B}, Row{C}});
    ++batches;
    EXPECT_EQ(scalar("SELECT cloud_log_epoch FROM documents WHERE id = 'P'"), batches) << (flag ? flag : "absent");
  }
  EXPECT_EQ(scalar("SELECT cloud_log_ok FROM documents WHERE id = 'P'"), 0);
  EXPECT_TRUE(outbox_rows().empty());
}

// With no local row in the batch `on_local_rows` returns at once, so the flag makes no difference.
TEST_F(CloudOutbox, RemoteRowsNeverReachTheOutbox) {
  add_page("P", bytes({1}), 0);
  for (const char* flag : {"0", "1"}) append_ok("P", {Row{A, ORIGIN_REMOTE}}, {{"x-nuvel-outbox", flag}});
  EXPECT_TRUE(outbox_rows().empty());
  EXPECT_EQ(scalar("SELECT cloud_log_epoch FROM documents WHERE id = 'P'"), 0);
}

TEST_F(CloudOutbox, AFailedOutboxInsertFailsTheAppend) {
  add_page("P", bytes({1}), 0);
  // The trigger lets the log insert through and stops only the outbox one, so the empty log below
  // shows a rollback.
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON cloud_outbox BEGIN SELECT RAISE(ABORT, 'no room'); END");
  auto a = append("P", {Row{A}}, {{"x-nuvel-outbox", "1"}});
  EXPECT_EQ(a.answer.text, "[unavailable] saving a document: no room");
  EXPECT_EQ(scalar("SELECT count(*) FROM doc_updates"), 0);
  EXPECT_EQ(scalar("SELECT updated_at FROM documents WHERE id = 'P'"), 0);
}

}  // namespace
}  // namespace nuvel::cloud_log
