// The outbox envelope: how one page's batch of queued updates travels to the web UI as the raw
// reply of `cloud_outbox_take`. All integers are little-endian.
//
//   offset  size  field
//   0       1     present: 0 when no page row has the id, and then the reply is this one byte
//   1       1     content: 1 when the page holds local content
//   2       1     ok: 1 when the page's cloud log is trusted (the outbox alone brings it up to date)
//   3       1     row: 1 when the cloud has the page's row (landed, synced, cursor or cloud details)
//   4       8     epoch: the page's cloud-log epoch, signed
//   12      8     upTo: the outbox id of the last row in this reply, 0 when there is none, signed
//   20      8     version: the page's current version, signed
//   28      4     count: the number of rows that follow, unsigned
//   32      ...   count times: a u32 length, then that many bytes of one Yjs update, oldest first
//
// A present reply is therefore 32 bytes plus 4 and the update's length per row. The flags, the
// epoch and the rows are read under one store lock, so they belong to the same moment.
#include <algorithm>

#include "cloud_log/cloud_log.hpp"
#include "pages/ids.hpp"

namespace nuvel::cloud_log {

using pages::check_page_id;
using pages::check_workspace_id;
using store::Db;

namespace {

OrderedJson opt_json(const std::optional<std::int64_t>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void put_i64(std::vector<std::uint8_t>& out, std::int64_t v) {
  auto u = std::uint64_t(v);
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

// Runs a single-row update of one page and tells whether it changed a row.
Result<bool> update_one(Db& db, std::string_view doc_id, const char* sql) {
  NUVEL_CHECK(check_page_id(doc_id));
  NUVEL_TRY(auto st, db.prepare(sql));
  NUVEL_CHECK(st.bind(1, doc_id).run());
  return db.changes() == 1;
}

}  // namespace

void to_json(OrderedJson& j, const Cursor& c) {
  j = OrderedJson::object();
  j["content"] = c.content;
  j["seq"] = opt_json(c.seq);
}

void to_json(OrderedJson& j, const PageCursor& c) {
  j = OrderedJson::object();
  j["id"] = c.id;
  j["seq"] = opt_json(c.seq);
}

void to_json(OrderedJson& j, const OutboxStats& s) {
  j = OrderedJson::object();
  j["bytes"] = s.bytes;
  j["rows"] = s.rows;
  j["unsure"] = s.unsure;
}

std::int64_t take_limit(std::optional<std::int64_t> limit) {
  if (!limit) return TAKE_DEFAULT;
  return std::clamp<std::int64_t>(*limit, 1, TAKE_MAX);
}

Result<std::vector<PageCursor>> cursors(Db& db, std::string_view workspace_id) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto st,
            db.prepare("SELECT id, cloud_seq FROM documents "
                       "WHERE workspace_id = ?1 AND id IN (SELECT doc_id FROM doc_states) AND deleted_at IS NULL"));
  st.bind(1, workspace_id);
  std::vector<PageCursor> out;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) return out;
    out.push_back(PageCursor{st.text(0), st.opt_int64(1)});
  }
}

Result<std::optional<Cursor>> cursor_get(Db& db, std::string_view doc_id) {
  NUVEL_CHECK(check_page_id(doc_id));
  NUVEL_TRY(auto st,
            db.prepare("SELECT id IN (SELECT doc_id FROM doc_states), cloud_seq FROM documents WHERE id = ?1"));
  st.bind(1, doc_id);
  NUVEL_TRY(bool row, st.step());
  if (!row) return std::optional<Cursor>{};
  return std::optional<Cursor>(Cursor{st.int64(0) != 0, st.opt_int64(1)});
}

Result<bool> cursor_set(Db& db, std::string_view doc_id, std::int64_t seq, bool reset,
                        std::optional<std::int64_t> from) {
  NUVEL_CHECK(check_page_id(doc_id));
  const char* sql =
      reset  ? "UPDATE documents SET cloud_seq = ?2 WHERE id = ?1 AND id IN (SELECT doc_id FROM doc_states)"
      : from ? "UPDATE documents SET cloud_seq = ?2 WHERE id = ?1 AND id IN (SELECT doc_id FROM doc_states) "
               "AND (cloud_seq = ?3 OR (?3 = 0 AND cloud_seq IS NULL))"
             : "UPDATE documents SET cloud_seq = ?2 WHERE id = ?1 AND id IN (SELECT doc_id FROM doc_states) "
               "AND (cloud_seq IS NULL OR cloud_seq < ?2)";
  NUVEL_TRY(auto st, db.prepare(sql));
  st.bind(1, doc_id).bind(2, seq);
  if (!reset && from) st.bind(3, *from);
  NUVEL_CHECK(st.run());
  return db.changes() == 1;
}

Result<bool> row_landed(Db& db, std::string_view doc_id, std::int64_t now) {
  NUVEL_CHECK(check_page_id(doc_id));
  NUVEL_TRY(auto st, db.prepare("UPDATE documents SET cloud_row_at = ?2 WHERE id = ?1 AND cloud_row_at IS NULL"));
  NUVEL_CHECK(st.bind(1, doc_id).bind(2, now).run());
  return db.changes() == 1;
}

