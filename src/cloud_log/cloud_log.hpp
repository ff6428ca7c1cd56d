#pragma once
// The cloud bookkeeping the update log feeds: every local edit either joins the page's cloud
// outbox or marks the page's cloud log unsure, inside the append's own transaction. The rest of
// this header is what the cloud-log sender and the content pull ask of that bookkeeping.
//
// Every function expects the caller to hold the store lock for its whole run. Page ids are
// compared exactly; an id without a page row changes nothing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::cloud_log {

using OrderedJson = nlohmann::ordered_json;

// One local row of an append: its log `seq`, which becomes its outbox id, and its update.
struct LocalRow {
  std::int64_t seq;
  std::span<const std::uint8_t> bytes;
};

// Called by the update log's append inside its transaction, with the local rows of the batch in
// append order and the page version after the append. No rows: nothing. Outbox set: one outbox
// row per update, all with `version`. Outbox clear: the page's cloud log becomes unsure (one raise
// of its epoch per batch). The first failing statement is returned; the caller rolls back.
Status on_local_rows(store::Db& db, std::string_view doc_id, const std::vector<LocalRow>& rows, bool outbox,
                     std::int64_t version);

struct Cursor {
  bool content = false;
  std::optional<std::int64_t> seq;
};

struct PageCursor {
  std::string id;
  std::optional<std::int64_t> seq;
};

struct OutboxStats {
  std::int64_t bytes = 0;
  std::int64_t rows = 0;
  std::int64_t unsure = 0;
};

// One page's batch of queued updates with the flags read under the same lock.
struct Taken {
  bool content = false;
  bool ok = false;
  bool row = false;  // some sign that the cloud has the page's row
  std::int64_t epoch = 0;
  std::int64_t up_to = 0;  // id of the last row taken; 0 when none
  std::int64_t version = 0;
  std::vector<std::vector<std::uint8_t>> rows;
};

void to_json(OrderedJson& j, const Cursor& c);
void to_json(OrderedJson& j, const PageCursor& c);
void to_json(OrderedJson& j, const OutboxStats& s);

inline constexpr std::int64_t TAKE_DEFAULT = 2000;
inline constexpr std::int64_t TAKE_MAX = 20000;
// The batch size: absent gives the default, anything else is clamped to 1..TAKE_MAX.
std::int64_t take_limit(std::optional<std::int64_t> limit);

// Live pages of the workspace that hold content, with their cursor, in the store's order.
Result<std::vector<PageCursor>> cursors(store::Db& db, std::string_view workspace_id);
Result<std::optional<Cursor>> cursor_get(store::Db& db, std::string_view doc_id);
// reset: set; from given: compare and set (from 0 also matches no cursor); else only raise.
// Only pages with content move. True when the row changed.
Result<bool> cursor_set(store::Db& db, std::string_view doc_id, std::int64_t seq, bool reset,
                        std::optional<std::int64_t> from);
// Records `now` as the time the page's cloud row first existed; true only the first time.
Result<bool> row_landed(store::Db& db, std::string_view doc_id, std::int64_t now);
// The page's cloud log is no longer trusted: ok cleared, epoch raised. Pages with content only.
Result<bool> mark_unsure(store::Db& db, std::string_view doc_id);
// Synced mark at the current version, only for a page with content, a trusted log and no queue.
Result<bool> mark_synced_if_clean(store::Db& db, std::string_view doc_id);

Result<OutboxStats> outbox_stats(store::Db& db);
// Pages with queued rows, and pages with content that are unsure, never synced or changed since.
Result<std::vector<std::string>> outbox_pending(store::Db& db);
// Deletes the page's rows up to `up_to`; with an epoch still current, trusts the page's log again.
// One transaction. Answers whether the page's log is trusted now (false for an unknown page).
Result<bool> outbox_settle(store::Db& db, std::string_view doc_id, std::int64_t up_to,
                           std::optional<std::int64_t> epoch);
// The page's oldest `limit` rows and flags; nothing when no page row has the id. Changes nothing.
Result<std::optional<Taken>> outbox_take(store::Db& db, std::string_view doc_id, std::int64_t limit);

// The outbox envelope (layout at the top of outbox.cpp). No page: the single byte 0.
std::vector<std::uint8_t> encode_envelope(const std::optional<Taken>& taken);

}  // namespace nuvel::cloud_log
