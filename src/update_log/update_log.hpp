#pragma once
// The update log: the durable home of a page's content on this machine. A page's content is a
// snapshot (`doc_states.crdt_state`) plus the Yjs updates appended since it was last written
// (`doc_updates`); `doc_log` names each life of a page's log (its epoch) and how far it has been
// folded. The back end never decodes an update: it stores, counts and hands back opaque bytes.
//
// Every function here runs on the caller's connection, which the caller holds locked (`YDocDb`)
// for the whole call; each write path is one transaction that commits whole or not at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"
#include "update_log/holds.hpp"
#include "update_log/wire.hpp"

namespace nuvel::update_log {

// Unix milliseconds; 0 when the clock is before 1970.
std::int64_t now_ms();
// Unix microseconds (a log's epoch); 0 when the clock is before 1970.
std::int64_t now_us();

struct AppendRequest {
  std::string doc_id;
  std::string source = "editor";
  std::vector<Row> rows;
  bool first = false;     // the single row may seed a page without content
  bool snapshot = false;  // answer the page's read record after the reply
  bool outbox = false;    // local rows also enter the cloud outbox
};

// Appends the rows (or seeds the page) and answers the append reply, with the read record after
// it when asked and the outcome is 0. Store write failures answer the save-error text with the
// stage "saving a document"; failed reads answer the database's own text.
Result<Bytes> append_with(store::Db& db, const AppendRequest& request);

struct FoldSearch {
  std::string text;
  std::int64_t text_version = 0;
  std::string fold;
  std::int64_t fold_version = 0;
};

// Folds the log up to `up_to` into `snapshot`. False (nothing changed) when the page's log is no
// longer at (epoch, base) or its content is gone.
Result<bool> fold(store::Db& db, std::string_view doc_id, std::int64_t epoch, std::int64_t base, std::int64_t up_to,
                  ByteView snapshot, const std::optional<FoldSearch>& search);

// The page's snapshot, rows and details as one consistent reading. Call inside a transaction.
Result<DocRead> read_doc(store::Db& db, std::string_view doc_id);

// Reads a page for `ydoc_read`, taking a hold in the same transaction when asked and the page has
// content. Answers the read record.
Result<Bytes> read_with(store::Db& db, std::string_view doc_id, bool take_hold);

// Adds a hold when the page exists and has content; answers whether it did.
Result<bool> hold(store::Db& db, std::string_view doc_id);

// Last step of the schema on every open: a page the cloud counted as synced at its current version
// that still has log rows gets a new version, so that it counts as changed again.
Status on_launch(store::Db& db);

}  // namespace nuvel::update_log
