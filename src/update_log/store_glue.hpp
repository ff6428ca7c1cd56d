#pragma once
// The search-text write a fold makes inside its transaction.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::update_log {

// Stores a page's search text and fold with their versions; versions below 1 are refused. A
// failed write answers the save-error text with the stage "saving the search text".
Status write_search_text(store::Db& db, std::string_view doc_id, std::string_view text, std::int64_t text_version,
                         std::string_view fold, std::int64_t fold_version);

}  // namespace nuvel::update_log
