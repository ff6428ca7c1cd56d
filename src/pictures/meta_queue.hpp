#pragma once
// The picture-metadata queue: pages that may hold pictures without metadata, oldest first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::pictures {

struct ImageMetaPending {
  std::string doc_id;
  std::string workspace_id;
};

// Queues a page unless it is queued already (its first time and workspace stay).
Status image_meta_mark(store::Db& db, std::string_view doc_id, std::string_view workspace_id, std::int64_t now_ms);
Result<std::vector<ImageMetaPending>> image_meta_pending(store::Db& db);
Status image_meta_clear(store::Db& db, std::string_view doc_id);

}  // namespace nuvel::pictures
