#pragma once
// The cloud bookkeeping the update log feeds: every local edit either joins the page's cloud
// outbox or marks the page's cloud log unsure, inside the append's own transaction.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::cloud_log {

// Called by the update log's append inside its transaction, with the local rows of the batch in
// append order and the page version after the append. No rows: nothing. Outbox set: one outbox
// row per update, all with `version`. Outbox clear: the page's cloud log becomes unsure (one raise
// of its epoch per batch). The first failing statement is returned; the caller rolls back.
Status on_local_rows(store::Db& db, std::string_view doc_id, const std::vector<std::span<const std::uint8_t>>& rows,
                     bool outbox, std::int64_t version);

}  // namespace nuvel::cloud_log
