#pragma once
// The journal of picture conversions: one row per converted picture content and workspace, moving
// begun -> stored (new hash) -> done. The conversion itself runs in the page.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::picture_conversions {

struct Conversion {
  std::string workspace_id;
  std::string old_hash;
  std::string old_rel;
  std::string new_rel;
  std::optional<std::string> new_hash;
  std::optional<std::int64_t> done_at;

  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* NOT_BEGUN_TEXT = "no conversion began for this picture";
inline constexpr const char* NOT_STORED_TEXT = "the new picture is not stored yet";
inline constexpr const char* BEGIN_STAGE = "converting a picture";

// Creates the row unless one exists, then answers the row as it stands (an older row's new_rel wins).
// Store failures answer the save_error text for BEGIN_STAGE.
Result<Conversion> begin(store::Db& db, std::string_view workspace_id, std::string_view old_hash,
                         std::string_view old_rel, std::string_view new_rel, std::int64_t now_ms);
// Records the new hash on an unfinished row; a finished row is left alone.
Status stored(store::Db& db, std::string_view workspace_id, std::string_view old_hash, std::string_view new_hash);
// Marks a stored row done; repeating on a done row succeeds.
Status done(store::Db& db, std::string_view workspace_id, std::string_view old_hash, std::int64_t now_ms);
Result<std::optional<Conversion>> read(store::Db& db, std::string_view workspace_id, std::string_view old_hash);

}  // namespace nuvel::picture_conversions
