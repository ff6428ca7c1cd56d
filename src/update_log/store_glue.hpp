#pragma once
// Store services the update log leans on.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::update_log {

// The save-error text for a failed write: "[kind] stage: engine text". Call right after the
// failure, before anything else runs on the connection.
Error save_failure(store::Db& db, const char* stage, Error failure);

// Stores a page's search text and fold with their versions.
Status write_search_text(store::Db& db, std::string_view doc_id, std::string_view text, std::int64_t text_version,
                         std::string_view fold, std::int64_t fold_version);

}  // namespace nuvel::update_log
