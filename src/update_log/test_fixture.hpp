/*
 * Decodes the binary replies and drives appends and reads through the command host. A Reader moves
 * one cursor over the bytes; read_record takes a page from it, and decode_reply and decode_read
 * then expect nothing left over. LogStore's SQL helpers lock the store only for their own
 * duration, while append and read go through the commands.
 */
#pragma once
// A keyed store with the whole schema behind a test command host, plus a reader of the reply
// formats written independently of the encoder, for the update log's tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/store_fixture.hpp"
#include "update_log/wire.hpp"

namespace nuvel::update_log::testing {

// Borrows the bytes, which must outlive it. The cursor advances by the full size even past the
// end, so a short reply fails an expectation without reading out of range.
struct Reader {
  const Bytes& b;
  std::size_t at = 0;
  std::uint64_t uint(int n) {
    EXPECT_LE(at + n, b.size());
    std::uint64_t v = 0;
    // Lowest byte first: 01 02 gives 1 + 2 * 256 = 513. Bytes past the end count as 0.
    for (int i = 0; i < n && at + i < b.size(); ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
    at += n;
    return v;
  }
  std::int64_t i64() { return std::int64_t(uint(8)); }
  Bytes take(std::size_t n) {
    EXPECT_LE(at + n, b.size());
    // Both ends are clamped to the buffer, so an oversized length yields a shorter result.
    Bytes out(b.begin() + std::min(at, b.size()), b.begin() + std::min(at + n, b.size()));
    at += n;
    return out;
  }
  // Also false after an overrun, when the cursor is beyond the size.
  bool done() const { return at == b.size(); }
};

// A status of -1 means nothing was decoded. An absent snapshot is distinct from an empty one.
struct DecodedRead {
  int status = -1;
  std::int64_t updated_at = 0, created_at = 0, epoch = 0, folded_seq = 0;
  nlohmann::json meta;
  std::optional<Bytes> snapshot;
  std::vector<LogRow> rows;
};

// The order of the calls is the wire format, since each one starts where the last stopped.
inline DecodedRead read_record(Reader& r) {
  DecodedRead d;
  d.status = int(r.uint(1));
  d.updated_at = r.i64();
  d.created_at = r.i64();
  // The inner call runs first and moves past the length, so take starts at the data.
  auto m = r.take(r.uint(4));
  d.meta = nlohmann::json::parse(std::string(m.begin(), m.end()));
  d.epoch = r.i64();
  d.folded_seq = r.i64();
  auto s = std::uint32_t(r.uint(4));
  // The marker stands in place of a length and no bytes follow it; a length of 0 gives a snapshot
  // that is present but empty.
  if (s != MISSING_BLOB) d.snapshot = r.take(s);
  auto n = r.uint(4);
  for (std::uint64_t i = 0; i < n; ++i) {
    LogRow row;
    row.seq = r.i64();
    row.origin = std::uint8_t(r.uint(1));
    row.bytes = r.take(r.uint(4));
    d.rows.push_back(std::move(row));
  }
  return d;
}

struct DecodedReply {
  int outcome = -1;
  std::uint32_t rows = 0;
  std::uint64_t row_bytes = 0, snapshot_bytes = 0;
  std::int64_t updated_at = 0;
  std::optional<DecodedRead> read;
};

inline DecodedReply decode_reply(const Bytes& b) {
  Reader r{b};
  DecodedReply d;
  d.outcome = int(r.uint(1));
  d.rows = std::uint32_t(r.uint(4));
  d.row_bytes = r.uint(8);
  d.snapshot_bytes = r.uint(8);
  d.updated_at = r.i64();
  // The head is 1 + 4 + 8 + 8 + 8 = 29 bytes. Anything after it is a page record, which an append
  // adds only when a snapshot was asked for.
  if (!r.done()) d.read = read_record(r);
  EXPECT_TRUE(r.done());
  return d;
}

inline DecodedRead decode_read(const Bytes& b) {
  Reader r{b};
  auto d = read_record(r);
  EXPECT_TRUE(r.done());
  return d;
}

class LogStore : public commands::testing::StoreCommandTest {
 protected:
  // Gives the first column of the first row. A failure is recorded and answered with -1, because
  // the fatal ASSERT macros cannot be used in a function that returns a value.
  std::int64_t scalar(const std::string& text) {
    auto db = ydoc_->db.lock_ignoring_poison();
    auto q = db->prepare(text);
    EXPECT_TRUE(q) << text << ": " << q.error_text();
    if (!q) return -1;
    auto row = q->step();
    EXPECT_TRUE(row && *row) << text;
    return row && *row ? q->int64(0) : -1;
  }
  // A missing row and a NULL state both come back as nullopt.
  std::optional<Bytes> content(const std::string& id) {
    auto db = ydoc_->db.lock_ignoring_poison();
    auto q = db->prepare("SELECT crdt_state FROM doc_states WHERE doc_id = ?1");
    q->bind(1, id);
    auto row = q->step();
    if (!row || !*row || q->is_null(0)) return std::nullopt;
    return q->blob(0);
  }
  // Without a state no doc_states row is written, so the page exists but has no content. A failed
  // ASSERT ends only this helper, not the calling test.
  void add_page(const std::string& id, std::optional<Bytes> state, std::int64_t updated_at = 0,
                const char* title = "Page") {
    auto db = ydoc_->db.lock_ignoring_poison();
    auto q = db->prepare(
        "INSERT INTO documents (id, title, updated_at, created_at, doc_order) "
        "VALUES (?1, ?2, ?3, 1000, 2.5)");
    ASSERT_TRUE(q) << q.error_text();
    q->bind(1, id).bind(3, updated_at);
    // A null title is stored as NULL, which read_doc answers as "Untitled".
    if (title) q->bind(2, title);
    else
      q->bind_null(2);
    auto st = q->run();
    ASSERT_TRUE(st) << st.error_text();
    if (state) {
      auto s = db->prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, ?2)");
      ASSERT_TRUE(s) << s.error_text();
      auto run = s->bind(1, id).bind_blob(2, *state).run();
      ASSERT_TRUE(run) << run.error_text();
    }
  }

  commands::Headers headers(std::initializer_list<std::pair<const char*, const char*>> list) {
    commands::Headers h;
    for (auto& [k, v] : list) h.add(k, v);
    return h;
  }
  // Returns the raw answer, so a test can also examine a refusal.
  commands::TestAnswer append(const std::string& id, const std::vector<Row>& rows,
                              std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    auto h = headers(extra);
    h.add("x-nuvel-doc", id);
    return commands::call_raw(app_, "update_log_append", encode_rows(rows), h);
  }
  DecodedReply append_ok(const std::string& id, const std::vector<Row>& rows,
                         std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    auto a = append(id, rows, extra);
    EXPECT_FALSE(a.answer.is_error()) << a.answer.text;
    return decode_reply(a.answer.bytes);
  }
  // With hold set, a page that has content gains a hold that outlasts this call.
  DecodedRead read(const std::string& id, bool hold = false) {
    auto a = commands::call_raw(app_, "ydoc_read", {}, headers({{"x-nuvel-doc", id.c_str()}, {"x-nuvel-hold", hold ? "1" : "0"}}));
    EXPECT_FALSE(a.answer.is_error()) << a.answer.text;
    return decode_read(a.answer.bytes);
  }
};

// Each value is narrowed to one byte, so 256 would become 0.
inline Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(std::uint8_t(v));
  return b;
}

}  // namespace nuvel::update_log::testing
