#pragma once
// The content cache: what is cached, the guarded eviction of one page's content, and the offline
// mark. Every function expects the caller to hold the store lock for its whole run.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pages/records.hpp"
#include "store/db.hpp"

namespace nuvel::pages {

Result<CacheUsage> cache_usage(store::Db& db);

// One row per live page, in the store's order.
Result<std::vector<CacheEntryRow>> cache_entries(store::Db& db);

// Whether a page is open in an editor (the update log's holds). Asked under the store lock.
using IsHeld = std::function<bool(std::string_view)>;

// Drops the page's content only when it is not held and the cloud confirmed exactly its current
// version; answers whether it did. A refusal is no error.
Result<bool> evict(store::Db& db, std::string_view id, const IsHeld& is_held);

Status set_offline_available(store::Db& db, std::string_view id, bool available);

Result<std::vector<std::string>> offline_available_ids(store::Db& db, std::string_view workspace_id);

}  // namespace nuvel::pages
