#pragma once
// Search text built by the cloud, for pages whose content is not on this machine. The caller holds
// the store lock for all statements.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::search_text_sync {

// One text to store; every key must be present.
struct ServerText {
  std::string id;
  std::string text;
  std::int64_t version = 0;
  std::int64_t seq = 0;  // the cloud sequence the text was built at
  std::string fold;
  std::int64_t fold_version = 0;
  static Result<ServerText> from_json(const nlohmann::json& v);
};

struct Missing {
  std::int64_t count = 0;
  std::vector<std::string> ids;
  nlohmann::ordered_json to_json() const;
};

// Stores each text where the page has no content here and the text is newer than the page's:
// none, one built locally at no known sequence, an older sequence, or the same one in an older
// format. Rows with a version or fold version below 1 are skipped. One transaction; answers how
// many pages were written.
Result<std::uint64_t> apply(store::Db& db, const std::vector<ServerText>& rows);

// Live pages of the workspace without content here and without search text: how many, and the
// lowest `limit` ids (none for a negative limit).
Result<Missing> missing(store::Db& db, const std::string& workspace, std::int64_t limit);

}  // namespace nuvel::search_text_sync
