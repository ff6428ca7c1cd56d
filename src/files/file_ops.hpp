#pragma once
// The plain file operations behind the file commands. Each one asks the path guard first, in the
// order its command names the paths, and then acts on the checked (resolved) path through a folder
// handle, opening the last component without following links. Failures of the file system answer the
// system's error text; a refusal changes nothing on disk.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "path_guard/path_guard.hpp"

namespace nuvel::files {

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// Entries of the decrypted-picture cache to drop after a deletion. A managed state, registered by
// whoever owns that cache; when absent there is nothing to drop.
struct PictureCacheDrops {
  std::function<void(const std::string& path)> remove;          // the entry keyed by this path
  std::function<void(const std::string& prefix)> remove_under;  // every entry whose key starts with prefix ("…/")
};

using path_guard::PathGuard;

Result<std::string> read_text_file(PathGuard& guard, std::string_view path);
// Paths one read_text_files call may name, so that one answer stays of a bounded count of files.
inline constexpr std::size_t READ_TEXT_FILES_MAX = 64;
// Inside the data folder the write is atomic (temporary file, sync, rename, sync of the folder);
// elsewhere the granted file itself is written.
Status write_text_file(PathGuard& guard, std::string_view path, std::string_view contents);
Status create_dir_all(PathGuard& guard, std::string_view path);
Status delete_file(PathGuard& guard, std::string_view path);
// Answers whether anything was removed (false: the path did not exist).
Result<bool> remove_dir_all(PathGuard& guard, std::string_view path);
// A refusal is an error, never false.
Result<bool> path_exists(PathGuard& guard, std::string_view path);
Result<std::uint64_t> file_size(PathGuard& guard, std::string_view path);
Result<std::vector<std::string>> list_dir(PathGuard& guard, std::string_view path);
Result<std::vector<DirEntry>> list_dir_entries(PathGuard& guard, std::string_view path);
Result<std::uint64_t> copy_file(PathGuard& guard, std::string_view from, std::string_view to);
Status move_path(PathGuard& guard, std::string_view from, std::string_view to);

// The system's text for an errno value.
std::string system_text(int err);

}  // namespace nuvel::files
