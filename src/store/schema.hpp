#pragma once
// The store's schema procedure. The store carries no version number: every open runs the whole
// procedure, which creates what is missing ("IF NOT EXISTS") and adds columns older layouts lack
// after probing the table's column list. Steps are not wrapped in one transaction; a procedure that
// stopped half way is completed by the next open.
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "store/db.hpp"
#include "store/states.hpp"

namespace nuvel::store {

// The update log's script, run after its `doc_updates` table is made: its other tables and the
// counter of log numbers, the retired objects it drops, its trigger on `doc_states` (a page's
// state evicted) and on `documents`. Every statement is safe to run again.
extern const char* const UPDATE_LOG_SCHEMA;
// The sharing batch: `shares`, `idx_shares_space` and the trigger that keeps pages in their space.
extern const char* const SHARES_SCHEMA;

// A failed step: SQLite's primary result code (for the lock kind) and its error text.
struct SchemaFailure {
  int code = 0;
  std::string text;
};

// The launch pass of the update log, run as the procedure's last step on every open. The update log
// installs it once at start-up (a static registration or the setup hook); until then the step does
// nothing. Thread-safe; the pass runs on the opening thread with the connection not yet shared.
// Gives back the pass it replaced, so a caller that swaps one in can put the old one back.
using LaunchPass = std::function<Status(Db&)>;
LaunchPass set_launch_pass(LaunchPass pass);

// Runs every step in order; the first failure ends the procedure.
std::optional<SchemaFailure> run_schema(Db& db);

// The same, as text: nothing, or SQLite's error text of the failing step.
Status create_schema(Db& db);

// The same, as the open sees it: nothing, or the lock state that ends the open ("ensure schema").
std::optional<LockState> ensure_schema(Db& db);

// Steps the procedure runs that other modules may call on their own connection.
namespace schema {
// The search columns, then the view, the full-text index and its triggers; rebuilds the index only
// when it is created or replaced.
Status ensure_search_index(Db& db);
// `cloud_outbox` and its triggers, and the four cloud-log columns of `documents`.
Status cloud_log_create_schema(Db& db);
// The search text's cloud position (`doc_texts.body_text_seq`) and its two triggers.
Status search_text_sync_create_schema(Db& db);
// `documents.trash_owed`, then `purge_outbox.trash_first`.
Status ensure_trash_owed_columns(Db& db);
}  // namespace schema

}  // namespace nuvel::store
