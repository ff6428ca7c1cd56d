#pragma once
// The store half of copying shared pages into the user's own space: every new page row, its
// search text and every picture row of the copy, in one transaction. The web UI has already read
// and rewritten the pages and staged the picture files under the new pages' folders.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::shared_copy {

using Json = nlohmann::json;

struct NewPage {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
  std::string crdt_state_b64;
  std::optional<std::string> body_text;
  std::optional<std::int64_t> body_text_v;
  std::optional<std::string> body_fold;
  std::optional<std::int64_t> fold_version;
  // Imports keep a page's own times (object keys "createdAt" and "updatedAt"); a copy is made now.
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  // The title as the search index folds it, with its fold version (object keys "titleFold" and
  // "titleFoldV", both or neither), so the first search finds no new title stale.
  std::optional<std::string> title_fold;
  std::optional<std::int64_t> title_fold_v;

  // An object by key (unknown keys ignored), or an array of the eleven values in key order.
  static Result<NewPage> from_json(const Json& j);
};

struct NewPicture {
  std::string rel_path;
  std::string hash;

  static Result<NewPicture> from_json(const Json& j);
};

// Refuses a shared space as the target, a repeated page id, a picture outside the new pages'
// folders ("attachments/<new page id>/<file>"), content that is not base64, a partial search
// text and a title fold without its version; then writes everything or nothing. Answers the number of pages created.
Result<std::uint64_t> create_many(store::Db& db, std::string_view workspace_id, const std::vector<NewPage>& pages,
                                  const std::vector<NewPicture>& pictures);

}  // namespace nuvel::shared_copy
