#pragma once
// Unpacking a zip archive below a destination folder, and nowhere else: names that are absolute or
// hold ".." are skipped; a link entry becomes a plain file holding the link's text, so no link is ever
// created; folders are opened without following links. Each file is written to a temporary name
// beside its target and renamed into place only when complete, so a failure leaves no half-written
// entry.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "path_guard/path_guard.hpp"
#include "zip/zip_archive.hpp"

namespace nuvel::zip {

inline constexpr std::uint64_t MAX_ENTRIES = 100'000;
inline constexpr std::uint64_t MAX_ENTRY_BYTES = 4ull << 30;   // one entry, unpacked
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 16ull << 30;  // the whole archive, unpacked
inline constexpr std::uint64_t RATIO_CHECKED_FROM = 64ull << 20;
inline constexpr std::uint64_t MAX_RATIO = 1000;  // unpacked : packed, for entries over RATIO_CHECKED_FROM
// What the disk must keep free beyond the unpacked files: the import stores their pictures and pages
// again on the same disk, and the store itself must go on saving.
inline constexpr std::uint64_t ROOM_KEPT = 32ull << 20;

// The bytes an unprivileged writer may still use on the file system holding `folder`.
Result<std::uint64_t> free_bytes_at(int folder);

struct Limits {
  std::uint64_t entries = MAX_ENTRIES;
  std::uint64_t entry_bytes = MAX_ENTRY_BYTES;
  std::uint64_t total_bytes = MAX_TOTAL_BYTES;
  std::uint64_t ratio_checked_from = RATIO_CHECKED_FROM;
  std::uint64_t ratio = MAX_RATIO;
  std::uint64_t window = MAX_DECODER_WINDOW;  // an entry's declared dictionary or window
  std::uint64_t room_kept = ROOM_KEPT;
  std::function<Result<std::uint64_t>(int folder)> free_bytes = free_bytes_at;
};

// A refusal for want of space starts with this, as the store's own save errors do, so the page can
// say so in its words.
inline constexpr std::string_view DISK_FULL_PREFIX = "[disk-full] unpacking the archive: ";

// Checks `zip_path` for reading and `dest_dir` for writing, then extracts every entry in the
// archive's order. An archive whose entries overlap is refused. The limits are checked on the
// declared sizes and windows before anything is written, and each entry's content may never exceed
// its declared size. The declared total, twice over plus `room_kept`, must fit the free space of the
// disk that holds the destination; a full disk met while writing is refused the same way. A target path longer than
// the system takes is refused before any folder of it is made.
Status extract_zip_in(path_guard::PathGuard& guard, std::string_view zip_path, std::string_view dest_dir,
                      const Limits& limits = {});

}  // namespace nuvel::zip
