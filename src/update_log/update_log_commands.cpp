// The update log's commands. Body and header checks run before the store lock is taken, so a
// malformed request never touches the store.
#include "commands/table.hpp"
#include "core/log.hpp"
#include "store/states.hpp"
#include "update_log/log_records.hpp"
#include "update_log/update_log.hpp"

namespace nuvel::update_log {
namespace {

using commands::Answer;
using commands::Invocation;

Answer json_bool(bool v) { return Answer::json(commands::Json(v)); }

// The ordered JSON type keeps keys in the order they were inserted, so the answer lists them as
// the value was built. The replace handler turns invalid UTF-8 in a string into U+FFFD, where the
// default handler would make dump throw.
Answer ordered_answer(const nlohmann::ordered_json& value) {
  return Answer(Answer::Kind::Json, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {});
}

}  // namespace

// A well-formed append answers raw bytes even when nothing was stored: the outcome inside the
// reply tells a missing page from one without content. Error answers are kept for malformed
// requests and for failures of the lock or the store.
NUVEL_COMMAND(update_log_append) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(Bytes body, in.body());
  auto doc = in.text_header("x-nuvel-doc");
  if (!doc) return Answer::fail("update_log_append needs x-nuvel-doc");
  AppendRequest request;
  request.doc_id = std::move(*doc);
  // An empty value or one with a disallowed character reads as absent, so it falls back to
  // "editor" instead of failing the append.
  request.source = in.text_header("x-nuvel-source").value_or("editor");
  NUVEL_TRY(request.rows, decode_rows(body));  // the rows point into `body`, which outlives them
  NUVEL_TRY(auto db, ydoc->db.lock());
  request.first = in.bool_header("x-nuvel-first");
  request.snapshot = in.bool_header("x-nuvel-snapshot");
  request.outbox = in.bool_header("x-nuvel-outbox");
  NUVEL_TRY(Bytes reply, append_with(*db, request));
  return Answer::raw(std::move(reply));
}

// Epoch, base and up-to tie the client's merged snapshot to the log state it was made from. With
// rows 11 and 12 read on base 10, the client sends base 10 and up-to 12; once that fold is in, the
// base is 12 and the same request answers false.
NUVEL_COMMAND(update_log_fold) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(Bytes body, in.body());
  auto doc = in.text_header("x-nuvel-doc");
  if (!doc) return Answer::fail("update_log_fold needs x-nuvel-doc");
  std::int64_t numbers[3];
  const char* names[3] = {"x-nuvel-epoch", "x-nuvel-base", "x-nuvel-up-to"};
  // The slots follow the parameter order of fold: epoch, base, up-to. The first one that is absent
  // or not a plain integer is named in the error.
  for (int i = 0; i < 3; ++i) {
    auto v = in.int_header(names[i]);
    if (!v) return Answer::fail(std::string("update_log_fold needs ") + names[i]);
    numbers[i] = *v;
  }
  NUVEL_TRY(FoldBody parts, decode_fold_body(body));
  std::optional<FoldSearch> search;
  if (parts.search) {
    // The versions are read only when the body carries search text.
    auto text_v = in.int_header("x-nuvel-text-v");
    if (!text_v) return Answer::fail("update_log_fold needs x-nuvel-text-v");
    auto fold_v = in.int_header("x-nuvel-fold-v");
    if (!fold_v) return Answer::fail("update_log_fold needs x-nuvel-fold-v");
    search = FoldSearch{std::move(parts.search->text), *text_v, std::move(parts.search->fold), *fold_v};
  }
  // A fold changes how the page is stored, never what it holds: a page being opened reads first.
  NUVEL_TRY(auto db, ydoc->lock_after_reads());
  NUVEL_TRY(bool folded, fold(*db, *doc, numbers[0], numbers[1], numbers[2], parts.snapshot, search));
  return json_bool(folded);
}

NUVEL_COMMAND(ydoc_read) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  auto doc = in.text_header("x-nuvel-doc");
  if (!doc) return Answer::fail("ydoc_read needs x-nuvel-doc");
  // The read counts itself as waiting before it asks for the lock, which lets a fold in
  // lock_after_reads give way to it. Registered after the lock, it would not be seen waiting.
  store::ReadTurns::Waiting waiting(ydoc->reads);
  NUVEL_TRY(auto db, ydoc->db.lock());
  waiting.holding();
  NUVEL_TRY(Bytes record, read_with(*db, *doc, in.bool_header("x-nuvel-hold")));
  return Answer::raw(std::move(record));
}

// True means one hold was added and calls for one doc_release, because holds are counted. False,
// for a missing page or one without content, leaves nothing to release.
NUVEL_COMMAND(doc_hold) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto db, ydoc->db.lock());
  NUVEL_TRY(bool held, hold(*db, id));
  return json_bool(held);
}

NUVEL_COMMAND(doc_release) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  // The store lock orders releases against reads that take holds and against eviction.
  NUVEL_TRY(auto db, ydoc->db.lock());
  release_hold(id);
  return Answer::null();
}

NUVEL_COMMAND(update_log_stats) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto db, ydoc->db.lock());
  NUVEL_TRY(auto value, stats(*db));
  return ordered_answer(value);
}

NUVEL_COMMAND(update_log_record_repair) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc_id, in.arg<std::string>("docId"));
  NUVEL_TRY(auto moment, in.arg<std::string>("moment"));
  NUVEL_TRY(auto bytes, in.arg<std::int64_t>("bytes"));
  // Printed before the lock, so the line appears even when the insert then fails.
  log::line(repair_line(doc_id, moment, bytes));
  NUVEL_TRY(auto db, ydoc->db.lock());
  NUVEL_CHECK(record_repair(*db, doc_id, moment, bytes));
  return Answer::null();
}

NUVEL_COMMAND(update_log_record_failure) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc_id, in.arg<std::string>("docId"));
  NUVEL_TRY(auto what, in.arg<std::string>("what"));
  NUVEL_TRY(auto reason, in.arg<std::string>("reason"));
  // Logged before the lock, as with a repair, so the reason is on record even when the store is
  // poisoned or the insert fails.
  log::line(failure_line(doc_id, what, reason));
  NUVEL_TRY(auto db, ydoc->db.lock());
  NUVEL_CHECK(record_failure(*db, doc_id, what, reason));
  return Answer::null();
}

NUVEL_COMMAND(update_log_record_check) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc_id, in.arg<std::string>("docId"));
  NUVEL_TRY(auto moment, in.arg<std::string>("moment"));
  NUVEL_TRY(auto verdict, in.arg<std::string>("verdict"));
  NUVEL_TRY(auto detail, in.arg<std::string>("detail"));
  NUVEL_TRY(auto db, ydoc->db.lock());
  NUVEL_CHECK(record_check(*db, doc_id, moment, verdict, detail));
  return Answer::null();
}

NUVEL_COMMAND(update_log_docs_with_rows) {
  NUVEL_TRY(auto ydoc, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto db, ydoc->db.lock());
  NUVEL_TRY(auto ids, docs_with_rows(*db));
  return Answer::json(commands::Json(ids));
}

}  // namespace nuvel::update_log
