#pragma once
// A workspace has no row of its own: it is the set of pages whose workspace_id names it.
// Every function expects the caller to hold the store lock for its whole run.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "pages/records.hpp"
#include "store/db.hpp"

namespace nuvel::pages {

// Deletes the workspace's versions, picture rows, picture conversions and page rows (live and
// trashed) in one transaction; answers the number of page rows deleted. Files are not touched.
Result<std::int64_t> workspace_purge(store::Db& db, std::string_view workspace_id);

// Live pages of the workspace.
Result<std::int64_t> workspace_doc_count(store::Db& db, std::string_view workspace_id);

Result<WorkspacePlanStats> workspace_plan_stats(store::Db& db, std::string_view workspace_id);

// Moves every live page of `source` into `target`, hanging top-level pages and pages whose parent is
// not a live page of the source under `parent`; answers the number of pages moved.
Result<std::int64_t> move_workspace(store::Db& db, std::string_view source, std::string_view target,
                                    std::string_view parent);

}  // namespace nuvel::pages
