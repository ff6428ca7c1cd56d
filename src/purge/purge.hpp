#pragma once
// The trash and permanent deletion. A trash change is a debt owed to the cloud (documents.trash_owed)
// until cloud sync clears it by compare-and-clear; a permanent deletion of a page the cloud knows
// leaves a row in purge_outbox that cloud sync drains.
//
// Every function expects the caller to hold the store lock for its whole run.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::purge {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

struct TrashOwed {
  std::string id;
  std::string owed;  // "trash", "restore" or "meta"
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
};

struct PurgeItem {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> account;
  std::int64_t queued_at = 0;
  std::int64_t attempts = 0;
  bool trash_first = false;
};

// The details a push to the cloud carried (input only).
struct DocMeta {
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
  // `title` and `order` are required; the optional ones accept a missing key or null.
  static Result<DocMeta> from_json(const Json& j);
};

void to_json(OrderedJson& j, const TrashOwed& r);
void to_json(OrderedJson& j, const PurgeItem& r);

// docs_set_deleted: trash (debt "trash") or restore (debt "restore"); overwrites any earlier debt.
Status set_deleted(store::Db& db, std::string_view id, bool deleted, std::int64_t now);
// The same for many pages in one transaction: all of them or none.
Status set_deleted_many(store::Db& db, std::span<const std::string> ids, bool deleted, std::int64_t now);

// The workspace's pages with a debt, by id.
Result<std::vector<TrashOwed>> trash_owed(store::Db& db, std::string_view workspace_id);

// docs_trash_pushed: clears the debt only if it is still the one that was sent.
Status trash_pushed(store::Db& db, std::string_view id, std::string_view owed, const std::optional<DocMeta>& pushed);

// Trashed pages with deleted_at <= before, oldest first, ties by id.
Result<std::vector<std::string>> trashed_before(store::Db& db, std::string_view workspace_id, std::int64_t before);

// Deletes the page row and its versions; with an account, queues the purge for the cloud (a page
// already queued keeps its first row). The page need not exist.
Status purge_local(store::Db& db, std::string_view id, std::string_view workspace_id,
                   const std::optional<std::string>& account, std::int64_t now);

// ydoc_delete: purge_local, queued only when both the workspace and the account are given; a failed
// queued purge answers the save_error text.
Status delete_doc(store::Db& db, std::string_view id, const std::optional<std::string>& workspace_id,
                  const std::optional<std::string>& account, std::int64_t now);
// The same for many pages in one transaction: all of them or none.
Status delete_docs(store::Db& db, std::span<const std::string> ids, const std::optional<std::string>& workspace_id,
                   const std::optional<std::string>& account, std::int64_t now);

Result<std::vector<PurgeItem>> pending(store::Db& db);
Status outbox_attempt(store::Db& db, std::span<const std::string> ids, std::string_view error_text);
Status outbox_settle(store::Db& db, std::span<const std::string> ids);

// For cloud sync: the workspace's pages the cloud has, and trashed pages changed since their sync.
Result<std::vector<std::string>> known_to_cloud(store::Db& db, std::string_view workspace_id);
Result<std::vector<std::string>> trashed_unsynced(store::Db& db, std::string_view workspace_id);

}  // namespace nuvel::purge
