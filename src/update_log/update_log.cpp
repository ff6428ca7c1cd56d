#include "update_log/update_log.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include "cloud_log/cloud_log.hpp"
#include "store/schema.hpp"
#include "store/store_errors.hpp"
#include "update_log/store_glue.hpp"

namespace nuvel::update_log {

using store::Db;

namespace {

constexpr const char* SAVING = "saving a document";
constexpr const char* FOLDING = "folding a document";
// A page's snapshot size (null without content), version and log figures, or no row without the page.
constexpr const char* PAGE_FIGURES =
    "SELECT length(s.crdt_state), d.updated_at, d.log_rows, d.log_bytes FROM documents d "
    "LEFT JOIN doc_states s ON s.doc_id = d.id WHERE d.id = ?1";

// BEGIN DEFERRED ... COMMIT, rolled back on every other way out. Unlike the store's own
// transaction, a failed commit is left for the caller to explain before the rollback runs, so the
// save-error text can still see the engine's result code.
class LogTransaction {
 public:
  static Result<LogTransaction> begin(Db& db) {
    NUVEL_CHECK(db.exec("BEGIN DEFERRED"));
    return LogTransaction(&db);
  }
  LogTransaction(LogTransaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  LogTransaction(const LogTransaction&) = delete;
  ~LogTransaction() {
    // A failing rollback is ignored: there is nothing more to undo.
    if (db_ && !sqlite3_get_autocommit(db_->raw())) (void)db_->exec("ROLLBACK");
  }
  // Commits, or answers the save-error text for `stage` (and rolls back on destruction).
  Status commit(const char* stage) {
    auto st = db_->exec("COMMIT");
    if (!st) return store::save_error(*db_, stage, st.error_text());
    db_ = nullptr;
    return {};
  }
  // Commits a read-only transaction; a failure answers the database's own text.
  Status commit_plain() {
    NUVEL_CHECK(db_->exec("COMMIT"));
    db_ = nullptr;
    return {};
  }

 private:
  explicit LogTransaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

// Runs a write statement; a failure becomes the save-error text for `stage`.
Status run_write(Db& db, const char* stage, Result<store::Statement> prepared,
                 const std::function<void(store::Statement&)>& bind) {
  if (!prepared) return store::save_error(db, stage, prepared.error_text());
  bind(*prepared);
  auto st = prepared->run();
  if (!st) return store::save_error(db, stage, st.error_text());
  return {};
}

// Log numbers are reserved from `doc_updates_seq` a block at a time, so that most appends leave
// the counter's page alone. A connection keeps what is left of its block in memory and uses it
// only while the counter still ends exactly at the block (nobody reserved since); it drops the
// block whenever an append does not commit. Numbers of a block never used are skipped, so no
// number is given twice and every number given is higher than all given before it. A block is
// large enough that the appends which also write the counter stay well under one in a hundred,
// out of the keystrokes' 99th percentile.
constexpr std::int64_t SEQ_BLOCK = 1024;

struct SeqBlock {
  std::string file;  // the connection's database file: a new connection may reuse the address
  std::int64_t next = 0, limit = 0;
};

struct SeqBlocks {
  std::mutex mutex;
  std::map<sqlite3*, SeqBlock> by_connection;  // guarded by mutex
};

SeqBlocks& seq_blocks() {
  static SeqBlocks blocks;
  return blocks;
}

std::string file_of(Db& db) {
  const char* file = sqlite3_db_filename(db.raw(), "main");
  return file ? file : "";
}

// Takes the connection's block out; it goes back only when the append commits.
std::optional<SeqBlock> take_block(Db& db) {
  auto& blocks = seq_blocks();
  std::lock_guard lock(blocks.mutex);
  auto at = blocks.by_connection.find(db.raw());
  if (at == blocks.by_connection.end()) return std::nullopt;
  SeqBlock block = std::move(at->second);
  blocks.by_connection.erase(at);
  if (block.file != file_of(db)) return std::nullopt;
  return block;
}

void keep_block(Db& db, SeqBlock block) {
  // A store without a file (in memory) has no name to tell it from the next one at this address.
  if (block.file.empty()) return;
  auto& blocks = seq_blocks();
  std::lock_guard lock(blocks.mutex);
  // Closed connections leave their entries behind; forgetting a block only skips its numbers.
  if (blocks.by_connection.size() >= 64) blocks.by_connection.clear();
  blocks.by_connection[db.raw()] = std::move(block);
}

// The first of `n` new log numbers, from `block` when it still holds them, otherwise from a new
// block reserved in this transaction. A failed write answers the save-error text.
Result<std::int64_t> take_numbers(Db& db, std::optional<SeqBlock>& block, std::int64_t n) {
  std::int64_t counter = 0;
  {
    NUVEL_TRY(auto q, db.prepare("SELECT seq FROM doc_updates_seq WHERE id = 1"));
    NUVEL_TRY(bool row, q.step());
    if (!row) return store::save_error(db, SAVING, "the update log's counter is missing");
    counter = q.int64(0);
  }
  if (block && block->limit == counter && block->next + n - 1 <= counter) {
    std::int64_t first = block->next;
    block->next += n;
    return first;
  }
  const std::int64_t limit = counter + std::max(n, SEQ_BLOCK);
  auto reserve = db.prepare("UPDATE doc_updates_seq SET seq = ?1 WHERE id = 1");
  if (!reserve) return store::save_error(db, SAVING, reserve.error_text());
  auto st = reserve->bind(1, limit).run();
  if (!st) return store::save_error(db, SAVING, st.error_text());
  block = SeqBlock{file_of(db), counter + 1 + n, limit};
  return counter + 1;
}

// The launch pass runs as the last step of every schema procedure.
[[maybe_unused]] const bool LAUNCH_PASS_INSTALLED = (store::set_launch_pass(&on_launch), true);

}  // namespace

std::int64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

std::int64_t now_us() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us < 0 ? 0 : us;
}

Result<Bytes> append_with(Db& db, const AppendRequest& request) {
  const std::string& id = request.doc_id;
  std::optional<SeqBlock> block = take_block(db);
  NUVEL_TRY(auto txn, LogTransaction::begin(db));

  // The snapshot's length() comes from its record's head, never from its overflow pages.
  std::optional<bool> has_content;
  std::int64_t snapshot_bytes = 0, updated_at = 0;
  {
    NUVEL_TRY(auto q, db.prepare(PAGE_FIGURES));
    q.bind(1, id);
    NUVEL_TRY(bool found, q.step());
    if (found) {
      has_content = !q.is_null(0);
      snapshot_bytes = q.is_null(0) ? 0 : q.int64(0);
      updated_at = q.int64(1);
    }
  }

  struct PageFigures {
    std::int64_t updated_at, snapshot_bytes;
  };
  std::optional<PageFigures> raised;
  std::optional<std::pair<std::int64_t, std::int64_t>> log_figures;  // rows, bytes
  std::uint8_t outcome = OUTCOME_APPENDED;
  if (!has_content) {
    outcome = OUTCOME_NO_DOCUMENT;
  } else if (!*has_content && !(request.first && request.rows.size() == 1)) {
    outcome = OUTCOME_NO_CONTENT;
  } else if (!*has_content) {
    // Seed: the one row becomes the snapshot itself; it never enters the log or the outbox.
    const Row& row = request.rows.front();
    NUVEL_CHECK(run_write(db, SAVING, db.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, ?2)"),
                          [&](store::Statement& s) { s.bind(1, id).bind_blob(2, row.bytes); }));
    NUVEL_CHECK(run_write(db, SAVING,
                          db.prepare("UPDATE documents SET updated_at = max(?2, updated_at + 1) WHERE id = ?1"),
                          [&](store::Statement& s) { s.bind(1, id).bind(2, now_ms()); }));
    if (row.origin == ORIGIN_REMOTE) {
      // The cloud holds exactly this content.
      NUVEL_CHECK(run_write(db, SAVING, db.prepare("UPDATE documents SET cloud_log_ok = 1 WHERE id = ?1"),
                            [&](store::Statement& s) { s.bind(1, id); }));
    }
  } else if (!request.rows.empty()) {
    const std::int64_t at = now_ms();
    NUVEL_TRY(std::int64_t first, take_numbers(db, block, std::int64_t(request.rows.size())));
    std::int64_t seq = first - 1;
    auto insert = db.prepare(
        "INSERT INTO doc_updates (seq, doc_id, origin, source, update_bytes, at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return store::save_error(db, SAVING, insert.error_text());
    std::vector<cloud_log::LocalRow> local;
    std::int64_t added_bytes = 0;
    for (const Row& row : request.rows) {
      insert->reset();
      insert->bind(1, ++seq)
          .bind(2, id)
          .bind(3, row.origin == ORIGIN_REMOTE ? "remote" : "local")
          .bind(4, request.source)
          .bind_blob(5, row.bytes)
          .bind(6, at);
      auto st = insert->run();
      if (!st) return store::save_error(db, SAVING, st.error_text());
      added_bytes += std::int64_t(row.bytes.size());
      if (row.origin == ORIGIN_LOCAL) local.push_back({seq, row.bytes});
    }
    // The page's one write of its own row per keystroke: the new version, the log's figures, and
    // for rows kept off the cloud outbox the mark that the cloud's log no longer matches. The
    // version is worked out here from the reading above, taken in this transaction.
    const std::int64_t version = std::max(at, updated_at + 1);
    const bool unsure = !local.empty() && !request.outbox;
    {
      auto page =
          db.prepare(unsure ? "UPDATE documents SET updated_at = ?2, log_rows = log_rows + ?3, "
                              "log_bytes = log_bytes + ?4, cloud_log_ok = 0, "
                              "cloud_log_epoch = cloud_log_epoch + 1 WHERE id = ?1 RETURNING log_rows, log_bytes"
                            : "UPDATE documents SET updated_at = ?2, log_rows = log_rows + ?3, "
                              "log_bytes = log_bytes + ?4 WHERE id = ?1 RETURNING log_rows, log_bytes");
      if (!page) return store::save_error(db, SAVING, page.error_text());
      page->bind(1, id).bind(2, version).bind(3, std::int64_t(request.rows.size())).bind(4, added_bytes);
      auto row = page->step();
      if (!row) return store::save_error(db, SAVING, row.error_text());
      if (*row) log_figures = std::pair{page->int64(0), page->int64(1)};
      auto rest = page->run();
      if (!rest) return store::save_error(db, SAVING, rest.error_text());
    }
    raised = PageFigures{version, snapshot_bytes};
    if (!local.empty() && request.outbox) {
      auto st = cloud_log::on_local_rows(db, id, local, true, version);
      if (!st) return store::save_error(db, SAVING, st.error_text());
    }
  }

  if (outcome == OUTCOME_APPENDED) {
    NUVEL_TRY(auto has_log, db.prepare("SELECT 1 FROM doc_log WHERE doc_id = ?1"));
    has_log.bind(1, id);
    NUVEL_TRY(bool found, has_log.step());
    if (!found) {
      // A new life starts just below the page's oldest unfolded row. A page without rows starts
      // at the counter, raised by one first so that every block reserved before it, this
      // connection's or another's, is given up and every later number is above it.
      NUVEL_TRY(auto oldest, db.prepare("SELECT min(seq) - 1 FROM doc_updates WHERE doc_id = ?1"));
      oldest.bind(1, id);
      NUVEL_TRY(bool row, oldest.step());
      std::optional<std::int64_t> folded;
      if (row && !oldest.is_null(0)) folded = oldest.int64(0);
      if (!folded) {
        block.reset();
        auto raised_counter = db.prepare("UPDATE doc_updates_seq SET seq = seq + 1 WHERE id = 1 RETURNING seq");
        if (!raised_counter) return store::save_error(db, SAVING, raised_counter.error_text());
        auto counted = raised_counter->step();
        if (!counted) return store::save_error(db, SAVING, counted.error_text());
        folded = *counted ? raised_counter->int64(0) : 0;
        auto rest = raised_counter->run();
        if (!rest) return store::save_error(db, SAVING, rest.error_text());
      }
      NUVEL_CHECK(run_write(db, SAVING,
                            db.prepare("INSERT INTO doc_log (doc_id, epoch, folded_seq) VALUES (?1, ?2, ?3)"),
                            [&](store::Statement& s) { s.bind(1, id).bind(2, now_us()).bind(3, *folded); }));
    }
  }

  AppendReply reply;
  reply.outcome = outcome;
  if (raised) {
    reply.snapshot_bytes = raised->snapshot_bytes;
    reply.updated_at = raised->updated_at;
  } else {
    NUVEL_TRY(auto q, db.prepare(PAGE_FIGURES));
    q.bind(1, id);
    NUVEL_TRY(bool found, q.step());
    if (found) {
      reply.snapshot_bytes = q.is_null(0) ? 0 : q.int64(0);
      reply.updated_at = q.int64(1);
      log_figures = std::pair{q.int64(2), q.int64(3)};
    }
  }
  if (log_figures) {
    reply.rows = std::uint32_t(log_figures->first);
    reply.row_bytes = log_figures->second;
  }

  Bytes out;
  out.reserve(APPEND_REPLY_SIZE);
  encode_reply(reply, out);
  if (outcome == OUTCOME_APPENDED && request.snapshot) {
    // Read inside the same transaction so the record sees the rows just appended; a failing
    // read-back rolls the whole append back.
    NUVEL_TRY(auto read, read_doc(db, id));
    encode_read(read, out);
  }
  NUVEL_CHECK(txn.commit(SAVING));
  if (block) keep_block(db, std::move(*block));
  return out;
}

Result<bool> fold(Db& db, std::string_view doc_id, std::int64_t epoch, std::int64_t base, std::int64_t up_to,
                  ByteView snapshot, const std::optional<FoldSearch>& search) {
  if (up_to < base) return error("update_log: a fold must not go backwards");
  NUVEL_TRY(auto txn, LogTransaction::begin(db));

  // Refuses a fold made from a read of an earlier life of the log, and one that raced another
  // fold of the same rows.
  {
    NUVEL_TRY(auto guard, db.prepare("UPDATE doc_log SET folded_seq = ?4, folds = folds + 1 "
                                     "WHERE doc_id = ?1 AND epoch = ?2 AND folded_seq = ?3"));
    NUVEL_CHECK(guard.bind(1, doc_id).bind(2, epoch).bind(3, base).bind(4, up_to).run());
    if (db.changes() != 1) return false;
  }
  // A fold only replaces content that is there.
  NUVEL_CHECK(run_write(db, FOLDING, db.prepare("UPDATE doc_states SET crdt_state = ?2 WHERE doc_id = ?1"),
                        [&](store::Statement& s) { s.bind(1, doc_id).bind_blob(2, snapshot); }));
  if (db.changes() != 1) return false;
  {
    // Rows appended after the client's read have higher seq and stay.
    NUVEL_TRY(auto del, db.prepare("DELETE FROM doc_updates WHERE doc_id = ?1 AND seq <= ?2 "
                                   "RETURNING length(update_bytes)"));
    del.bind(1, doc_id).bind(2, up_to);
    std::int64_t rows = 0, bytes = 0;
    for (;;) {
      NUVEL_TRY(bool row, del.step());
      if (!row) break;
      ++rows;
      bytes += del.int64(0);
    }
    NUVEL_TRY(auto figures, db.prepare("UPDATE documents SET log_rows = log_rows - ?2, log_bytes = log_bytes - ?3 "
                                       "WHERE id = ?1"));
    NUVEL_CHECK(figures.bind(1, doc_id).bind(2, rows).bind(3, bytes).run());
  }
  if (search) {
    NUVEL_CHECK(write_search_text(db, doc_id, search->text, search->text_version, search->fold, search->fold_version));
  }
  NUVEL_CHECK(txn.commit(FOLDING));
  return true;
}

Result<DocRead> read_doc(Db& db, std::string_view doc_id) {
  DocRead read;
  {
    NUVEL_TRY(auto q, db.prepare("SELECT s.crdt_state, d.updated_at, d.created_at, d.parent_id, d.title, d.icon, "
                                 "d.icon_symbol, d.doc_order FROM documents d "
                                 "LEFT JOIN doc_states s ON s.doc_id = d.id WHERE d.id = ?1"));
    q.bind(1, doc_id);
    NUVEL_TRY(bool found, q.step());
    if (!found) return read;  // status 0 with an empty title
    if (!q.is_null(0)) read.snapshot = q.blob(0);
    read.updated_at = q.int64(1);
    read.created_at = q.opt_int64(2);
    read.meta.parent_id = q.opt_text(3);
    read.meta.title = q.is_null(4) ? std::string("Untitled") : q.text(4);
    read.meta.icon = q.opt_text(5);
    read.meta.icon_symbol = q.opt_text(6);
    read.meta.order = q.is_null(7) ? 0.0 : q.real(7);
  }
  {
    NUVEL_TRY(auto q, db.prepare("SELECT epoch, folded_seq FROM doc_log WHERE doc_id = ?1"));
    q.bind(1, doc_id);
    NUVEL_TRY(bool found, q.step());
    if (found) {
      read.epoch = q.int64(0);
      read.folded_seq = q.int64(1);
    }
  }
  if (!read.snapshot) {
    read.status = STATUS_NO_CONTENT;
    return read;
  }
  read.status = STATUS_CONTENT;
  NUVEL_TRY(auto q, db.prepare("SELECT seq, origin, update_bytes FROM doc_updates WHERE doc_id = ?1 ORDER BY seq"));
  q.bind(1, doc_id);
  for (;;) {
    NUVEL_TRY(bool row, q.step());
    if (!row) break;
    read.rows.push_back(LogRow{q.int64(0), q.text(1) == "remote" ? ORIGIN_REMOTE : ORIGIN_LOCAL, q.blob(2)});
  }
  return read;
}

Result<Bytes> read_with(Db& db, std::string_view doc_id, bool take_hold) {
  NUVEL_TRY(auto txn, LogTransaction::begin(db));
  NUVEL_TRY(auto read, read_doc(db, doc_id));
  NUVEL_CHECK(txn.commit_plain());
  // Still under the store lock that covered the read, so eviction cannot slip in between.
  if (take_hold && read.status == STATUS_CONTENT) add_hold(doc_id);
  Bytes out;
  out.reserve(64 + (read.snapshot ? read.snapshot->size() : 0));
  encode_read(read, out);
  return out;
}

Result<bool> hold(Db& db, std::string_view doc_id) {
  NUVEL_TRY(auto q, db.prepare("SELECT 1 FROM doc_states WHERE doc_id = ?1"));
  q.bind(1, doc_id);
  NUVEL_TRY(bool found, q.step());
  if (!found) return false;
  add_hold(doc_id);
  return true;
}

Status on_launch(Db& db) {
  NUVEL_TRY(
      auto q,
      db.prepare("UPDATE documents SET updated_at = max(?1, updated_at + 1) "
                 "WHERE id IN (SELECT DISTINCT doc_id FROM doc_updates) AND id IN (SELECT doc_id FROM doc_states) "
                 "AND cloud_synced_at IS NOT NULL AND cloud_synced_at = updated_at"));
  return q.bind(1, now_ms()).run();
}

}  // namespace nuvel::update_log
