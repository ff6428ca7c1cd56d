// The cloud-log commands: decode, lock the store for the whole command, call the store function,
// answer.
#include <optional>
#include <string>

#include "cloud_log/cloud_log.hpp"
#include "commands/table.hpp"
#include "pages/ids.hpp"
#include "store/states.hpp"

namespace nuvel::cloud_log {
namespace {

using commands::Answer;
using std::optional;
using std::string;

// The commands here keep one order: store, arguments, lock, work. A missing store is reported
// before a bad argument, and a bad argument is refused without waiting for the lock. `lock` lives
// until the function returns, so the answer is built under it.
NUVEL_COMMAND(cloud_cursors) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace, in.arg<string>("workspace"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto rows, cursors(*lock, workspace));
  return Answer::ordered(rows);
}

NUVEL_COMMAND(cloud_cursor_set) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto seq, in.arg<std::int64_t>("seq"));
  NUVEL_TRY(bool reset, in.arg<bool>("reset"));
  // Absent is not the same as 0: without `from` the cursor can only rise, while 0 asks for a
  // compare and set. `reset` goes before both.
  NUVEL_TRY(auto from, in.arg<optional<std::int64_t>>("from"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool changed, cursor_set(*lock, doc, seq, reset, from));
  return Answer::json(changed);
}

NUVEL_COMMAND(cloud_cursor_get) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto cursor, cursor_get(*lock, doc));
  // Null means there is no cursor record at all; a record whose `seq` is empty still answers as an
  // object.
  if (!cursor) return Answer::null();
  return Answer::ordered(*cursor);
}

NUVEL_COMMAND(cloud_row_landed) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The clock is read after the lock is held, so time spent waiting for it does not make the
  // recorded time too early.
  NUVEL_TRY(bool recorded, row_landed(*lock, doc, pages::now_ms()));
  return Answer::json(recorded);
}

// Marks by request what `on_local_rows` does by itself for a batch that skips the outbox.
NUVEL_COMMAND(cloud_mark_unsure) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool changed, mark_unsure(*lock, doc));
  return Answer::json(changed);
}

// The test for "clean" and the mark share one hold of the lock, so no edit can be queued between
// them.
NUVEL_COMMAND(cloud_mark_synced_if_clean) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool changed, mark_synced_if_clean(*lock, doc));
  return Answer::json(changed);
}

NUVEL_COMMAND(cloud_outbox_stats) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto stats, outbox_stats(*lock));
  return Answer::ordered(stats);
}

NUVEL_COMMAND(cloud_outbox_pending) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto ids, outbox_pending(*lock));
  return Answer::ordered(ids);
}

// `epoch` is the value an earlier take reported. If it was 4 and a batch outside the outbox has
// since raised it to 5, the rows up to `upTo` are still deleted, but the log stays unsure.
NUVEL_COMMAND(cloud_outbox_settle) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto up_to, in.arg<std::int64_t>("upTo"));
  NUVEL_TRY(auto epoch, in.arg<optional<std::int64_t>>("epoch"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool ok, outbox_settle(*lock, doc, up_to, epoch));
  return Answer::json(ok);
}

NUVEL_COMMAND(cloud_outbox_take) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto limit, in.arg<optional<std::int64_t>>("limit"));
  NUVEL_TRY(auto lock, db->db.lock());
  // The limit is bounded here, before the store is asked: absent becomes 2000, 0 becomes 1 and
  // 50000 becomes 20000.
  NUVEL_TRY(auto taken, outbox_take(*lock, doc, take_limit(limit)));
  // Raw bytes, not JSON, so an unknown page is told inside the envelope and not by a null answer.
  return Answer::raw(encode_envelope(taken));
}

}  // namespace
}  // namespace nuvel::cloud_log
