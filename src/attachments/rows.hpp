#pragma once
// The attachment rows: one per picture file of the workspaces, with its content hash, upload state,
// too-large mark and size on disk. Every function runs on a connection the caller holds locked.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::attachments {

struct AttachmentRow {
  std::string rel_path;
  std::string hash;
};

struct ScopedAttachmentRow {
  std::string rel_path;
  std::string hash;
  std::string workspace_id;
  bool too_large = false;
};

// "attachments/<page id>/<file name>": three components, none empty, "." or "..", no NUL, no "\".
bool valid_rel_path(std::string_view rel_path);
// The page id of a valid rel_path.
std::optional<std::string> page_of(std::string_view rel_path);
std::string bad_rel_path_text(std::string_view rel_path);  // "not an attachment path: <rel_path>"

// The upsert rule: a new path inherits the too-large mark of its hash; the same hash again keeps the
// upload state; a new hash is not uploaded. A rel_path of any other shape is refused.
Status record_attachment(store::Db& db, std::string_view rel_path, std::string_view hash);
Status forget_attachment(store::Db& db, std::string_view rel_path);
Status mark_uploaded(store::Db& db, std::string_view rel_path, std::int64_t now_ms);
Status mark_too_large(store::Db& db, std::string_view hash);
Result<std::vector<std::string>> paths_for_hash(store::Db& db, std::string_view hash);
Result<std::vector<std::string>> tracked_paths(store::Db& db);
Result<std::vector<std::string>> uploaded_hashes(store::Db& db);
Result<std::vector<std::string>> too_large_hashes(store::Db& db);
Result<std::vector<AttachmentRow>> list_unuploaded(store::Db& db);
Result<std::vector<ScopedAttachmentRow>> list_unuploaded_scoped(store::Db& db);

// Fills the missing sizes: for each row without one whose page has a workspace, `size_of` is asked
// for the file (workspace id, rel_path) and answers its length or nothing (skipped). Answers the
// number of rows filled.
using SizeOf =
    std::function<std::optional<std::uint64_t>(const std::string& workspace_id, const std::string& rel_path)>;
Result<std::uint64_t> backfill_sizes(store::Db& db, const SizeOf& size_of);

}  // namespace nuvel::attachments
