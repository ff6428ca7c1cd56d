#pragma once
// What the cloud still lacks, and the guard that refuses any wipe of the local pages that would
// lose it. Every function here runs on a connection the caller holds under the `YDocDb` mutex; a
// wipe allowed by the guard must happen under the same hold, so no owed work can appear between
// the check and the deletion.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::sync_owed {

// Counts of work not yet in the cloud.
struct Owed {
  std::int64_t pages = 0;     // pages whose content the cloud still lacks
  std::int64_t trash = 0;     // pages whose trash change is still owed
  std::int64_t pictures = 0;  // attachment rows not yet uploaded
  std::int64_t versions = 0;  // versions not yet in the cloud
  std::int64_t purges = 0;    // queued purges
  std::int64_t sum() const { return pages + trash + pictures + versions + purges; }
};

// One measured workspace.
struct Made {
  std::string workspace_id;
  std::int64_t docs = 0;   // page rows, trashed ones included
  std::int64_t bytes = 0;  // local page content plus the recorded sizes of its pictures
};

// One usable entry of settings.json's "workspaces" (entries without a text "id" and "name" are skipped).
struct ListedWorkspace {
  std::string id;
  std::optional<std::string> owner;
  bool has_cloud_id = false;
};

// Counts for the given workspaces plus every shared space, and the purges queued for `account`.
// No ids and no account: zeros without a query. SQLite's text on failure.
Result<Owed> owed(store::Db& db, std::vector<std::string> workspace_ids, const std::optional<std::string>& account);
// One row per id, in the given order. SQLite's text on failure.
Result<std::vector<Made>> made(store::Db& db, const std::vector<std::string>& workspace_ids);
// The usable entries of a settings value's "workspaces" array (missing or not an array: none).
std::vector<ListedWorkspace> workspace_list(const nlohmann::json& settings);

// data/settings.json as text; absent when it cannot be read for any reason.
std::optional<std::string> read_settings_text(const std::filesystem::path& data);

// Allowed (ok), or "refused: the store is not wiped, " + why, or SQLite's text when a count failed.
// Checks the workspaces the store's owner owns, every workspace listed without an owner, and every
// workspace that has page rows here but no entry in the list (shared spaces aside: `owed` covers them).
Status wipe_loses_nothing(store::Db& db, const std::optional<std::string>& settings_text);

// Deletes the local pages and their rows and rebuilds the search index, in one transaction.
Status wipe(store::Db& db);

}  // namespace nuvel::sync_owed