Result<bool> mark_unsure(Db& db, std::string_view doc_id) {
  return update_one(db, doc_id,
                    "UPDATE documents SET cloud_log_ok = 0, cloud_log_epoch = cloud_log_epoch + 1 "
                    "WHERE id = ?1 AND id IN (SELECT doc_id FROM doc_states)");
}

Result<bool> mark_synced_if_clean(Db& db, std::string_view doc_id) {
  return update_one(db, doc_id,
                    "UPDATE documents SET cloud_synced_at = updated_at "
                    "WHERE id = ?1 AND id IN (SELECT doc_id FROM doc_states) AND cloud_log_ok = 1 "
                    "AND NOT EXISTS (SELECT 1 FROM cloud_outbox WHERE doc_id = ?1)");
}

Result<OutboxStats> outbox_stats(Db& db) {
  OutboxStats s;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT count(*), coalesce(sum(length(update_bytes)), 0) FROM cloud_outbox"));
    NUVEL_CHECK(st.step());
    s.rows = st.int64(0);
    s.bytes = st.int64(1);
  }
  NUVEL_TRY(
      auto st,
      db.prepare("SELECT count(*) FROM documents WHERE cloud_log_ok = 0 AND id IN (SELECT doc_id FROM doc_states)"));
  NUVEL_CHECK(st.step());
  s.unsure = st.int64(0);
  return s;
}

Result<std::vector<std::string>> outbox_pending(Db& db) {
  NUVEL_TRY(auto st,
            db.prepare("SELECT DISTINCT doc_id FROM cloud_outbox "
                       "UNION "
                       "SELECT id FROM documents WHERE id IN (SELECT doc_id FROM doc_states) AND (cloud_log_ok = 0 "
                       "OR cloud_synced_at IS NULL OR cloud_synced_at <> updated_at) "
                       "ORDER BY 1"));
  std::vector<std::string> out;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) return out;
    out.push_back(st.text(0));
  }
}

Result<bool> outbox_settle(Db& db, std::string_view doc_id, std::int64_t up_to, std::optional<std::int64_t> epoch) {
  NUVEL_CHECK(check_page_id(doc_id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  {
    NUVEL_TRY(auto st, db.prepare("DELETE FROM cloud_outbox WHERE doc_id = ?1 AND id <= ?2"));
    NUVEL_CHECK(st.bind(1, doc_id).bind(2, up_to).run());
  }
  // A mark-unsure after the take raised the epoch: the rows go all the same, the page stays unsure.
  if (epoch) {
    NUVEL_TRY(auto st, db.prepare("UPDATE documents SET cloud_log_ok = 1 WHERE id = ?1 AND cloud_log_epoch = ?2"));
    NUVEL_CHECK(st.bind(1, doc_id).bind(2, *epoch).run());
  }
  bool ok = false;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT cloud_log_ok = 1 FROM documents WHERE id = ?1"));
    st.bind(1, doc_id);
    NUVEL_TRY(bool row, st.step());
    ok = row && st.int64(0) != 0;
  }
  NUVEL_CHECK(tx.commit());
  return ok;
}

Result<std::optional<Taken>> outbox_take(Db& db, std::string_view doc_id, std::int64_t limit) {
  NUVEL_CHECK(check_page_id(doc_id));
  Taken t;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT id IN (SELECT doc_id FROM doc_states), cloud_log_ok = 1, "
                                  "(cloud_row_at IS NOT NULL OR cloud_synced_at IS NOT NULL OR cloud_seq IS NOT NULL "
                                  "OR cloud_meta_at IS NOT NULL), cloud_log_epoch, updated_at "
                                  "FROM documents WHERE id = ?1"));
    st.bind(1, doc_id);
    NUVEL_TRY(bool row, st.step());
    if (!row) return std::optional<Taken>{};
    t.content = st.int64(0) != 0;
    t.ok = st.int64(1) != 0;
    t.row = st.int64(2) != 0;
    t.epoch = st.int64(3);
    t.version = st.int64(4);
  }
  NUVEL_TRY(auto st, db.prepare("SELECT id, update_bytes FROM cloud_outbox WHERE doc_id = ?1 ORDER BY id LIMIT ?2"));
  st.bind(1, doc_id).bind(2, limit);
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    t.up_to = st.int64(0);
    t.rows.push_back(st.blob(1));
  }
  return std::optional<Taken>(std::move(t));
}

std::vector<std::uint8_t> encode_envelope(const std::optional<Taken>& taken) {
  if (!taken) return {0};
  std::size_t size = 32;
  for (const auto& r : taken->rows) size += 4 + r.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.push_back(1);
  out.push_back(taken->content ? 1 : 0);
  out.push_back(taken->ok ? 1 : 0);
  out.push_back(taken->row ? 1 : 0);
  put_i64(out, taken->epoch);
  put_i64(out, taken->up_to);
  put_i64(out, taken->version);
  put_u32(out, std::uint32_t(taken->rows.size()));
  for (const auto& r : taken->rows) {
    put_u32(out, std::uint32_t(r.size()));  // one Yjs update never reaches 4 GiB
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace nuvel::cloud_log
